// The parsers of incoming payloads: the plug-in's and the application manager's messages, and
// the sync engine's ("sync." types).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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
  // eventsOneByOne: the file events of a message are read one at a time, not as one tree of
  // the whole list (same results; false reads every payload whole).
  explicit Pelkor_MsgParser_Drume(bool eventsOneByOne = true) : m_eventsOneByOne(eventsOneByOne) {}

  // 0 or -202 (unknown root element); throws as above. The type is never read from the
  // payload: it comes with the transport's message.
  int ParseMsg(const std::string& payload, Pelkor_Message& msg);

 private:
  bool m_eventsOneByOne;
  // cutEvents: the elements cut out of each "events" element of payload, in order;
  // groupsRead: how many of those groups the read came to.
  int ParseDrume(const std::string& payload, Pelkor_Message& msg,
                 const std::vector<std::vector<std::string>>* cutEvents, size_t* groupsRead);
};

}  // namespace varen_pelkor
