// What the shared library shows a host: exactly the functions of the public header and the
// three members of the manager class that are exported, and nothing that keeps it loaded
// once the host lets it go.
#include <dlfcn.h>
#include <stdio.h>

#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "LibraryTestSupport.h"
#include "pelkor/Pelkor.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace library_test {
namespace {

// The names the public header declares for export.
std::set<std::string> HeaderFunctions() {
  std::string text = pelkor_test::ReadFile(PELKOR_HEADER_FILE);
  // Preprocessor lines (the macro's own definition) declare nothing.
  text = std::regex_replace(text, std::regex("^[ \t]*#.*$", std::regex::multiline), "");
  std::set<std::string> names;
  const std::regex declaration("PELKOR_API\\s+[^;(]*?(\\w+)\\s*\\(");
  for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

// The defined dynamic symbols of a shared object, as the dynamic loader sees them.
std::set<std::string> DynamicSymbols(const std::string& file) {
  std::set<std::string> names;
  FILE* out = popen(("nm -D --defined-only -P '" + file + "'").c_str(), "r");
  if (out == nullptr) return names;
  char line[4096];
  while (fgets(line, sizeof line, out) != nullptr) {
    std::string entry(line);
    names.insert(entry.substr(0, entry.find(' ')));
  }
  pclose(out);
  return names;
}

TEST(SharedLibraryTest, TheDynamicSymbolsAreTheApiAndNothingElse) {
  // A function the reading of the header missed would show below as exported beyond the API.
  std::set<std::string> expected = HeaderFunctions();
  ASSERT_EQ(1u, expected.count("Pelkor_Connect"));
  // The manager's constructor (complete and base object forms), InitDrume and CleanUpDrume.
  for (const char* member :
       {"_ZN12varen_pelkor14Pelkor_ManagerC1Ev", "_ZN12varen_pelkor14Pelkor_ManagerC2Ev",
        "_ZN12varen_pelkor14Pelkor_Manager9InitDrumeEv",
        "_ZN12varen_pelkor14Pelkor_Manager12CleanUpDrumeEv"}) {
    expected.insert(member);
  }
  const std::set<std::string> actual = DynamicSymbols(PELKOR_LIBRARY_FILE);
  ASSERT_FALSE(actual.empty()) << "nm listed nothing for " << PELKOR_LIBRARY_FILE;
  std::string extra, missing;
  for (const std::string& s : actual) {
    if (expected.count(s) == 0) extra += " " + s;
  }
  for (const std::string& s : expected) {
    if (actual.count(s) == 0) missing += " " + s;
  }
  EXPECT_EQ("", extra) << "exported beyond the API";
  EXPECT_EQ("", missing) << "API not exported";
}

TEST(SharedLibraryTest, TheLibraryUnloadsWhenTheHostLetsItGoAfterAConnection) {
  HostMachine machine;
  pelkor_test::ScopedEnv tmp("TMPDIR", machine.Temp());
  pelkor_test::ScopedEnv registry("PELKOR_REGISTRY_ROOT", machine.Registry());
  pelkor_test::ScopedEnv rendezvous("MORVIX_DIR", machine.Rendezvous());
  pelkor_test::ScopedEnv home("USERPROFILE", machine.Home());

  void* library = dlopen(PELKOR_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, library) << dlerror();
  auto connect = reinterpret_cast<decltype(&Pelkor_Connect)>(dlsym(library, "Pelkor_Connect"));
  auto disconnect =
      reinterpret_cast<decltype(&Pelkor_Disconnect)>(dlsym(library, "Pelkor_Disconnect"));
  ASSERT_NE(nullptr, connect);
  ASSERT_NE(nullptr, disconnect);
  // A whole connection: logger, database, messaging, keep-alive thread, and down again.
  Pelkor_CallbackTable callbacks = {};
  int reserved = 0;
  Pelkor_ManagerHandle manager = nullptr;
#if defined(__SANITIZE_ADDRESS__)
  // What the library and the messaging libraries keep for the life of the process (a few
  // singletons never freed) is unreachable once they are unmapped; the leak checker would take
  // it for leaks. A connection's real leaks are caught where the library stays loaded.
  __lsan_disable();
#endif
  const int connected = connect("UNLD", "1.0", "ann", machine.Prefs().c_str(), &reserved,
                                &callbacks, &manager, false);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  ASSERT_LE(0, connected);
  ASSERT_EQ(0, disconnect(manager));
  EXPECT_FALSE(FilesIn(machine.LibraryLogs()).empty()) << "the connection wrote no log";

  ASSERT_EQ(0, dlclose(library));
  void* still = dlopen(PELKOR_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(nullptr, still) << "the library stayed loaded after its last dlclose";
  if (still != nullptr) dlclose(still);
}

}  // namespace
}  // namespace library_test
