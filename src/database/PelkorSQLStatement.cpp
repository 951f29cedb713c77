/*
 * Runs one SQL text on a connection: Execute locks the statement object, Run prepares it, binds
 * the values and steps through the rows, and Rewind then makes it ready for the next run. The
 * compiled statement is kept and reused while the connection stays the same. The parameter helpers
 * build and free the lists that Prepare binds.
 */
#include "PelkorSQLStatement.h"

#include "PelkorNamedDerivedValue.h"

namespace varen_pelkor {

bool PelkorSQLStatement::Execute(sqlite3* connection, const PelkorParamList& params,
                                 const std::shared_ptr<PelkorSQLStatement>& statement,
                                 PelkorDeserialiser* reader, std::string& errorText,
                                 int& sqliteCode) {
  errorText.clear();
  sqliteCode = 0;
  if (!statement) {
    errorText = "SQL statement unavailable";
    return false;
  }
  // The mutex covers binding, stepping and the rewind, so one run cannot overwrite the values of
  // another.
  std::lock_guard<std::mutex> lock(statement->m_runMutex);
  const bool ok = statement->Run(connection, params, reader, errorText, sqliteCode);
  statement->Rewind();
  return ok;
}

bool PelkorSQLStatement::Run(sqlite3* connection, const PelkorParamList& params,
                             PelkorDeserialiser* reader, std::string& errorText,
                             int& sqliteCode) {
  std::string inner;
  if (!Prepare(connection, params, inner, sqliteCode)) {
    // The lower layers report short texts through inner; here they get the SQL text that failed.
    errorText = "SQL prepare failed: SQL: " + m_sql + ", ErrMsg: " + inner;
    return false;
  }
  if (reader != nullptr) {
    if (!Step(reader, inner, sqliteCode)) {
      errorText = "SQL exec failed: SQL: " + m_sql + ", ErrMsg: " + inner;
      return false;
    }
    return true;
  }
  if (m_handle == nullptr) {
    inner = "No Query";
  } else {
    int rc = sqlite3_step(m_handle);
    if (rc == SQLITE_DONE) {
      return true;
    }
    sqliteCode = rc;
    inner = sqlite3_errstr(rc);
  }
  errorText = "SQL exec failed: SQL: " + m_sql + ", ErrMsg: " + inner;
  return false;
}

bool PelkorSQLStatement::Prepare(sqlite3* connection, const PelkorParamList& params,
                                 std::string& errorText, int& sqliteCode) {
  if (connection == nullptr) {
    FinalizeHandle();
    errorText = "No Database";
    return false;
  }
  // A compiled statement belongs to the connection that compiled it and cannot run on another one.
  if (m_handle != nullptr && m_connection != connection) {
    FinalizeHandle();
  }
  if (m_handle == nullptr) {
    // The length includes the terminating NUL, which spares SQLite a copy of the text.
    int rc = sqlite3_prepare_v2(connection, m_sql.c_str(), static_cast<int>(m_sql.size() + 1),
                                &m_handle, nullptr);
    if (rc != SQLITE_OK) {
      sqliteCode = rc;
      errorText = sqlite3_errstr(rc);
      FinalizeHandle();
      return false;
    }
    m_connection = connection;
  } else {
    // SQLite refuses to bind to a statement that was stepped and not reset.
    Rewind();
  }
  for (PelkorNamedValue* value : params) {
    if (value == nullptr || !value->Bind(m_handle, errorText, sqliteCode)) {
      if (value == nullptr) {
        errorText = "No Matching Parameter";
      }
      return false;
    }
  }
  return true;
}

bool PelkorSQLStatement::Step(PelkorDeserialiser* reader, std::string& errorText,
                              int& sqliteCode) {
  if (m_handle == nullptr) {
    errorText = "No Query";
    return false;
  }
  int rc;
  // A reader that returns false ends the run early, and that still counts as success.
  while ((rc = sqlite3_step(m_handle)) == SQLITE_ROW) {
    if (reader != nullptr && !reader->Deserialise(&m_handle)) {
      return true;
    }
  }
  if (rc == SQLITE_DONE) {
    return true;
  }
  sqliteCode = rc;
  errorText = sqlite3_errstr(rc);
  return false;
}

// sqlite3_reset keeps the bound values, so they are cleared separately; otherwise a parameter left
// out next time would reuse its old value.
void PelkorSQLStatement::Rewind() {
  if (m_handle != nullptr) {
    // The code of a failed step comes back here once more; the run has reported it already.
    sqlite3_reset(m_handle);
    sqlite3_clear_bindings(m_handle);
  }
}

void PelkorSQLStatement::Finalize() {
  std::lock_guard<std::mutex> lock(m_runMutex);
  FinalizeHandle();
}

// Does not lock, because Prepare calls it during a run that already holds m_runMutex, and that
// mutex is not recursive.
void PelkorSQLStatement::FinalizeHandle() {
  if (m_handle != nullptr) {
    sqlite3_finalize(m_handle);
    m_handle = nullptr;
  }
  m_connection = nullptr;
}

void PelkorSQLStatement::AddParam(PelkorParamList& params, const std::string& name,
                                  const std::string& value) {
  // The unique_ptr frees the value if push_back throws; ownership passes to the list after it has
  // been stored.
  std::unique_ptr<PelkorNamedValue> item(new PelkorNamedDerivedValue<std::string>(name, value));
  params.push_back(item.get());
  item.release();
}

void PelkorSQLStatement::AddParam(PelkorParamList& params, const std::string& name, int value) {
  std::unique_ptr<PelkorNamedValue> item(new PelkorNamedDerivedValue<int>(name, value));
  params.push_back(item.get());
  item.release();
}

void PelkorSQLStatement::FreeParams(PelkorParamList& params) {
  while (!params.empty()) {
    delete params.back();
    params.pop_back();
  }
}

}  // namespace varen_pelkor
