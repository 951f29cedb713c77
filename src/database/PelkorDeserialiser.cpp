/*
 * Reads one column of the current row as text or integer, after checking that the handle exists
 * and the index lies inside the select list.
 */
#include "PelkorDeserialiser.h"

namespace varen_pelkor {

namespace {
bool HasColumn(sqlite3_stmt** handle, int index) {
  return handle != nullptr && *handle != nullptr && index >= 0 &&
         index < sqlite3_column_count(*handle);
}
}  // namespace

std::string PelkorDeserialiser::ReadText(sqlite3_stmt** handle, int index) {
  if (!HasColumn(handle, index)) {
    return std::string();
  }
  // sqlite3_column_text must come before sqlite3_column_bytes: it may convert the value, and the
  // byte count then fits the converted text. The explicit length keeps embedded NULs.
  const unsigned char* text = sqlite3_column_text(*handle, index);
  if (text == nullptr) {
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(*handle, index)));
}

int PelkorDeserialiser::ReadInt(sqlite3_stmt** handle, int index) {
  if (!HasColumn(handle, index)) {
    return 0;
  }
  return sqlite3_column_int(*handle, index);
}

}  // namespace varen_pelkor
