// Pieces of the identity library shared by its source files: the control file and the call log.
#pragma once

#include <string>
#include <vector>

namespace zidlib {

enum class TokenMode { Async, Sync, Never, Refuse };

struct SignedInAccount {
  std::string email;
  std::string userId;
};

// What the control file asks for; the defaults are those of an absent member.
struct Control {
  TokenMode tokenMode = TokenMode::Async;
  int delayMs = 0;
  std::string answer;
  bool answerNull = false;
  int error = 0;
  int refuseStatus = 0;  // set to ZID_E_REFUSED by the reader
  bool hasClientSecret = false;
  std::string clientSecret;
  std::vector<SignedInAccount> accounts;
  bool hasAccountsXml = false;
  std::string accountsXml;
  bool accountsNull = false;
  int accountsStatus = 0;
  bool refuseRef = false;
  std::string callLog;
};

// Reads the file named by $ZIDLIB_CONTROL. false with a short reason when it is unset,
// unreadable or malformed.
bool LoadControl(Control& out, std::string& problem);

// The accounts as the XML text that callers read.
std::string AccountsXml(const std::vector<SignedInAccount>& accounts);
std::string UserDataXml(const SignedInAccount& account);

// One call-log line under construction.
class LogLine {
 public:
  explicit LogLine(const char* entry);
  LogLine& Text(const char* key, const char* value);  // quoted; null written as null
  LogLine& Text(const char* key, const std::string& value);
  LogLine& Word(const char* key, const std::string& value);  // unquoted, for fixed words
  LogLine& Number(const char* key, long long value);
  LogLine& Pointer(const char* key, const void* value);
  const std::string& str() const { return line_; }

 private:
  std::string line_;
};

// Appends the line to the call log: the control file's "call_log", else $ZIDLIB_CALL_LOG.
// control may be null when the control file could not be read.
void WriteCallLog(const Control* control, const LogLine& line);

}  // namespace zidlib
