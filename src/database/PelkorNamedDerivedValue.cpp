#include "PelkorNamedDerivedValue.h"

namespace varen_pelkor {

int BindSqliteValue(sqlite3_stmt* handle, int index, const std::string& value) {
  // Up to the terminating NUL; SQLite keeps its own copy, so the value may go away at once.
  return sqlite3_bind_text(handle, index, value.c_str(), -1, SQLITE_TRANSIENT);
}

int BindSqliteValue(sqlite3_stmt* handle, int index, int value) {
  return sqlite3_bind_int(handle, index, value);
}

template class PelkorNamedDerivedValue<std::string>;
template class PelkorNamedDerivedValue<int>;

}  // namespace varen_pelkor
