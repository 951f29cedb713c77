// Reply rules of a simulator, read from a JSON script file at every use so that a test can
// change them while the simulator runs:
//
//   { "rules": {
//       "<message type>": {
//         "status":   "failure",        // the answer's status text
//         "delay_ms": 200,               // the answer leaves this much later
//         "mode":     "normal" | "never" | "twice" | "immediate",
//         "fields":   {"name": "text"},  // children of the answer's root set to these texts
//         "omit":     ["name"],          // children of the answer's root left out
//         "payload":  "<message>{requestid}</message>",  // the whole answer, verbatim, with
//                                        // {name} standing for the request's child "name"
//         "error":    {"id": "SignInPending", "msg": "..."}
//       },
//       "*": { ... }                     // for every type without a rule of its own
//     },
//     "secrets": {"accesstoken": "expected text"}  // compared, never logged
//   }
//
// A rule is looked up by the type of the message being answered first, then by the type of the
// message sent, then "*". "immediate" answers on the thread that received the request, before
// anything queued, so the answer can reach the sender while its send call is still returning.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pelkor_sim {

enum class ReplyMode { kNormal, kNever, kTwice, kImmediate };

struct ReplyRule {
  bool hasStatus = false;
  std::string status;
  int delayMs = 0;
  ReplyMode mode = ReplyMode::kNormal;
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> omit;
  bool hasPayload = false;
  std::string payload;
  bool hasError = false;
  std::string errorId;
  std::string errorMsg;

  // The status to answer with: the rule's, else the simulator's own.
  std::string StatusOr(const std::string& own) const { return hasStatus ? status : own; }
};

class Script {
 public:
  explicit Script(const std::string& path) : path_(path) {}

  // The first rule found for the keys in order, else the "*" rule, else the default rule.
  // An unreadable or malformed script counts as empty (a warning goes to standard error).
  ReplyRule Find(const std::vector<std::string>& keys) const;

  // Expected texts of credential elements, by element name.
  std::map<std::string, std::string> ExpectedSecrets() const;

 private:
  std::string path_;
};

}  // namespace pelkor_sim
