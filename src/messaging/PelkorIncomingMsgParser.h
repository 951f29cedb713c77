// The parsers of incoming payloads: the plug-in's and the application manager's messages, and
// the sync engine's ("sync." types).
#pragma once

#include <string>

#include "PelkorMessage.h"

namespace varen_pelkor {

// Payloads come from other processes. Malformed XML, nesting deeper than this, a missing
// required attribute or a non-boolean is_folder throw a std::exception whose text names the
// problem; the receive path catches it and drops the message.
constexpr int kMaxPayloadNesting = 100;

class Pelkor_MsgParser_PlugIn {
 public:
  // 0, -202 (unknown root element) or -203 (unknown message type); throws as above.
  int ParseMsg(const std::string& payload, Pelkor_Message& msg);
};

class Pelkor_MsgParser_Drume {
 public:
  // 0 or -202 (unknown root element); throws as above. The type is never read from the
  // payload: it comes with the transport's message.
  int ParseMsg(const std::string& payload, Pelkor_Message& msg);
};

}  // namespace varen_pelkor
