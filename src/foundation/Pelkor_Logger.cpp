#include "Pelkor_Logger.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <glog/logging.h>

#include "PelkorFileUtils.h"
#include "PelkorHelper.h"
#include "pelkor_os/Os.h"

namespace varen_pelkor {

namespace {

// The process-wide logger. Front ends hold the shared side while they write; publishing and
// unpublishing hold the exclusive side, so no line goes through a logger being deleted.
// Creation and deletion are further serialised among themselves, because glog may be
// initialised only once at a time per process.
Pelkor_Logger* g_logger = nullptr;

boost::shared_mutex& InstanceMutex() {
  static boost::shared_mutex m;
  return m;
}

// Taken briefly before the shared side and held by a deleter while it waits for the exclusive
// side: busy writers then cannot keep a deletion waiting for ever.
boost::mutex& GateMutex() {
  static boost::mutex m;
  return m;
}

boost::mutex& LifecycleMutex() {
  static boost::mutex m;
  return m;
}

// Whether this process's glog was initialised by a logger of ours (and so is ours to shut down).
bool g_glogOwned = false;

const char* LevelTag(int level) {
  switch (level) {
    case Pelkor_LogLevel_Error:
      return "[Error] ";
    case Pelkor_LogLevel_Warning:
      return "[Warning] ";
    default:
      return "[Info] ";
  }
}

int VLog(int level, const char* file, const char* function, int line, const char* format,
         va_list args) __attribute__((format(printf, 5, 0)));

int VLog(int level, const char* file, const char* function, int line, const char* format,
         va_list args) {
  boost::shared_lock<boost::shared_mutex> lock(InstanceMutex(), boost::defer_lock);
  {
    boost::lock_guard<boost::mutex> gate(GateMutex());
    lock.lock();
  }
  if (g_logger == nullptr || !g_logger->IsReady()) {
    return 0;
  }
  g_logger->Write(level, file, function, line, format, args);
  return 0;
}

const size_t kLogBufferSize = 1024;
const long kMaxLogFileAgeHours = 168;

}  // namespace

Pelkor_Logger::Pelkor_Logger() = default;

Pelkor_Logger::~Pelkor_Logger() {
  if (m_ready) {
    try {
      if (g_glogOwned) {
        google::ShutdownGoogleLogging();
        g_glogOwned = false;
      }
    } catch (...) {
    }
    m_ready = false;
  }
}

int Pelkor_Logger::LogError(const char* file, const char* function, int line, const char* format,
                            ...) {
  va_list args;
  va_start(args, format);
  VLog(Pelkor_LogLevel_Error, file, function, line, format, args);
  va_end(args);
  return 0;
}

int Pelkor_Logger::LogWarning(const char* file, const char* function, int line,
                              const char* format, ...) {
  va_list args;
  va_start(args, format);
  VLog(Pelkor_LogLevel_Warning, file, function, line, format, args);
  va_end(args);
  return 0;
}

int Pelkor_Logger::LogInfo(const char* file, const char* function, int line, const char* format,
                           ...) {
  va_list args;
  va_start(args, format);
  VLog(Pelkor_LogLevel_Info, file, function, line, format, args);
  va_end(args);
  return 0;
}

int Pelkor_Logger::FormatLogText(char* buffer, const char* format, va_list args) {
  int n = std::vsnprintf(buffer, kLogBufferSize, format, args);
  if (n < 0 || static_cast<size_t>(n) > kLogBufferSize - 1) {
    return -1;
  }
  return n;
}

void Pelkor_Logger::Write(int level, const char* file, const char* function, int line,
                          const char* format, va_list args) {
  if (level <= 0 || level > m_level || !m_ready || file == nullptr || function == nullptr ||
      format == nullptr) {
    return;
  }
  try {
    // Nothing here may log: this runs under the instance lock's shared side.
    std::u16string wideFile;
    varen_os::Utf8ToUtf16(file, wideFile, kLogBufferSize - 1);
    if (wideFile.empty()) {
      return;
    }
    std::vector<char> buffer(kLogBufferSize);
    if (FormatLogText(buffer.data(), format, args) <= 0) {
      return;
    }
    std::string fileText(file);
    size_t slash = fileText.find_last_of("/\\");
    std::string fileName = slash == std::string::npos ? fileText : fileText.substr(slash + 1);

    std::string functionName(function);
    size_t colons = functionName.rfind("::");
    if (colons != std::string::npos && colons + 2 < functionName.size()) {
      functionName = functionName.substr(colons + 2);
    }

    char prefix[kLogBufferSize];
    std::snprintf(prefix, sizeof(prefix), "[%s:%s:%d] ", fileName.c_str(), functionName.c_str(),
                  line);

    boost::lock_guard<boost::mutex> lock(m_mutex);
    switch (level) {
      case Pelkor_LogLevel_Error:
        LOG(ERROR) << prefix << LevelTag(level) << buffer.data();
        google::FlushLogFiles(google::GLOG_ERROR);
        break;
      case Pelkor_LogLevel_Warning:
        LOG(WARNING) << prefix << LevelTag(level) << buffer.data();
        google::FlushLogFiles(google::GLOG_WARNING);
        break;
      default:
        LOG(INFO) << prefix << LevelTag(level) << buffer.data();
        google::FlushLogFiles(google::GLOG_INFO);
        break;
    }
  } catch (...) {
  }
}

void Pelkor_Logger::ReadLogLevel() {
  m_level = Pelkor_LogLevel_Error;
  int value = 0;
  ReadRegistryInt(kRegistryKey, "LogLevel", value);
  if (value == Pelkor_LogLevel_Warning || value == Pelkor_LogLevel_Info) {
    m_level = value;
  }
}

bool Pelkor_Logger::CreateLogFolder() {
  std::string temp = varen_os::TempFolder();
  if (temp.empty() || temp.size() > 260) {
    return false;
  }
  if (!temp.empty() && temp.back() == '\\') {
    temp += "Pelkor\\";
  } else {
    temp += "\\Pelkor\\";
  }
  m_logFolder = temp;
  if (!Pelkor_FileUtility::Exists(m_logFolder)) {
    Pelkor_FileUtility::MakeDirectory(m_logFolder);
  }
  // The temporary folder is shared by every user of the machine: write only into a folder that
  // is ours, is no link, and that nobody else can enter.
  std::u16string wide;
  if (!Pelkor_FileUtility::Utf8ToWide(m_logFolder, wide)) {
    return false;
  }
  varen_os::OwnerInfo info = varen_os::GetOwnerInfo(wide);
  if (!info.exists) {
    return true;  // not creatable: glog fails to open its file on its own terms
  }
  if (info.isLink || !info.isDirectory || info.uid != varen_os::CurrentUid()) {
    return false;
  }
  if ((info.mode & 077) != 0 && varen_os::ChangeMode(wide, 0700) != 0) {
    return false;
  }
  return true;
}

void Pelkor_Logger::Init(const std::string& appId, const std::string& appVersion) {
  try {
    ReadLogLevel();
    if (m_level == 0 || !CreateLogFolder() || appId.empty() || appVersion.empty()) {
      return;
    }
    m_logFileName = "Pelkor-1.0-" + appId + "-" + appVersion;

    FLAGS_logbufsecs = 0;
    FLAGS_max_log_size = 10;
    FLAGS_logtostderr = false;
    FLAGS_alsologtostderr = false;
    FLAGS_stderrthreshold = 4;
    FLAGS_stop_logging_if_full_disk = true;
    FLAGS_logfile_mode = 0600;

    if (!google::IsGoogleLoggingInitialized()) {
      google::InitGoogleLogging("");
      g_glogOwned = true;
    }
    // glog puts its stamp after the base name and the extension after the stamp; naming the
    // base "<name>.log." with no extension gives "<name>.log.<date>-<time>.<pid>".
    google::SetLogDestination(
        google::GLOG_INFO, varen_os::ToNative(m_logFolder + m_logFileName + ".log.").c_str());
    // The information file receives every line; the other severities write no files of
    // their own (glog's defaults would land in the temp folder and never be cleaned up).
    google::SetLogDestination(google::GLOG_WARNING, "");
    google::SetLogDestination(google::GLOG_ERROR, "");
    google::SetLogDestination(google::GLOG_FATAL, "");
    google::SetLogFilenameExtension("");
    m_ready = true;
  } catch (...) {
  }
}

void Pelkor_Logger::DeleteOldLogFiles() {
  std::vector<std::string> entries;
  if (Pelkor_FileUtility::GetFileList(m_logFolder, entries, false) != 0) {
    return;
  }
  for (auto it = entries.begin(); it != entries.end();) {
    try {
      std::string now = Pelkor_FileUtility::GetCurrentDate();
      std::string modified;
      if (Pelkor_FileUtility::Exists(*it)) {
        if (Pelkor_FileUtility::IsDirectory(*it)) {
          Pelkor_FileUtility::GetFolderLastModifiedDate(*it, modified);
        } else {
          Pelkor_FileUtility::GetFileLastModifiedDate(*it, modified);
        }
      }
      boost::posix_time::ptime nowTime = boost::posix_time::time_from_string(now);
      boost::posix_time::ptime modifiedTime = boost::posix_time::time_from_string(modified);
      if (nowTime - modifiedTime > boost::posix_time::hours(kMaxLogFileAgeHours)) {
        Pelkor_FileUtility::Delete(*it);
        it = entries.erase(it);
        continue;
      }
    } catch (...) {
    }
    ++it;
  }
}

void Pelkor_Logger::CreateInstance(const std::string& appId, const std::string& appVersion) {
  boost::lock_guard<boost::mutex> lifecycle(LifecycleMutex());
  {
    boost::shared_lock<boost::shared_mutex> lock(InstanceMutex());
    if (g_logger != nullptr) {
      return;
    }
  }
  Pelkor_Logger* logger = new Pelkor_Logger();
  logger->Init(appId, appVersion);
  boost::lock_guard<boost::mutex> gate(GateMutex());
  boost::unique_lock<boost::shared_mutex> lock(InstanceMutex());
  g_logger = logger;
}

void Pelkor_Logger::DestroyInstance() {
  boost::lock_guard<boost::mutex> lifecycle(LifecycleMutex());
  {
    // Still published: the clean-up's own lines are written.
    boost::shared_lock<boost::shared_mutex> lock(InstanceMutex());
    if (g_logger == nullptr) {
      return;
    }
    if (g_logger->IsReady()) {
      g_logger->DeleteOldLogFiles();
    }
  }
  Pelkor_Logger* logger = nullptr;
  {
    boost::lock_guard<boost::mutex> gate(GateMutex());
    boost::unique_lock<boost::shared_mutex> lock(InstanceMutex());
    logger = g_logger;
    g_logger = nullptr;
  }
  delete logger;
}

bool Pelkor_Logger::HasInstance() {
  boost::shared_lock<boost::shared_mutex> lock(InstanceMutex());
  return g_logger != nullptr;
}

}  // namespace varen_pelkor
