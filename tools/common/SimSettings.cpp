#include "SimSettings.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace pelkor_sim {

namespace {

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

bool Settings::LoadFile(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read settings file " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos || eq == 0) {
      *error = path + ":" + std::to_string(number) + ": expected key=value";
      return false;
    }
    values_[Trim(t.substr(0, eq))] = Trim(t.substr(eq + 1));
  }
  return true;
}

bool Settings::ParseArgs(const std::vector<std::string>& args, const std::set<std::string>& flags,
                         std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 3 || a.compare(0, 2, "--") != 0) {
      *error = "unexpected argument: " + a;
      return false;
    }
    const size_t eq = a.find('=');
    if (eq != std::string::npos) {
      values_[a.substr(2, eq - 2)] = a.substr(eq + 1);
      continue;
    }
    const std::string key = a.substr(2);
    if (flags.count(key) != 0) {
      values_[key] = "true";
    } else if (i + 1 < args.size()) {
      values_[key] = args[++i];
    } else {
      *error = "option --" + key + " needs a value";
      return false;
    }
  }
  return true;
}

std::string Settings::Get(const std::string& key, const std::string& fallback) const {
  auto it = values_.find(key);
  return it == values_.end() ? fallback : it->second;
}

int Settings::GetInt(const std::string& key, int fallback) const {
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  char* end = nullptr;
  const long v = strtol(it->second.c_str(), &end, 10);
  if (end == it->second.c_str() || *end != '\0') return fallback;
  return static_cast<int>(v);
}

bool Settings::GetBool(const std::string& key, bool fallback) const {
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  const std::string& v = it->second;
  if (v == "true" || v == "1" || v == "yes" || v == "on") return true;
  if (v == "false" || v == "0" || v == "no" || v == "off") return false;
  return fallback;
}

std::vector<std::string> Settings::GetList(const std::string& key) const {
  std::vector<std::string> out;
  const std::string v = Get(key);
  size_t start = 0;
  while (start <= v.size()) {
    size_t comma = v.find(',', start);
    if (comma == std::string::npos) comma = v.size();
    const std::string item = Trim(v.substr(start, comma - start));
    if (!item.empty()) out.push_back(item);
    start = comma + 1;
  }
  return out;
}

bool LoadSettings(int argc, char** argv, const std::string& envName, const std::string& fileName,
                  const std::set<std::string>& flags, Settings* settings, std::string* error) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Settings cli;
  if (!cli.ParseArgs(args, flags, error)) return false;

  std::string file = cli.Get("config");
  if (file.empty()) {
    const char* env = getenv(envName.c_str());
    if (env != nullptr && *env != '\0') file = env;
  }
  if (file.empty()) {
    const char* dir = getenv("MORVIX_DIR");
    if (dir != nullptr && *dir != '\0') {
      const std::string candidate = std::string(dir) + "/" + fileName;
      if (access(candidate.c_str(), R_OK) == 0) file = candidate;
    }
  }
  if (!file.empty() && !settings->LoadFile(file, error)) return false;
  return settings->ParseArgs(args, flags, error);
}

}  // namespace pelkor_sim
