// The process-wide logger over glog, its three front ends and the log-file set-up.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>

#include <boost/thread/mutex.hpp>

namespace varen_pelkor {

enum Pelkor_LogLevel {
  Pelkor_LogLevel_Error = 2,
  Pelkor_LogLevel_Warning = 3,
  Pelkor_LogLevel_Info = 4,
};

class Pelkor_Logger {
 public:
  Pelkor_Logger();
  virtual ~Pelkor_Logger();
  Pelkor_Logger(const Pelkor_Logger&) = delete;
  Pelkor_Logger& operator=(const Pelkor_Logger&) = delete;

  // Set-up: level from the registry, log folder, file names, glog flags. Never throws.
  void Init(const std::string& appId, const std::string& appVersion);
  void ReadLogLevel();
  bool CreateLogFolder();
  // Removes entries of the log folder older than 168 hours.
  void DeleteOldLogFiles();

  // Front ends: write at level 2, 3 and 4 through the process-wide logger; 0 always.
  static int LogError(const char* file, const char* function, int line, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  static int LogWarning(const char* file, const char* function, int line, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  static int LogInfo(const char* file, const char* function, int line, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  void Write(int level, const char* file, const char* function, int line, const char* format,
             va_list args) __attribute__((format(printf, 6, 0)));
  // At most 1023 bytes plus the terminating zero; -1 when the text does not fit or fails.
  static int FormatLogText(char* buffer /* 1024 bytes */, const char* format, va_list args)
      __attribute__((format(printf, 2, 0)));

  // Process-wide instance. Creation, use by the front ends and deletion are serialised by
  // one process-wide lock, so two first connects never initialise glog twice and no line is
  // written through a logger being deleted.
  static void CreateInstance(const std::string& appId, const std::string& appVersion);
  // Deletes old log files (when ready), then deletes the logger; later lines are dropped
  // until CreateInstance runs again.
  static void DestroyInstance();
  static bool HasInstance();

  const std::string& LogFolder() const { return m_logFolder; }
  const std::string& LogFileName() const { return m_logFileName; }
  int Level() const { return m_level; }
  bool IsReady() const { return m_ready; }

 private:
  std::string m_logFolder;
  std::string m_logFileName;
  int m_level = 0;
  bool m_ready = false;
  boost::mutex m_mutex;
};

}  // namespace varen_pelkor

// The source file a line is attributed to. A source file whose lines belong to another name
// (one class split over several files) defines it before its first include.
#ifndef PELKOR_LOG_SOURCE
#define PELKOR_LOG_SOURCE __FILE__
#endif

// Call-site helpers: source file, function and line of the caller.
#define PELKOR_LOG_ERROR(...) \
  ::varen_pelkor::Pelkor_Logger::LogError(PELKOR_LOG_SOURCE, __FUNCTION__, __LINE__, __VA_ARGS__)
#define PELKOR_LOG_WARNING(...)                                                              \
  ::varen_pelkor::Pelkor_Logger::LogWarning(PELKOR_LOG_SOURCE, __FUNCTION__, __LINE__, \
                                            __VA_ARGS__)
#define PELKOR_LOG_INFO(...) \
  ::varen_pelkor::Pelkor_Logger::LogInfo(PELKOR_LOG_SOURCE, __FUNCTION__, __LINE__, __VA_ARGS__)

// Inside a lambda __FUNCTION__ names the call operator: these take the enclosing function's
// name, kept before the lambda.
#define PELKOR_LOG_ERROR_IN(function, ...) \
  ::varen_pelkor::Pelkor_Logger::LogError(PELKOR_LOG_SOURCE, function, __LINE__, __VA_ARGS__)
#define PELKOR_LOG_WARNING_IN(function, ...) \
  ::varen_pelkor::Pelkor_Logger::LogWarning(PELKOR_LOG_SOURCE, function, __LINE__, __VA_ARGS__)
#define PELKOR_LOG_INFO_IN(function, ...) \
  ::varen_pelkor::Pelkor_Logger::LogInfo(PELKOR_LOG_SOURCE, function, __LINE__, __VA_ARGS__)
