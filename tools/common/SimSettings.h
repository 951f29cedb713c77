// Settings of a simulator: a "key=value" file overlaid by "--key=value" command-line options.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace pelkor_sim {

class Settings {
 public:
  // Lines "key=value"; blank lines and lines starting with '#' are skipped; blanks around the
  // key and the value are dropped. False with a reason when the file cannot be read or a line
  // has no '='.
  bool LoadFile(const std::string& path, std::string* error);

  // "--key=value", "--key value", and "--flag" for the names in `flags` (value "true").
  // A bare word is refused. Later values replace earlier ones.
  bool ParseArgs(const std::vector<std::string>& args, const std::set<std::string>& flags,
                 std::string* error);

  void Set(const std::string& key, const std::string& value) { values_[key] = value; }
  bool Has(const std::string& key) const { return values_.count(key) != 0; }
  std::string Get(const std::string& key, const std::string& fallback = "") const;
  int GetInt(const std::string& key, int fallback) const;
  bool GetBool(const std::string& key, bool fallback) const;
  // A comma-separated value, empty items dropped.
  std::vector<std::string> GetList(const std::string& key) const;

 private:
  std::map<std::string, std::string> values_;
};

// Reads the settings a simulator starts with: the file named by "--config", else by the
// environment variable `envName`, else "$MORVIX_DIR/<fileName>" when it exists (a program
// launched through the application table gets no arguments of ours, but it inherits the
// machine's rendezvous folder); then the command-line options on top.
bool LoadSettings(int argc, char** argv, const std::string& envName, const std::string& fileName,
                  const std::set<std::string>& flags, Settings* settings, std::string* error);

}  // namespace pelkor_sim
