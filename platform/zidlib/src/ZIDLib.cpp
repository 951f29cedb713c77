// The seven entry points: client references, token answers (later, at once or never), the
// signed-in accounts, and the texts handed out to callers.
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "ZIDLibInternal.h"
#include "zidlib/ZIDLib.h"

namespace zidlib {
namespace {

// One answer waiting on its own thread.
struct Delivery {
  std::thread thread;
  std::atomic<bool> finished{false};
};

struct RefState {
  ZID_Ref id = 0;
  void* context = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;                              // guarded by mu
  std::vector<std::shared_ptr<Delivery>> deliveries;  // guarded by mu
};

struct HandedOutText {
  ZID_Ref owner;
  std::unique_ptr<char[]> text;
};

struct Registry {
  std::mutex mu;
  ZID_Ref next = 1;
  std::map<ZID_Ref, std::shared_ptr<RefState>> refs;
  std::map<const char*, HandedOutText> texts;
  // Answer threads whose callback released their own reference: nobody could join them then;
  // they are joined later, at the latest when the module is unloaded.
  std::vector<std::shared_ptr<Delivery>> orphans;
};

// Never destroyed, as answer threads and the unload hook may still use it during process
// exit; kept in static storage so that nothing of it outlives an unload (which empties it).
Registry& Reg() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* const r = new (storage) Registry;
  return *r;
}

std::shared_ptr<RefState> FindRef(ZID_Ref ref) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.refs.find(ref);
  return it == reg.refs.end() ? nullptr : it->second;
}

// Copies the text into memory owned by the reference; null when the reference has gone.
const char* HandOut(ZID_Ref owner, const std::string& text) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  if (reg.refs.count(owner) == 0) return nullptr;
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  memcpy(copy.get(), text.c_str(), text.size() + 1);
  const char* p = copy.get();
  reg.texts[p] = HandedOutText{owner, std::move(copy)};
  return p;
}

// Takes the reference out of the registry with every text it handed out.
std::shared_ptr<RefState> TakeRef(ZID_Ref ref) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.refs.find(ref);
  if (it == reg.refs.end()) return nullptr;
  std::shared_ptr<RefState> st = it->second;
  reg.refs.erase(it);
  for (auto t = reg.texts.begin(); t != reg.texts.end();) {
    t = t->second.owner == ref ? reg.texts.erase(t) : std::next(t);
  }
  return st;
}

