// A machine of its own for each case: the sync service's installation folder with the
// identity module copied where the client looks for it, a control file for the module, a
// registry root, a temp folder, and short wait steps.
#pragma once

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Pelkor_Timing.h"
#include "TestSupport.h"
#include "ZIDLibClient.h"
#include "pelkor_os/Os.h"

namespace zidclient_test {

using Clock = std::chrono::steady_clock;
using varen_pelkor::ZIDLibClient;

// The secrets the installation data (config/registry) sets up.
constexpr char kInstalledSecretEnv0[] = "3d0e7c52-6b1a-4f3e-8c2d-70e5b4a19f06";
constexpr char kInstalledSecretEnv1to3[] = "5f92d1c7-04ae-4b61-9e37-2a8c6d0f1e45";

constexpr int kStepMs = 25;
constexpr int kBoundMs = kStepMs * ZIDLibClient::kFetchRounds;

inline long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A JSON string literal of text (for answers delivered verbatim).
inline std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

class ZidClientTest : public ::testing::Test {
 protected:
  pelkor_test::TempDir tmp_;
  const std::string controlPath_ = tmp_ / "control.json";
  const std::string callLogPath_ = tmp_ / "calls.log";
  const std::string moduleDir_ = tmp_ / "Program Files/Common Files/Varen/Urma/Kolix/P7/x64";
  pelkor_test::ScopedEnv control_{"ZIDLIB_CONTROL", controlPath_};
  pelkor_test::ScopedEnv registry_{"PELKOR_REGISTRY_ROOT", tmp_ / "registry"};
  pelkor_test::ScopedEnv tmpdir_{"TMPDIR", tmp_.path()};
  varen_pelkor::Pelkor_Timing timing_;
  std::string servicePath_;  // the sync service's executable, in Windows form

  void SetUp() override {
    timing_.secondStepMs = kStepMs;
    const std::string install = tmp_ / "Program Files/Varen/Kevo/bin";
    boost::filesystem::create_directories(install);
    servicePath_ = varen_os::FromNative(install + "/Kevo.exe");
    InstallModule(ZIDLIB_MODULE_FILE);
    pelkor_test::InstallSettings(tmp_ / "registry");
    WriteControl("");
  }
  void RemoveSettings() { boost::filesystem::remove_all(tmp_ / "registry"); }

  // Puts a module file where the client looks for the identity library.
  void InstallModule(const std::string& file) {
    boost::filesystem::create_directories(moduleDir_);
    boost::filesystem::copy_file(file, moduleDir_ + "/ZIDLib.dll",
                                 boost::filesystem::copy_options::overwrite_existing);
  }

  std::string LibraryPath() {
    std::string path;
    EXPECT_EQ(0, ZIDLibClient::GetCommonZIDLibPath(0, servicePath_, path));
    return path;
  }

  std::unique_ptr<ZIDLibClient> MakeClient(
      const std::string& secret = kInstalledSecretEnv0) {
    return std::unique_ptr<ZIDLibClient>(new ZIDLibClient(
        ZIDLibClient::kClientId, secret, ZIDLibClient::kScope, LibraryPath(), true, timing_));
  }

  // The control file: the call log, the secret the service expects, and the given members.
  void WriteControl(const std::string& members,
                    const std::string& secret = kInstalledSecretEnv0) {
    std::string text = "{\"call_log\": " + Quote(callLogPath_) +
                       ", \"client_secret\": " + Quote(secret);
    if (!members.empty()) text += ", " + members;
    pelkor_test::WriteFile(controlPath_, text + "}");
  }

  std::vector<std::string> CallLog() {
    std::vector<std::string> lines;
    std::istringstream in(pelkor_test::ReadFile(callLogPath_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Call-log lines that start with the entry point's name.
  size_t Calls(const std::string& entry) {
    size_t n = 0;
    for (const std::string& line : CallLog()) {
      if (line.compare(0, entry.size() + 1, entry + " ") == 0) ++n;
    }
    return n;
  }
};

}  // namespace zidclient_test
