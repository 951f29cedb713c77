/*
 * Looks a parameter up by name and lets the subclass bind its value at the index found.
 */
#include "PelkorNamedValue.h"

namespace varen_pelkor {

bool PelkorNamedValue::Bind(sqlite3_stmt* handle, std::string& errorText, int& sqliteCode) {
  if (handle == nullptr) {
    errorText = "No Query";
    return false;
  }
  // The index is 0 for a name the statement lacks, so the caller sees the error text with code 0,
  // which is not an SQLite failure.
  int index = sqlite3_bind_parameter_index(handle, m_name.c_str());
  if (index <= 0) {
    sqliteCode = index;
    errorText = "No Matching Parameter";
    return false;
  }
  int rc = BindValue(handle, index);
  if (rc != SQLITE_OK) {
    sqliteCode = rc;
    errorText = sqlite3_errstr(rc);
    return false;
  }
  return true;
}

}  // namespace varen_pelkor
