// A manager with a real database in a temporary preferences folder, its own home, registry
// and cloud folder, and no peers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Pelkor_Manager.h"
#include "TestSupport.h"

namespace pelkor_test {

class ManagerFixture : public ::testing::Test {
 protected:
  TempDir root_;
  ScopedEnv home_{"USERPROFILE", root_ / "home"};
  ScopedEnv registry_{"PELKOR_REGISTRY_ROOT", root_ / "registry"};
  ScopedEnv tmp_{"TMPDIR", root_.path()};
  std::string prefs_ = root_ / "prefs";
  std::string job_ = root_ / "job";
  std::string cloud_ = root_ / "job" + "\\AppSettings";
  varen_pelkor::Pelkor_Manager manager_;

  void SetUp() override {
    ASSERT_LE(0, manager_.InitStandalone("CVTX", "19.0", "User@Example", prefs_, true));
    manager_.SetDrumeFolder(job_);
    manager_.SetCloudFolderPath(cloud_);
  }

  varen_pelkor::Pelkor_Store* Open(const std::string& appId, const std::string& version,
                                   const std::string& store, bool mapped = false) {
    varen_pelkor::Pelkor_Store* handle = nullptr;
    EXPECT_EQ(0, manager_.OpenStore(appId, version, store, mapped, &handle));
    return handle;
  }

  // A local file with content, in POSIX form.
  std::string MakeLocal(const std::string& name, const std::string& content = "x") {
    std::string path = root_ / ("local/" + name);
    WriteFile(path, content);
    return path;
  }
};

}  // namespace pelkor_test
