// Shared by the fuzz targets: the input as text, and the checks that go beyond "no crash".
// A failed check prints what it found and aborts, so libFuzzer keeps the input.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <exception>
#include <string>

#include "PelkorHelper.h"

namespace pelkor_fuzz {

inline std::string Text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

[[noreturn]] inline void Fail(const char* what, const std::string& detail) {
  fprintf(stderr, "fuzz check failed: %s: \"%s\"\n", what, detail.c_str());
  abort();
}

#define PELKOR_FUZZ_CHECK(condition, detail)                   \
  do {                                                         \
    if (!(condition)) ::pelkor_fuzz::Fail(#condition, detail); \
  } while (0)

// Runs a payload parser: false when it threw, as it may for a malformed payload (the receive
// path drops it then); otherwise its status.
template <typename Parser, typename Message>
bool Parses(const std::string& payload, Message& message, int& status) {
  try {
    status = Parser().ParseMsg(payload, message);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A collection and relative path that a read-back accepted name a place inside the store:
// without their empty components (which name no other place) they form a safe relative path,
// the relative path is not rooted, and the collection is at most one name.
inline bool NamesAPlaceInside(const std::string& collection, const std::string& relative) {
  if (!relative.empty() && (relative[0] == '\\' || relative[0] == '/')) return false;
  if (collection.find_first_of("\\/") != std::string::npos) return false;
  std::string joined;
  std::string part;
  const std::string all = collection + "\\" + relative;
  for (size_t i = 0; i <= all.size(); ++i) {
    if (i == all.size() || all[i] == '\\' || all[i] == '/') {
      if (!part.empty()) joined += (joined.empty() ? "" : "\\") + part;
      part.clear();
    } else {
      part += all[i];
    }
  }
  return joined.empty() || varen_pelkor::PelkorHelper::IsSafeRelativePath(joined);
}

}  // namespace pelkor_fuzz
