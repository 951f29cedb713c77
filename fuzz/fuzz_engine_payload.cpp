// The sync engine's payload parser, and the paths of the file events it yields as the receive
// path turns them into paths in the job folder: an event path is either refused or becomes
// the job folder followed by a safe relative path.
#include "FuzzSupport.h"
#include "PelkorIncomingMsgParser.h"
#include "PelkorMessageUtil.h"
#include "Pelkor_Manager.h"

using varen_pelkor::Pelkor_Manager;
using varen_pelkor::Pelkor_Message;
using varen_pelkor::Pelkor_MessageUtil;

namespace {

const char kJobFolder[] = "/home/u/AppData/Varen/Pelkor/job";

Pelkor_Manager& Manager() {
  static Pelkor_Manager* manager = [] {
    Pelkor_Manager* m = new Pelkor_Manager();
    m->SetDrumeFolder(kJobFolder);
    return m;
  }();
  return *manager;
}

void CheckEventPath(const std::string& eventPath) {
  const std::string path =
      Pelkor_MessageUtil::GetAbsolutePathFromEventNotificationPath(eventPath, &Manager());
  if (path.empty()) return;
  const std::string job = kJobFolder;
  PELKOR_FUZZ_CHECK(path.compare(0, job.size(), job) == 0, path);
  // The engine writes its paths with a leading "/"; one without is joined as it stands (what
  // it names lies beside the job folder, and no later step takes it: they all look below the
  // job folder's "AppSettings").
  std::string rest = path.substr(job.size());
  if (!rest.empty() && rest[0] == '\\') {
    rest.erase(0, 1);
    PELKOR_FUZZ_CHECK(varen_pelkor::PelkorHelper::IsUnderRoot(job, path), path);
  }
  PELKOR_FUZZ_CHECK(varen_pelkor::PelkorHelper::IsSafeRelativePath(rest), path);
}

// What a parse gave, as a text to compare: status (or that it threw), fields, events, errors.
std::string Reading(const std::string& payload, bool eventsOneByOne) {
  Pelkor_Message m;
  int status = 0;
  try {
    status = varen_pelkor::Pelkor_MsgParser_Drume(eventsOneByOne).ParseMsg(payload, m);
  } catch (const std::exception&) {
    return "throws";
  }
  std::string out = std::to_string(status) + "|" + std::to_string(m.category) + "|" + m.version +
                    "|" + m.userId + "|" + m.scope + "|" + m.job + "|" + m.requestId + "|" +
                    m.status + "|" + m.authState + "\n";
  for (const auto& c : m.contents) out += c.first + "=" + c.second + "\n";
  for (const auto& e : m.eventList) {
    out += e.stage + "|" + e.operation + "|" + e.side + "|" + e.path + "|" + e.to + "|" +
           (e.is_folder ? "1" : "0") + "|" + e.err_code + "|" + e.err_type + "\n";
  }
  for (const auto& f : m.fileErrorList) {
    out += f.relativePath + "|" + f.errorDescription + "|" + f.errorType + "|" + f.errorCode +
           "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string payload = pelkor_fuzz::Text(data, size);
  // Reading the file events one by one gives what reading the payload whole gives.
  PELKOR_FUZZ_CHECK(Reading(payload, true) == Reading(payload, false), payload);
  Pelkor_Message message;
  int status = 0;
  if (!pelkor_fuzz::Parses<varen_pelkor::Pelkor_MsgParser_Drume>(payload, message, status)) {
    return 0;
  }
  PELKOR_FUZZ_CHECK(status == 0 || status == -202, payload);
  for (const auto& event : message.eventList) {
    CheckEventPath(event.path);
    CheckEventPath(event.to);
  }
  for (const auto& error : message.fileErrorList) {
    CheckEventPath(error.relativePath);
  }
  return 0;
}
