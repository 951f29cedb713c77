#include "MorvixFrame.h"

#include <string.h>

namespace varen {
namespace morvix {
namespace detail {

namespace {

void PutU32(std::string* out, uint32_t v) {
  char b[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
               static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
  out->append(b, 4);
}

uint32_t GetU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

const std::string* Field(const WireMessage& m, int i) {
  switch (i) {
    case 0: return &m.type;
    case 1: return &m.payload;
    case 2: return &m.sourceId;
    case 3: return &m.sourceAppId;
    case 4: return &m.sourceVersion;
    default: return &m.destinationId;
  }
}

}  // namespace

bool EncodeFrame(const WireMessage& message, std::string* frame) {
  uint64_t body = 1;
  for (int i = 0; i < 6; ++i) body += 4 + Field(message, i)->size();
  if (body > kMaxFrameBody) return false;
  *frame = EncodeFrameUnchecked(message);
  return true;
}

std::string EncodeFrameUnchecked(const WireMessage& message) {
  uint64_t body = 1;
  for (int i = 0; i < 6; ++i) body += 4 + Field(message, i)->size();
  std::string frame;
  frame.reserve(kFrameHeaderSize + body);
  frame.append("MVX1", 4);
  PutU32(&frame, static_cast<uint32_t>(body));
  frame.push_back(static_cast<char>(message.kind));
  for (int i = 0; i < 6; ++i) {
    const std::string* f = Field(message, i);
    PutU32(&frame, static_cast<uint32_t>(f->size()));
    frame.append(*f);
  }
  return frame;
}

bool DecodeHeader(const unsigned char* header, uint32_t* bodySize) {
  if (memcmp(header, "MVX1", 4) != 0) return false;
  uint32_t n = GetU32(header + 4);
  if (n < kMinFrameBody || n > kMaxFrameBody) return false;
  *bodySize = n;
  return true;
}

bool DecodeBody(const std::string& body, WireMessage* message) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(body.data());
  size_t left = body.size();
  if (left < kMinFrameBody) return false;
  uint8_t kind = p[0];
  if (kind != kKindSuite && kind != kKindPlain) return false;
  message->kind = kind;
  ++p;
  --left;
  std::string* fields[6] = {&message->type,        &message->payload,
                            &message->sourceId,    &message->sourceAppId,
                            &message->sourceVersion, &message->destinationId};
  for (std::string* f : fields) {
    if (left < 4) return false;
    uint32_t n = GetU32(p);
    p += 4;
    left -= 4;
    if (n > left) return false;
    if (memchr(p, '\0', n) != nullptr) return false;
    f->assign(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
  }
  return left == 0;
}

}  // namespace detail
}  // namespace morvix
}  // namespace varen
