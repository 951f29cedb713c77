// The identity library's profile answer read into the access-token details: any text is
// either read (0) or refused (-401), and an error text comes only with a refusal.
#include "AccessTokenDetails.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string profile = pelkor_fuzz::Text(data, size);
  varen_pelkor::AccessTokenDetails details;
  std::string errorText;
  const int status = varen_pelkor::AccessTokenDetails::ParseJson(profile, details, errorText);
  PELKOR_FUZZ_CHECK(status == 0 || status == -401, profile);
  PELKOR_FUZZ_CHECK(status != 0 || errorText.empty(), profile);
  return 0;
}
