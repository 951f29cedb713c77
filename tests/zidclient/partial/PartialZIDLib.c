/* An identity module that lacks one entry point (chosen at build time), for the client's
 * tests of a library it can load only in part. Answers at once, inside the call, and counts
 * the calls it received (read by the tests through partial_calls). */
#include <stdbool.h>
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

typedef void (*TokenCallback)(int error, const char* answer, void* context);

static int g_calls[4]; /* createRef, releaseRef, fetchAccessToken, fetchAccounts */
static void* g_context;

EXPORT int partial_calls(int which) { return which >= 0 && which < 4 ? g_calls[which] : -1; }

EXPORT uintptr_t ZID_createRef(void* context, bool defaultEnvironment) {
  (void)defaultEnvironment;
  ++g_calls[0];
  g_context = context;
  return 7;
}

#ifndef PARTIAL_WITHOUT_RELEASE_REF
EXPORT void ZID_releaseRef(uintptr_t* ref) {
  ++g_calls[1];
  *ref = 0;
}
#endif

EXPORT int ZID_fetchAccessToken(uintptr_t ref, const char* clientId, const char* clientSecret,
                                const char* userId, const char* reserved, const char* scope,
                                TokenCallback callback) {
  (void)ref, (void)clientId, (void)clientSecret, (void)userId, (void)reserved, (void)scope;
  ++g_calls[2];
  callback(0, "{\"access_token\": \"partial-token\"}", g_context);
  return 0;
}

EXPORT int ZID_fetchContinueToken(uintptr_t ref, const char* clientId, const char* clientSecret,
                                  const char* userId, const char* reserved, const char* scope,
                                  TokenCallback callback) {
  (void)ref, (void)clientId, (void)clientSecret, (void)userId, (void)reserved, (void)scope;
  (void)callback;
  return 4;
}

#ifndef PARTIAL_WITHOUT_FETCH_ACCOUNTS
EXPORT int ZID_fetchAccounts(uintptr_t ref, const char* clientId, const char** accounts) {
  (void)ref, (void)clientId;
  ++g_calls[3];
  *accounts = "<UserAccounts><UserData><Email>a@x</Email><UserID>G</UserID></UserData></UserAccounts>";
  return 0;
}
#endif

EXPORT int ZID_fetchDefaultUserInfoForClientId(uintptr_t ref, const char* clientId,
                                               const char** userInfo) {
  (void)ref, (void)clientId, (void)userInfo;
  return 5;
}

EXPORT void ZID_releaseData(const char* data) { (void)data; }
