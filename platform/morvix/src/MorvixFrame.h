// The wire form of one message, so that any program can speak to a node:
//   "MVX1", u32 LE length of the rest, u8 kind (1 suite, 2 plain), then six strings
//   (type, payload, source id, source app id, source version, destination id), each a
//   u32 LE byte count followed by that many bytes without NUL.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace varen {
namespace morvix {
namespace detail {

constexpr uint8_t kKindSuite = 1;
constexpr uint8_t kKindPlain = 2;
constexpr size_t kFrameHeaderSize = 8;
// Longest "rest of the frame" a node accepts or sends.
constexpr uint32_t kMaxFrameBody = 16u * 1024u * 1024u;
// The smallest rest: the kind byte and six empty strings.
constexpr uint32_t kMinFrameBody = 1 + 6 * 4;

struct WireMessage {
  uint8_t kind = kKindSuite;
  std::string type;
  std::string payload;
  std::string sourceId;
  std::string sourceAppId;
  std::string sourceVersion;
  std::string destinationId;
};

// False (nothing written) when the frame would exceed kMaxFrameBody.
bool EncodeFrame(const WireMessage& message, std::string* frame);
// The same without the size check; only the test kit wants frames a node must refuse.
std::string EncodeFrameUnchecked(const WireMessage& message);

// Checks the 8-byte header; on success *bodySize is the length of the rest.
bool DecodeHeader(const unsigned char* header, uint32_t* bodySize);

// Decodes the rest of a frame; false for an unknown kind, counts that do not add up exactly,
// or a NUL inside a string.
bool DecodeBody(const std::string& body, WireMessage* message);

}  // namespace detail
}  // namespace morvix
}  // namespace varen
