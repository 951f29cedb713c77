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
  // A fresh statement per run: the kept object only holds the text.
  PelkorSQLStatement run(statement->Sql());
  std::string inner;
  if (!run.Prepare(connection, params, inner, sqliteCode)) {
    errorText = "SQL prepare failed: SQL: " + run.Sql() + ", ErrMsg: " + inner;
    return false;
  }
  if (reader != nullptr) {
    if (!run.Step(reader, inner, sqliteCode)) {
      errorText = "SQL exec failed: SQL: " + run.Sql() + ", ErrMsg: " + inner;
      return false;
    }
    return true;
  }
  if (run.m_handle == nullptr) {
    inner = "No Query";
  } else {
    int rc = sqlite3_step(run.m_handle);
    if (rc == SQLITE_DONE) {
      return true;
    }
    sqliteCode = rc;
    inner = sqlite3_errstr(rc);
  }
  errorText = "SQL exec failed: SQL: " + run.Sql() + ", ErrMsg: " + inner;
  return false;
}

bool PelkorSQLStatement::Prepare(sqlite3* connection, const PelkorParamList& params,
                                 std::string& errorText, int& sqliteCode) {
  if (connection == nullptr) {
    Finalize();
    errorText = "No Database";
    return false;
  }
  Finalize();
  int rc = sqlite3_prepare_v2(connection, m_sql.c_str(), static_cast<int>(m_sql.size() + 1),
                              &m_handle, nullptr);
  if (rc != SQLITE_OK) {
    sqliteCode = rc;
    errorText = sqlite3_errstr(rc);
    Finalize();
    return false;
  }
  for (PelkorNamedValue* value : params) {
    if (value == nullptr || !value->Bind(m_handle, errorText, sqliteCode)) {
      if (value == nullptr) {
        errorText = "No Matching Parameter";
      }
      // A failed run leaves no prepared handle behind.
      Finalize();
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

void PelkorSQLStatement::Finalize() {
  if (m_handle != nullptr) {
    sqlite3_finalize(m_handle);
    m_handle = nullptr;
  }
}

void PelkorSQLStatement::AddParam(PelkorParamList& params, const std::string& name,
                                  const std::string& value) {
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
