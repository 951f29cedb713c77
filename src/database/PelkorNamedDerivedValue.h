// A named SQL parameter of one type: text (copied into SQLite at binding) or integer.
#pragma once

#include <string>

#include "PelkorNamedValue.h"

namespace varen_pelkor {

int BindSqliteValue(sqlite3_stmt* handle, int index, const std::string& value);
int BindSqliteValue(sqlite3_stmt* handle, int index, int value);

template <typename T>
class PelkorNamedDerivedValue : public PelkorNamedValue {
 public:
  PelkorNamedDerivedValue(const std::string& name, const T& value)
      : PelkorNamedValue(name), m_value(value) {}

  int BindValue(sqlite3_stmt* handle, int index) override {
    return BindSqliteValue(handle, index, m_value);
  }

  const T& Value() const { return m_value; }

 private:
  T m_value;
};

}  // namespace varen_pelkor
