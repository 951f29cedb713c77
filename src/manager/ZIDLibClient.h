// The client of the identity library ("ZIDLib.dll", next to the desktop file-sync service's
// installation, loaded at run time): one client reference, the access-token fetch made a
// bounded blocking call, and the GUID lookup among the accounts signed in on the machine.
//
// Tokens, refresh tokens and profiles pass through here: none of them is ever logged, shown
// or written to disk, and neither is the client secret.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/shared_mutex.hpp>

#include "AccessTokenDetails.h"
#include "Pelkor_Timing.h"

namespace varen_pelkor {

// The token answer: error 0 with the profile JSON, or a non-zero error. Runs on a thread of
// the identity library or inside the fetch call itself. The context is the one the client
// handed to ZID_createRef; an answer for a reference that has since been released or
// abandoned is dropped.
void fetchTokenCallback(int error, const char* answer, void* context);

class ZIDLibClient {
 public:
  static const char kClientId[];        // "Sthopz_Yfcnt4"
  static const char kScope[];           // "openid,lanvire"
  static const char kServiceAppName[];  // the sync service, whose folder locates the library
  // The client secrets, one per identity-environment group: registry values of text type
  // under kRegistryKey, put there by the installation (config/registry). A value that is
  // missing or not a 36-character UUID text leaves the client without a secret: it then
  // fetches no token.
  static const char kSecretSettingEnv0[];    // "ZIDClientSecretEnv0": environment 0
  static const char kSecretSettingEnv1to3[];  // "ZIDClientSecretEnv1to3": environments 1 to 3
  static constexpr int kFetchRounds = 20;  // waits of Pelkor_Timing::secondStepMs each

  enum LoadState { kNotLoaded = 0, kLoaded = 1, kMissing = 2 };

  // Loads the library and, when it can both create and release references, creates the
  // client's reference (defaultEnvironment: true for identity environment 0).
  ZIDLibClient(const std::string& clientId, const std::string& clientSecret,
               const std::string& scope, const std::string& libraryPath,
               bool defaultEnvironment, const Pelkor_Timing& timing = Pelkor_Timing::Default());
  // Releases the reference (after which the library never calls back) and unloads it.
  ~ZIDLibClient();
  ZIDLibClient(const ZIDLibClient&) = delete;
  ZIDLibClient& operator=(const ZIDLibClient&) = delete;

  // ---- the manager's set-up step --------------------------------------------------------
  // From the sync service's executable path (Windows form), as the messaging controller's
  // lookup gave it with that lookup's status, to the library's path: 0, -14 when the lookup
  // failed, -116 when the path has no folder.
  static int GetCommonZIDLibPath(int appPathStatus, const std::string& appPath,
                                 std::string& libraryPath);
  // The connect step: the library path as above, then a client with the built-in client id
  // and scope and the secret of the configured identity environment. 0 with the client set,
  // or the path's status. A library that does not load still gives a client (whose fetches
  // then fail).
  static int CreateForManager(int appPathStatus, const std::string& appPath,
                              const Pelkor_Timing& timing, std::unique_ptr<ZIDLibClient>& client);
  static std::string ClientSecretForEnvironment(int environment);
  // A text value of a registry key: 0 with value set, or -9 when the key or value is missing
  // or the value is not of text type (value then unchanged).
  static int ReadRegistryString(const std::string& subkey, const std::string& name,
                                std::string& value);

  // ---- operations -----------------------------------------------------------------------
  // True when a token answer arrived within kFetchRounds waits and parsed. A fetch that
  // times out abandons its reference for a fresh one, so its late answer is never taken for
  // a later fetch's. Concurrent fetches run one after the other.
  bool FetchAccessToken(const std::string& userId);
  // Records the fetch state under the lock; wakes the waiter when busy is false.
  void SignalFetchDone(bool busy, bool failed);
  // Stores the answer and parses it into the details (which are never cleared first).
  bool ParseAccessTokenDetails(const std::string& answer);
  // The GUID of the signed-in account whose e-mail equals accountId, letter case aside.
  // Malformed accounts XML, or a matching entry without UserID, throws the property tree's
  // exception.
  bool fetchUserGUIDFromMailId(const std::string& accountId, std::string& guid);
  static bool matchUserGetGUID(const std::string& accounts, const std::string& accountId,
                               std::string& guid);

  // Copies, taken under the lock.
  std::string GetDisplayName();
  std::string GetAccessToken();
  std::string GetRefreshToken();
  std::string GetProfileJson();
  AccessTokenDetails GetDetails();

  int GetLoadState() const { return m_loadState; }
  bool HasReference();

 private:
  friend void fetchTokenCallback(int error, const char* answer, void* context);

  typedef uintptr_t Ref;
  typedef void (*TokenCallback)(int error, const char* answer, void* context);
  typedef Ref (*CreateRefFn)(void* context, bool defaultEnvironment);
  typedef void (*ReleaseRefFn)(Ref* ref);
  typedef int (*FetchTokenFn)(Ref ref, const char* clientId, const char* clientSecret,
                              const char* userId, const char* reserved, const char* scope,
                              TokenCallback callback);
  typedef int (*FetchTextFn)(Ref ref, const char* clientId, const char** text);
  typedef void (*ReleaseDataFn)(const char* data);

  void LoadZIDLib(const std::string& path);
  // Reference lock held exclusively.
  void CreateReferenceUnlocked();
  void ReleaseReferenceUnlocked();
  // The answer through fetchTokenCallback, for the client that context names.
  void OnTokenAnswer(int error, const char* answer);
  bool ParseUnlocked(const std::string& answer);

  void* m_module = nullptr;
  Ref m_reference = 0;  // reference lock
  std::string m_clientId;
  std::string m_clientSecret;
  std::string m_scope;
  boost::mutex m_mutex;
  boost::condition_variable m_condition;
  bool m_busy = false;    // m_mutex
  bool m_failed = false;  // m_mutex
  std::string m_rawAnswer;       // m_mutex
  AccessTokenDetails m_details;  // m_mutex
  int m_loadState = kNotLoaded;
  CreateRefFn m_createRef = nullptr;
  ReleaseRefFn m_releaseRef = nullptr;
  FetchTextFn m_fetchDefaultUserInfo = nullptr;
  FetchTokenFn m_fetchAccessToken = nullptr;
  FetchTokenFn m_fetchContinueToken = nullptr;
  FetchTextFn m_fetchAccounts = nullptr;
  ReleaseDataFn m_releaseData = nullptr;

  bool m_defaultEnvironment = true;
  Pelkor_Timing m_timing;
  // Lock order: fetch lock, reference lock, the live-client table (in the .cpp), m_mutex.
  boost::mutex m_fetchMutex;
  // Shared while the reference is in use, exclusive while it is released or replaced.
  boost::shared_mutex m_refMutex;
  // The context handed to the library with the current reference: a number never reused,
  // looked up in the live-client table by the callback (0: none).
  uintptr_t m_context = 0;
};

}  // namespace varen_pelkor
