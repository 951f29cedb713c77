#include "ZIDLibClient.h"

#include <cctype>
#include <map>
#include <mutex>
#include <sstream>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/chrono.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <boost/thread/locks.hpp>

#include "PelkorHelper.h"
#include "Pelkor_Error.h"
#include "Pelkor_Logger.h"
#include "pelkor_os/Os.h"

namespace varen_pelkor {

const char ZIDLibClient::kClientId[] = "Sthopz_Yfcnt4";
const char ZIDLibClient::kScope[] = "openid,lanvire";
const char ZIDLibClient::kServiceAppName[] = "kestvane";
const char ZIDLibClient::kSecretSettingEnv0[] = "ZIDClientSecretEnv0";
const char ZIDLibClient::kSecretSettingEnv1to3[] = "ZIDClientSecretEnv1to3";

namespace {

// The clients whose reference may still be answered, by the context number handed to the
// library. The callback finds its client here under the table's lock and handles the answer
// while holding it, so a client that has left the table is never touched again.
struct LiveClients {
  std::mutex mutex;
  uintptr_t next = 1;
  std::map<uintptr_t, ZIDLibClient*> clients;
};

// Never destroyed: a library thread may still answer while the process exits.
LiveClients& Live() {
  static LiveClients* const live = new LiveClients;
  return *live;
}

uintptr_t Register(ZIDLibClient* client) {
  LiveClients& live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  uintptr_t id = live.next++;
  live.clients[id] = client;
  return id;
}

void Unregister(uintptr_t id) {
  if (id == 0) {
    return;
  }
  LiveClients& live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  live.clients.erase(id);
}

bool IsUuidText(const std::string& text) {
  if (text.size() != 36) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (dash ? c != '-' : !std::isxdigit(c)) {
      return false;
    }
  }
  return true;
}

template <typename Fn>
bool Resolve(void* module, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(varen_os::GetProcAddress(module, name));
  if (fn == nullptr) {
    PELKOR_LOG_ERROR("GetProcAddress() failed for %s", name);
    return false;
  }
  return true;
}

}  // namespace

// ---- the manager's set-up step ----------------------------------------------------------

int ZIDLibClient::GetCommonZIDLibPath(int appPathStatus, const std::string& appPath,
                                      std::string& libraryPath) {
  if (appPathStatus != 0) {
    PELKOR_LOG_ERROR("GetAppPath() failed for %s, status is %d!", kServiceAppName, appPathStatus);
    return Pelkor_Error_ServiceOffline;
  }
  size_t last = appPath.rfind(kPathSeparator[0]);
  if (last == std::string::npos) {
    PELKOR_LOG_ERROR("The path of %s has no folder: %s", kServiceAppName, appPath.c_str());
    return Pelkor_Error_RemotePathNotInLayout;
  }
  libraryPath = appPath.substr(0, last) + kZIDLibRelativePath;
  PELKOR_LOG_INFO("ZIDLibPath retrived is %s", libraryPath.c_str());
  return 0;
}

int ZIDLibClient::CreateForManager(int appPathStatus, const std::string& appPath,
                                   const Pelkor_Timing& timing,
                                   std::unique_ptr<ZIDLibClient>& client) {
  std::string libraryPath;
  int status = GetCommonZIDLibPath(appPathStatus, appPath, libraryPath);
  if (status < 0) {
    PELKOR_LOG_ERROR("GetCommonZIDLibPath() failed in InitZIDLibClient() with status as %d",
                     status);
    return status;
  }
  const int environment = GetZIDEnvironment();
  client.reset(new ZIDLibClient(kClientId, ClientSecretForEnvironment(environment), kScope,
                                libraryPath, environment == 0, timing));
  return 0;
}

std::string ZIDLibClient::ClientSecretForEnvironment(int environment) {
  const bool env0 = environment == 0;
  const char* setting = env0 ? kSecretSettingEnv0 : kSecretSettingEnv1to3;
  // The secrets are installation data (config/registry), not part of the library.
  std::string secret;
  if (ReadRegistryString(kRegistryKey, setting, secret) != 0) {
    PELKOR_LOG_ERROR("Setting %s is not set: the identity service cannot be asked", setting);
    return std::string();
  }
  if (!IsUuidText(secret)) {
    // The value itself is a secret: only its name goes to the log.
    PELKOR_LOG_ERROR("Setting %s is not a 36-character UUID text: the identity service cannot "
                     "be asked", setting);
    return std::string();
  }
  return secret;
}

int ZIDLibClient::ReadRegistryString(const std::string& subkey, const std::string& name,
                                     std::string& value) {
  varen_os::RegKey key;
  if (varen_os::RegOpenKeyRead(subkey, key) != 0) {
    return FileUtilsError_Registry;
  }
  varen_os::RegValue data;
  if (!key.Query(name, data) || data.type != varen_os::RegType::Sz) {
    return FileUtilsError_Registry;
  }
  // The text up to its first zero byte.
  value = std::string(data.data.c_str());
  return 0;
}

// ---- life cycle -------------------------------------------------------------------------

