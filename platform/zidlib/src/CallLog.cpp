// The call log: one line per call, so tests can see what the library was asked and with what.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>

#include "ZIDLibInternal.h"

namespace zidlib {

LogLine::LogLine(const char* entry) : line_(entry) {}

LogLine& LogLine::Text(const char* key, const char* value) {
  if (value == nullptr) return Word(key, "null");
  line_ += ' ';
  line_ += key;
  line_ += "=\"";
  for (const char* p = value; *p != '\0'; ++p) {
    const unsigned char ch = static_cast<unsigned char>(*p);
    if (ch < 0x20 || ch == 0x7f || ch == '"' || ch == '\\') {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02X", ch);
      line_ += buf;
    } else {
      line_ += static_cast<char>(ch);
    }
  }
  line_ += '"';
  return *this;
}

LogLine& LogLine::Text(const char* key, const std::string& value) {
  return Text(key, value.c_str());
}

LogLine& LogLine::Word(const char* key, const std::string& value) {
  line_ += ' ';
  line_ += key;
  line_ += '=';
  line_ += value;
  return *this;
}

LogLine& LogLine::Number(const char* key, long long value) {
  return Word(key, std::to_string(value));
}

LogLine& LogLine::Pointer(const char* key, const void* value) {
  char buf[32];
  snprintf(buf, sizeof buf, "%p", value);
  return Word(key, buf);
}

void WriteCallLog(const Control* control, const LogLine& line) {
  std::string path;
  if (control != nullptr && !control->callLog.empty()) {
    path = control->callLog;
  } else if (const char* env = getenv("ZIDLIB_CALL_LOG")) {
    path = env;
  }
  if (path.empty()) return;
  // One write per line on an O_APPEND descriptor: lines of threads and processes never mix.
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line.str() + "\n";
  ssize_t n = write(fd, text.data(), text.size());
  (void)n;
  close(fd);
}

}  // namespace zidlib