// Joins the orphaned answer threads (all, or only those that have finished), never the
// calling thread.
void JoinOrphans(bool onlyFinished) {
  std::vector<std::shared_ptr<Delivery>> joinable;
  {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto& os = reg.orphans;
    for (auto it = os.begin(); it != os.end();) {
      const bool self = (*it)->thread.get_id() == std::this_thread::get_id();
      if (!self && (!onlyFinished || (*it)->finished)) {
        joinable.push_back(*it);
        it = os.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const std::shared_ptr<Delivery>& d : joinable) d->thread.join();
}

// Stops every pending answer and waits for one being delivered. Returns how many had not
// finished. The calling thread, when it is an answer thread itself, is left to finish.
int StopDeliveries(RefState& st) {
  std::vector<std::shared_ptr<Delivery>> ds;
  {
    std::lock_guard<std::mutex> lock(st.mu);
    st.released = true;
    ds.swap(st.deliveries);
  }
  int unfinished = 0;
  for (const std::shared_ptr<Delivery>& d : ds) unfinished += d->finished ? 0 : 1;
  st.cv.notify_all();
  for (const std::shared_ptr<Delivery>& d : ds) {
    if (d->thread.get_id() == std::this_thread::get_id()) {
      Registry& reg = Reg();
      std::lock_guard<std::mutex> lock(reg.mu);
      reg.orphans.push_back(d);
    } else if (d->thread.joinable()) {
      d->thread.join();
    }
  }
  return unfinished;
}

struct Answer {
  const char* entry;
  int error;
  bool isNull;
  std::string text;
  int delayMs;
};

void Deliver(const Control& control, const RefState& st, ZID_TokenCallback callback,
             const Answer& a) {
  LogLine line("ZID_callback");
  line.Number("ref", static_cast<long long>(st.id))
      .Word("entry", a.entry)
      .Number("error", a.error)
      .Number("answerLength", a.isNull ? -1 : static_cast<long long>(a.text.size()));
  WriteCallLog(&control, line);
  callback(a.error, a.isNull ? nullptr : a.text.c_str(), st.context);
}

void RunDelivery(Control control, std::shared_ptr<RefState> st, std::shared_ptr<Delivery> d,
                 ZID_TokenCallback callback, Answer a) {
  try {
    std::unique_lock<std::mutex> lock(st->mu);
    st->cv.wait_for(lock, std::chrono::milliseconds(a.delayMs), [&] { return st->released; });
    if (!st->released) {
      // A release from now on waits for this thread, so nothing is delivered after it returns.
      lock.unlock();
      Deliver(control, *st, callback, a);
    }
  } catch (...) {
  }
  d->finished = true;
}

const char* SecretState(bool controlRead, const Control& c, const char* secret) {
  if (secret == nullptr) return "none";
  if (!controlRead || !c.hasClientSecret) return "unchecked";
  return c.clientSecret == secret ? "matches" : "differs";
}

int FetchToken(const char* entry, ZID_Ref ref, const char* clientId, const char* clientSecret,
               const char* userId, const char* reserved, const char* scope,
               ZID_TokenCallback callback) {
  Control control;
  std::string problem;
  const bool controlRead = LoadControl(control, problem);
  const Control* logControl = controlRead ? &control : nullptr;
  const char* secretState = SecretState(controlRead, control, clientSecret);
  LogLine line(entry);
  line.Number("ref", static_cast<long long>(ref))
      .Text("clientId", clientId)
      .Word("clientSecret", secretState)
      .Text("userId", userId)
      .Number("reservedLength", reserved ? static_cast<long long>(strlen(reserved)) : -1)
      .Text("scope", scope)
      .Word("callback", callback ? "set" : "null");

  auto finish = [&](int result) {
    line.Number("result", result);
    if (!problem.empty()) line.Text("problem", problem);
    WriteCallLog(logControl, line);
    return result;
  };

  if (!clientId || !clientSecret || !userId || !reserved || !scope || !callback) {
    return finish(ZID_E_INVALID_ARGUMENT);
  }
  std::shared_ptr<RefState> st = FindRef(ref);
  if (!st) return finish(ZID_E_UNKNOWN_REF);
  if (!controlRead) return finish(ZID_E_CONTROL);
  if (control.tokenMode == TokenMode::Refuse) return finish(control.refuseStatus);

  Answer a{entry, control.error, control.answerNull, control.answer, control.delayMs};
  if (strcmp(secretState, "differs") == 0) {
    a.error = ZID_E_CLIENT_REJECTED;
    a.isNull = false;
    a.text.clear();
  }
  switch (control.tokenMode) {
    case TokenMode::Never:
      line.Word("delivery", "never");
      return finish(ZID_OK);
    case TokenMode::Sync:
      line.Word("delivery", "sync");
      finish(ZID_OK);
      Deliver(control, *st, callback, a);
      return ZID_OK;
    default:
      break;
  }

  std::lock_guard<std::mutex> lock(st->mu);
  if (st->released) return finish(ZID_E_UNKNOWN_REF);
  // Threads of answers already delivered are joined here, so they do not pile up.
  auto& ds = st->deliveries;
  for (auto it = ds.begin(); it != ds.end();) {
    if ((*it)->finished) {
      (*it)->thread.join();
      it = ds.erase(it);
    } else {
      ++it;
    }
  }
  auto d = std::make_shared<Delivery>();
  try {
    // The new thread needs st->mu before it can answer, so this call's line is written first.
    d->thread = std::thread(RunDelivery, control, st, d, callback, a);
  } catch (...) {
    return finish(ZID_E_INTERNAL);
  }
  ds.push_back(d);
  line.Word("delivery", "async").Number("delayMs", control.delayMs);
  return finish(ZID_OK);
}

// Common part of the two calls that hand an accounts text out.
template <typename MakeText>
int FetchText(const char* entry, ZID_Ref ref, const char* clientId, const char** out,
              MakeText makeText) {
  Control control;
  std::string problem;
  const bool controlRead = LoadControl(control, problem);
  LogLine line(entry);
  line.Number("ref", static_cast<long long>(ref)).Text("clientId", clientId);
  auto finish = [&](int result) {
    line.Number("result", result);
    if (!problem.empty()) line.Text("problem", problem);
    WriteCallLog(controlRead ? &control : nullptr, line);
    return result;
  };

  if (!clientId || !out) return finish(ZID_E_INVALID_ARGUMENT);
  if (!FindRef(ref)) return finish(ZID_E_UNKNOWN_REF);
  if (!controlRead) return finish(ZID_E_CONTROL);
  if (control.accountsStatus != 0) return finish(control.accountsStatus);
  if (control.accountsNull) {
    *out = nullptr;
    line.Number("textLength", -1);
    return finish(ZID_OK);
  }
  std::string text;
  const int made = makeText(control, text);
  if (made != ZID_OK) return finish(made);
  const char* p = HandOut(ref, text);
  if (p == nullptr) return finish(ZID_E_UNKNOWN_REF);
  *out = p;
  line.Number("textLength", static_cast<long long>(text.size()));
  return finish(ZID_OK);
}

void ReleaseAll() {
  std::vector<std::shared_ptr<RefState>> all;
  {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mu);
    for (auto& kv : reg.refs) all.push_back(kv.second);
    reg.refs.clear();
    reg.texts.clear();
  }
  for (const std::shared_ptr<RefState>& st : all) StopDeliveries(*st);
  JoinOrphans(false);
  // The registry's storage goes with the module: leave nothing of it on the heap.
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  if (reg.orphans.empty()) std::vector<std::shared_ptr<Delivery>>().swap(reg.orphans);
}

// Unloading the module with answers pending would run unmapped code; stop them first.
__attribute__((destructor)) void OnUnload() {
  try {
    ReleaseAll();
  } catch (...) {
  }
}

}  // namespace
}  // namespace zidlib

