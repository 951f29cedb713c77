// One value for one named SQL parameter, and the parameter list that a database operation
// builds for one statement run.
#pragma once

#include <string>
#include <vector>

#include <sqlite3.h>

namespace varen_pelkor {

class PelkorNamedValue {
 public:
  // name: the parameter exactly as it stands in the SQL text, leading colon included.
  explicit PelkorNamedValue(const std::string& name) : m_name(name) {}
  virtual ~PelkorNamedValue() = default;
  PelkorNamedValue(const PelkorNamedValue&) = delete;
  PelkorNamedValue& operator=(const PelkorNamedValue&) = delete;

  // Binds the value at the given index; an SQLite result code.
  virtual int BindValue(sqlite3_stmt* handle, int index) = 0;

  // Finds the parameter's index by name and binds the value there.
  bool Bind(sqlite3_stmt* handle, std::string& errorText, int& sqliteCode);

  const std::string& Name() const { return m_name; }

 private:
  std::string m_name;
};

// Bound in order, owned by the operation that builds it, released by
// PelkorSQLStatement::FreeParams.
typedef std::vector<PelkorNamedValue*> PelkorParamList;

}  // namespace varen_pelkor
