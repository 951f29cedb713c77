// The messaging library's frame decoder, fed a byte stream as a connection delivers it. Every
// frame it accepts must encode back to exactly the bytes it was read from.
#include "FuzzSupport.h"
#include "MorvixFrame.h"

using namespace varen::morvix::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (size - at >= kFrameHeaderSize) {
    uint32_t bodySize = 0;
    if (!DecodeHeader(data + at, &bodySize)) break;  // the node closes the connection
    if (size - at - kFrameHeaderSize < bodySize) break;  // a frame still arriving
    const std::string body(reinterpret_cast<const char*>(data + at + kFrameHeaderSize), bodySize);
    WireMessage message;
    if (!DecodeBody(body, &message)) break;
    const std::string read(reinterpret_cast<const char*>(data + at), kFrameHeaderSize + bodySize);
    std::string again;
    PELKOR_FUZZ_CHECK(EncodeFrame(message, &again), "an accepted frame is too large to send");
    PELKOR_FUZZ_CHECK(again == read, "an accepted frame encodes to other bytes");
    at += kFrameHeaderSize + bodySize;
  }
  return 0;
}
