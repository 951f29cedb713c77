// The statement layer over SQLite: one query text, a run that prepares, binds named
// parameters and steps, and the parameter-list helpers. The layer itself never logs; the
// database operations log the error text it leaves.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <sqlite3.h>

#include "PelkorDeserialiser.h"
#include "PelkorNamedValue.h"

namespace varen_pelkor {

class PelkorSQLStatement {
 public:
  explicit PelkorSQLStatement(const std::string& sql) : m_sql(sql) {}
  ~PelkorSQLStatement() { Finalize(); }
  PelkorSQLStatement(const PelkorSQLStatement&) = delete;
  PelkorSQLStatement& operator=(const PelkorSQLStatement&) = delete;

  // Runs the statement's text once. The object keeps its prepared statement for the
  // connection it was prepared on: a later run on the same connection resets it and binds the
  // new values (parameters without a value are NULL again), a run on another connection
  // prepares anew. Runs of one object take turns. With a reader every row goes to it; without
  // one the statement must finish in a single step. Whatever the outcome the statement is
  // reset afterwards, so it holds no lock between runs. errorText and sqliteCode are reset
  // first; the code stays 0 unless SQLite returned a failure.
  static bool Execute(sqlite3* connection, const PelkorParamList& params,
                      const std::shared_ptr<PelkorSQLStatement>& statement,
                      PelkorDeserialiser* reader, std::string& errorText, int& sqliteCode);

  // Prepares the text for the connection unless it is prepared for it already, and binds the
  // values in list order.
  bool Prepare(sqlite3* connection, const PelkorParamList& params, std::string& errorText,
               int& sqliteCode);
  bool Step(PelkorDeserialiser* reader, std::string& errorText, int& sqliteCode);
  void Finalize();

  static void AddParam(PelkorParamList& params, const std::string& name, const std::string& value);
  static void AddParam(PelkorParamList& params, const std::string& name, const char* value) {
    AddParam(params, name, std::string(value));
  }
  static void AddParam(PelkorParamList& params, const std::string& name, int value);
  // Deletes every value, the last first, and empties the list.
  static void FreeParams(PelkorParamList& params);

  const std::string& Sql() const { return m_sql; }
  sqlite3_stmt* Handle() const { return m_handle; }

 private:
  bool Run(sqlite3* connection, const PelkorParamList& params, PelkorDeserialiser* reader,
           std::string& errorText, int& sqliteCode);
  void FinalizeHandle();
  // Back to the start with no value bound, ready for the next run.
  void Rewind();

  std::mutex m_runMutex;
  sqlite3_stmt* m_handle = nullptr;
  sqlite3* m_connection = nullptr;  // the connection m_handle belongs to
  const std::string m_sql;
};

// Frees a parameter list however the operation that built it ends.
class PelkorParamListGuard {
 public:
  PelkorParamListGuard() = default;
  ~PelkorParamListGuard() { PelkorSQLStatement::FreeParams(m_params); }
  PelkorParamListGuard(const PelkorParamListGuard&) = delete;
  PelkorParamListGuard& operator=(const PelkorParamListGuard&) = delete;

  PelkorParamList& List() { return m_params; }
  template <typename T>
  PelkorParamListGuard& Add(const std::string& name, const T& value) {
    PelkorSQLStatement::AddParam(m_params, name, value);
    return *this;
  }

 private:
  PelkorParamList m_params;
};

}  // namespace varen_pelkor