using namespace zidlib;

ZID_Ref ZID_createRef(void* context, bool defaultEnvironment) {
  try {
    Control control;
    std::string problem;
    const bool controlRead = LoadControl(control, problem);
    LogLine line("ZID_createRef");
    line.Pointer("context", context).Word("defaultEnvironment", defaultEnvironment ? "true" : "false");
    ZID_Ref ref = 0;
    if (!(controlRead && control.refuseRef)) {
      auto st = std::make_shared<RefState>();
      st->context = context;
      Registry& reg = Reg();
      std::lock_guard<std::mutex> lock(reg.mu);
      ref = reg.next++;
      st->id = ref;
      reg.refs[ref] = st;
    }
    line.Number("result", static_cast<long long>(ref));
    WriteCallLog(controlRead ? &control : nullptr, line);
    return ref;
  } catch (...) {
    return 0;
  }
}

void ZID_releaseRef(ZID_Ref* ref) {
  try {
    Control control;
    std::string problem;
    const bool controlRead = LoadControl(control, problem);
    LogLine line("ZID_releaseRef");
    if (ref == nullptr) {
      line.Word("ref", "null");
    } else {
      const ZID_Ref id = *ref;
      *ref = 0;
      line.Number("ref", static_cast<long long>(id));
      std::shared_ptr<RefState> st = TakeRef(id);
      JoinOrphans(true);
      if (st) {
        line.Number("unfinished", StopDeliveries(*st));
      } else {
        line.Word("known", "false");
      }
    }
    WriteCallLog(controlRead ? &control : nullptr, line);
  } catch (...) {
  }
}

int ZID_fetchAccessToken(ZID_Ref ref, const char* clientId, const char* clientSecret,
                         const char* userId, const char* reserved, const char* scope,
                         ZID_TokenCallback callback) {
  try {
    return FetchToken("ZID_fetchAccessToken", ref, clientId, clientSecret, userId, reserved,
                      scope, callback);
  } catch (...) {
    return ZID_E_INTERNAL;
  }
}

int ZID_fetchContinueToken(ZID_Ref ref, const char* clientId, const char* clientSecret,
                           const char* userId, const char* reserved, const char* scope,
                           ZID_TokenCallback callback) {
  try {
    return FetchToken("ZID_fetchContinueToken", ref, clientId, clientSecret, userId, reserved,
                      scope, callback);
  } catch (...) {
    return ZID_E_INTERNAL;
  }
}

int ZID_fetchAccounts(ZID_Ref ref, const char* clientId, const char** accounts) {
  try {
    return FetchText("ZID_fetchAccounts", ref, clientId, accounts,
                     [](const Control& c, std::string& text) {
                       text = c.hasAccountsXml ? c.accountsXml : AccountsXml(c.accounts);
                       return static_cast<int>(ZID_OK);
                     });
  } catch (...) {
    return ZID_E_INTERNAL;
  }
}

int ZID_fetchDefaultUserInfoForClientId(ZID_Ref ref, const char* clientId,
                                        const char** userInfo) {
  try {
    return FetchText("ZID_fetchDefaultUserInfoForClientId", ref, clientId, userInfo,
                     [](const Control& c, std::string& text) {
                       if (c.accounts.empty()) return static_cast<int>(ZID_E_NO_ACCOUNT);
                       text = UserDataXml(c.accounts.front());
                       return static_cast<int>(ZID_OK);
                     });
  } catch (...) {
    return ZID_E_INTERNAL;
  }
}

void ZID_releaseData(const char* data) {
  try {
    Control control;
    std::string problem;
    const bool controlRead = LoadControl(control, problem);
    bool known = false;
    {
      Registry& reg = Reg();
      std::lock_guard<std::mutex> lock(reg.mu);
      known = data != nullptr && reg.texts.erase(data) > 0;
    }
    LogLine line("ZID_releaseData");
    line.Word("data", data ? "set" : "null").Word("known", known ? "true" : "false");
    WriteCallLog(controlRead ? &control : nullptr, line);
  } catch (...) {
  }
}
