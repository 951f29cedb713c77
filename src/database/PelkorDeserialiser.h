// A row reader: receives the result rows of one statement run, one call per row.
#pragma once

#include <string>

#include <sqlite3.h>

namespace varen_pelkor {

class PelkorDeserialiser {
 public:
  PelkorDeserialiser() = default;
  virtual ~PelkorDeserialiser() = default;
  PelkorDeserialiser(const PelkorDeserialiser&) = delete;
  PelkorDeserialiser& operator=(const PelkorDeserialiser&) = delete;

  // Called with the statement positioned on a row; false stops the stepping.
  virtual bool Deserialise(sqlite3_stmt** handle) = 0;

  // Column access that tolerates a missing handle and short select lists: an index past the
  // last column reads as empty text or 0, and so does NULL.
  static std::string ReadText(sqlite3_stmt** handle, int index);
  static int ReadInt(sqlite3_stmt** handle, int index);
  static void ReadColumn(sqlite3_stmt** handle, int index, std::string& out) {
    out = ReadText(handle, index);
  }
  static void ReadColumn(sqlite3_stmt** handle, int index, int& out) {
    out = ReadInt(handle, index);
  }
};

}  // namespace varen_pelkor