ZIDLibClient::ZIDLibClient(const std::string& clientId, const std::string& clientSecret,
                           const std::string& scope, const std::string& libraryPath,
                           bool defaultEnvironment, const Pelkor_Timing& timing)
    : m_clientId(clientId),
      m_clientSecret(clientSecret),
      m_scope(scope),
      m_defaultEnvironment(defaultEnvironment),
      m_timing(timing) {
  LoadZIDLib(libraryPath);
  boost::unique_lock<boost::shared_mutex> refLock(m_refMutex);
  CreateReferenceUnlocked();
}

ZIDLibClient::~ZIDLibClient() {
  {
    boost::unique_lock<boost::shared_mutex> refLock(m_refMutex);
    ReleaseReferenceUnlocked();
  }
  if (m_module != nullptr) {
    varen_os::FreeModule(m_module);
    m_module = nullptr;
  }
}

void ZIDLibClient::LoadZIDLib(const std::string& path) {
  std::string err;
  m_module = varen_os::LoadModule(path, err);
  if (m_module == nullptr) {
    PELKOR_LOG_ERROR("LoadLibrary() failed for %s: %s", path.c_str(), err.c_str());
    m_loadState = kMissing;
    return;
  }
  bool all = true;
  all &= Resolve(m_module, "ZID_createRef", m_createRef);
  all &= Resolve(m_module, "ZID_releaseRef", m_releaseRef);
  all &= Resolve(m_module, "ZID_fetchAccessToken", m_fetchAccessToken);
  all &= Resolve(m_module, "ZID_fetchAccounts", m_fetchAccounts);
  all &= Resolve(m_module, "ZID_releaseData", m_releaseData);
  all &= Resolve(m_module, "ZID_fetchDefaultUserInfoForClientId", m_fetchDefaultUserInfo);
  all &= Resolve(m_module, "ZID_fetchContinueToken", m_fetchContinueToken);
  m_loadState = all ? kLoaded : kMissing;
}

void ZIDLibClient::CreateReferenceUnlocked() {
  // A reference that could not be released could be answered after this client is gone.
  if (m_createRef == nullptr || m_releaseRef == nullptr) {
    return;
  }
  m_context = Register(this);
  m_reference = m_createRef(reinterpret_cast<void*>(m_context), m_defaultEnvironment);
  if (m_reference == 0) {
    PELKOR_LOG_ERROR("ZID_createRef() gave no client reference");
    Unregister(m_context);
    m_context = 0;
  }
}

void ZIDLibClient::ReleaseReferenceUnlocked() {
  // Out of the table first (waiting for an answer being handled), then released: no answer
  // reaches this client from here on, even from a library that answered late.
  Unregister(m_context);
  m_context = 0;
  if (m_reference != 0 && m_releaseRef != nullptr) {
    m_releaseRef(&m_reference);
  }
  m_reference = 0;
}

bool ZIDLibClient::HasReference() {
  boost::shared_lock<boost::shared_mutex> refLock(m_refMutex);
  return m_reference != 0;
}

// ---- token fetch ------------------------------------------------------------------------

bool ZIDLibClient::FetchAccessToken(const std::string& userId) {
  if (m_fetchAccessToken == nullptr) {
    PELKOR_LOG_ERROR("ZIDLib is not loaded: no access token can be fetched");
    return false;
  }
  if (m_clientSecret.empty()) {
    PELKOR_LOG_ERROR("No client secret is set up: no access token can be fetched");
    return false;
  }
  boost::lock_guard<boost::mutex> fetchLock(m_fetchMutex);
  {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_busy = true;
    m_failed = false;
  }
  int result = 0;
  {
    boost::shared_lock<boost::shared_mutex> refLock(m_refMutex);
    if (m_reference == 0) {
      PELKOR_LOG_ERROR("ZIDLib has no client reference: no access token can be fetched");
      result = -1;
    } else {
      // busy is set before the call: an answer delivered inside it is not missed.
      result = m_fetchAccessToken(m_reference, m_clientId.c_str(), m_clientSecret.c_str(),
                                  userId.c_str(), "", m_scope.c_str(), &fetchTokenCallback);
      if (result != 0) {
        PELKOR_LOG_ERROR("ZID_fetchAccessToken() refused the request with status %d", result);
      }
    }
  }
  if (result != 0) {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_busy = false;
    return false;
  }

  bool answered = false;
  bool ok = false;
  {
    boost::unique_lock<boost::mutex> lock(m_mutex);
    try {
      for (int round = 0; round < kFetchRounds && m_busy; ++round) {
        const auto end = boost::chrono::steady_clock::now() +
                         boost::chrono::milliseconds(m_timing.secondStepMs);
        m_condition.wait_until(lock, end, [this] { return !m_busy; });
      }
    } catch (...) {
      // An interrupted or failed wait ends the waiting; the fetch is given up below.
    }
    answered = !m_busy;
    ok = answered && !m_failed;
  }
  if (!answered) {
    PELKOR_LOG_ERROR("No token answer from ZIDLib within %d waits of %d ms", kFetchRounds,
                     m_timing.secondStepMs);
    // The request stays open in the library; a fresh reference makes sure its answer, should
    // it still come, is dropped and not taken for the next fetch's.
    {
      boost::unique_lock<boost::shared_mutex> refLock(m_refMutex);
      ReleaseReferenceUnlocked();
      CreateReferenceUnlocked();
    }
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_busy = false;
  }
  return ok;
}

