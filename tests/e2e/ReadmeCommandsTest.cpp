// The README's commands run as they stand: the block of its "Simulated peers" section is taken
// from the file and run by the shell from a tree whose build folder is this build, and does
// what the README says it does.
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace e2e_test {
namespace {

// The indented command lines of a section, without their indentation.
std::string CommandsOfSection(const std::string& readme, const std::string& heading) {
  std::ifstream in(readme);
  std::string line, commands;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (line.compare(0, 3, "## ") == 0) {
      if (inSection) break;
      inSection = line == "## " + heading;
      continue;
    }
    if (inSection && line.compare(0, 4, "    ") == 0) commands += line.substr(4) + "\n";
  }
  return commands;
}

TEST(ReadmeCommandsTest, TheSimulatedPeersCommandsUploadAFileThroughTheSimulators) {
  const std::string commands =
      CommandsOfSection(std::string(PELKOR_SOURCE_DIR) + "/README.md", "Simulated peers");
  ASSERT_NE(std::string::npos, commands.find("pelkor_host")) << commands;
  const char* bin = getenv("PELKOR_TEST_BIN_DIR");
  ASSERT_TRUE(bin != nullptr && *bin != '\0') << "ctest sets PELKOR_TEST_BIN_DIR";

  // The top of a tree whose build folder is this build; scratch folders go below it.
  pelkor_test::TempDir tree;
  ASSERT_EQ(0, symlink(bin, (tree / "build").c_str()));
  // Should a command fail, the simulators started in the background end with the shell.
  pelkor_test::WriteFile(tree / "commands.sh",
                         "set -euo pipefail\ntrap 'kill $(jobs -p) 2>/dev/null || true' EXIT\n" +
                             commands);
  const std::string errors = tree / "stderr";
  const std::string shell = "cd '" + tree.path() + "' && TMPDIR='" + tree.path() +
                            "' bash commands.sh 2>'" + errors + "'";
  std::string output;
  FILE* out = popen(shell.c_str(), "r");
  ASSERT_NE(nullptr, out);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) output.append(buffer, n);
  const int status = pclose(out);
  const std::string report = commands + "---- stdout\n" + output + "---- stderr\n" +
                             pelkor_test::ReadFile(errors);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
  EXPECT_NE(std::string::npos, output.find("uploaded: 1\n")) << report;
  EXPECT_NE(std::string::npos, output.find("/presets/brush.txt\n")) << report;
  EXPECT_NE(std::string::npos, output.find("result: ok\n")) << report;

  // The file reached the cloud directory of the scratch folder, where the README says.
  std::string arrived;
  for (boost::filesystem::directory_iterator it(tree.path()), end; it != end; ++it) {
    const std::string candidate =
        it->path().string() + "/cloud/sync/AppSettings/CVTX/19/Presets/Presets/presets/brush.txt";
    if (boost::filesystem::exists(candidate)) arrived = candidate;
  }
  ASSERT_FALSE(arrived.empty()) << report;
  EXPECT_EQ("brush settings\n", pelkor_test::ReadFile(arrived));
}

}  // namespace
}  // namespace e2e_test
