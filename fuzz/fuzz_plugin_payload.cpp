// The plug-in's and the application manager's payload parser. Malformed payloads may throw
// (the receive path drops them); nothing else may go wrong. A message that parses is written
// out again as the library writes its own messages, and that text parses back to the same
// header (category, type, version, session and account; the library writes its store list in a
// form of its own, which the peers' parser keeps as content).
#include <exception>

#include "FuzzSupport.h"
#include "PelkorIncomingMsgParser.h"

using varen_pelkor::Pelkor_Message;
using varen_pelkor::Pelkor_MsgParser_PlugIn;

namespace {

// Texts whose control characters an XML reader may legitimately change are not compared.
bool Plain(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string payload = pelkor_fuzz::Text(data, size);
  Pelkor_Message message;
  int status = 0;
  if (!pelkor_fuzz::Parses<Pelkor_MsgParser_PlugIn>(payload, message, status)) return 0;
  PELKOR_FUZZ_CHECK(status == 0 || status == -202 || status == -203, payload);
  if (status != 0) return 0;

  varen_pelkor::Pelkor_SyncFile record;
  message.ToSyncFile(1, record);

  if (message.category == 0 || message.type == 0 || !Plain(message.version) ||
      !Plain(message.sessionId) || !Plain(message.varenId)) {
    return 0;
  }
  // Contents are written as nested elements by their keys' "." parts: only the library's own
  // keys are meant for that, so the round trip covers the header alone.
  message.contents.clear();
  const std::string written = message.ToXml();
  Pelkor_Message again;
  int reread = 0;
  try {
    reread = Pelkor_MsgParser_PlugIn().ParseMsg(written, again);
  } catch (const std::exception& e) {
    pelkor_fuzz::Fail("a written message does not parse", written + " / " + e.what());
  }
  PELKOR_FUZZ_CHECK(reread == 0, written);
  PELKOR_FUZZ_CHECK(again.category == message.category && again.type == message.type &&
                        again.version == message.version &&
                        again.sessionId == message.sessionId && again.varenId == message.varenId,
                    written);
  return 0;
}