void fetchTokenCallback(int error, const char* answer, void* context) {
  try {
    LiveClients& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    auto it = live.clients.find(reinterpret_cast<uintptr_t>(context));
    if (it == live.clients.end()) {
      PELKOR_LOG_WARNING("Dropped a token answer for a released client reference");
      return;
    }
    it->second->OnTokenAnswer(error, answer);
  } catch (...) {
    // Nothing may unwind into the identity library.
  }
}

void ZIDLibClient::OnTokenAnswer(int error, const char* answer) {
  bool parsed = false;
  {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (!m_busy) {
      PELKOR_LOG_WARNING("Dropped a token answer that no fetch is waiting for");
      return;
    }
    if (error != 0) {
      PELKOR_LOG_ERROR("Fetching token from ZIDLib failed with ZID error %d", error);
    } else {
      parsed = ParseUnlocked(answer != nullptr ? answer : "");
    }
  }
  SignalFetchDone(false, !parsed);
}

void ZIDLibClient::SignalFetchDone(bool busy, bool failed) {
  {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_busy = busy;
    m_failed = failed;
  }
  if (!busy) {
    m_condition.notify_all();
  }
}

bool ZIDLibClient::ParseAccessTokenDetails(const std::string& answer) {
  boost::lock_guard<boost::mutex> lock(m_mutex);
  return ParseUnlocked(answer);
}

bool ZIDLibClient::ParseUnlocked(const std::string& answer) {
  m_rawAnswer = answer;
  std::string errorText;
  int status = AccessTokenDetails::ParseJson(answer, m_details, errorText);
  if (status < 0) {
    PELKOR_LOG_ERROR("ParseJson() failed with error %d with error msg %s", status,
                     errorText.c_str());
  }
  return status == 0;
}

// ---- account lookup ---------------------------------------------------------------------

bool ZIDLibClient::fetchUserGUIDFromMailId(const std::string& accountId, std::string& guid) {
  if (m_fetchAccounts == nullptr) {
    PELKOR_LOG_ERROR("ZIDLib is not loaded: the signed-in accounts cannot be listed");
    return false;
  }
  std::string accounts;
  {
    boost::shared_lock<boost::shared_mutex> refLock(m_refMutex);
    if (m_reference == 0) {
      PELKOR_LOG_ERROR("ZIDLib has no client reference: the signed-in accounts cannot be listed");
      return false;
    }
    const char* text = nullptr;
    int result = m_fetchAccounts(m_reference, m_clientId.c_str(), &text);
    if (result != 0) {
      PELKOR_LOG_ERROR("ZID_fetchAccounts() failed with status %d", result);
      return false;
    }
    // The text belongs to the library: copied, then handed back at once, so that repeated
    // lookups do not pile texts up for the reference's lifetime.
    accounts = text != nullptr ? text : "";
    if (text != nullptr && m_releaseData != nullptr) {
      m_releaseData(text);
    }
  }
  return matchUserGetGUID(accounts, accountId, guid);
}

bool ZIDLibClient::matchUserGetGUID(const std::string& accounts, const std::string& accountId,
                                    std::string& guid) {
  namespace pt = boost::property_tree;
  pt::ptree doc;
  std::istringstream in(accounts);
  pt::read_xml(in, doc);
  for (const pt::ptree::value_type& top : doc) {
    if (top.first != "UserAccounts") {
      continue;
    }
    for (const pt::ptree::value_type& user : top.second) {
      if (user.first != "UserData") {
        continue;
      }
      const std::string& email = user.second.get_child("Email").data();
      if (boost::algorithm::iequals(email, accountId)) {
        guid = user.second.get_child("UserID").data();
        PELKOR_LOG_INFO("match found for inUserMail- %s, corresponding guid as- %s",
                        accountId.c_str(), guid.c_str());
        return true;
      }
    }
  }
  PELKOR_LOG_INFO("search for inUserMail- %s failed among signedIn Users", accountId.c_str());
  return false;
}

// ---- getters ----------------------------------------------------------------------------

std::string ZIDLibClient::GetDisplayName() {
  boost::lock_guard<boost::mutex> lock(m_mutex);
  return m_details.displayName;
}

std::string ZIDLibClient::GetAccessToken() {
  boost::lock_guard<boost::mutex> lock(m_mutex);
  return m_details.access_token;
}

std::string ZIDLibClient::GetRefreshToken() {
  boost::lock_guard<boost::mutex> lock(m_mutex);
  return m_details.refresh_token;
}

std::string ZIDLibClient::GetProfileJson() {
  boost::lock_guard<boost::mutex> lock(m_mutex);
  return m_rawAnswer;
}

AccessTokenDetails ZIDLibClient::GetDetails() {
  boost::lock_guard<boost::mutex> lock(m_mutex);
  return m_details;
}

}  // namespace varen_pelkor
