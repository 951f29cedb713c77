// Shared test helpers: a temporary folder that is removed again, file helpers and a wait.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

namespace pelkor_test {

class TempDir {
 public:
  TempDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pelkor-test-XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = tmpl;
  }
  ~TempDir() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // A child path in POSIX form.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whether the condition came true within the time, looked at every 5 ms.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMillis) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline void WriteFile(const std::string& path, const std::string& content) {
  boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Puts the file in place in one step (written aside, then renamed over), as an application
// saving by replacement does: a folder watcher never sees it half written.
inline void PlaceFile(const std::string& path, const std::string& content) {
  namespace fs = boost::filesystem;
  fs::create_directories(fs::path(path).parent_path());
  const fs::path staged = fs::temp_directory_path() / fs::unique_path("pelkor-staged-%%%%%%%%");
  WriteFile(staged.string(), content);
  boost::system::error_code ec;
  fs::rename(staged, path, ec);
  if (ec) {
    WriteFile(path, content);
    fs::remove(staged, ec);
  }
}

#ifdef PELKOR_SOURCE_DIR
// Puts the library's installation data (its settings key, the identity client's secrets among
// them) into a registry root, as the installation does.
inline void InstallSettings(const std::string& registryRoot) {
  namespace fs = boost::filesystem;
  const std::string key = "/Software/Varen/Pelkor";
  fs::create_directories(registryRoot + key);
  fs::copy_file(std::string(PELKOR_SOURCE_DIR) + "/config/registry" + key + "/1.reg",
                registryRoot + key + "/1.reg", fs::copy_options::overwrite_existing);
}
#endif

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sets an environment variable for the life of the object, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
    const char* old = getenv(name.c_str());
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// The library's part of every log line in the log folder (what follows glog's own prefix).
inline std::vector<std::string> LogLines(const std::string& logFolder) {
  std::vector<std::string> lines;
  if (!boost::filesystem::is_directory(logFolder)) return lines;
  for (const auto& e : boost::filesystem::directory_iterator(logFolder)) {
    std::istringstream in(ReadFile(e.path().string()));
    std::string line;
    while (std::getline(in, line)) {
      size_t start = line.find("] [");
      if (start != std::string::npos) lines.push_back(line.substr(start + 2));
    }
  }
  return lines;
}

}  // namespace pelkor_test
