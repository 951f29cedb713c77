// The current user's registry as a folder of key files: "<key path>.reg", one value a line,
// "Name=sz:TEXT" or "Name=dword:NUMBER".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/exception.hpp>

#include "OsInternal.h"
#include "pelkor_os/Os.h"

namespace varen_os {

namespace {

// The key file of a subkey, or empty when the subkey is not a plain key path.
std::string KeyFile(const std::string& subkey) {
  std::string relative;
  size_t pos = 0;
  // The bound is inclusive so that the last part is handled too; pos then becomes size + 1 and
  // ends the loop. Empty parts are dropped: "\A\\B/" gives "A/B", and so the file "A/B.reg" under
  // the root.
  while (pos <= subkey.size()) {
    size_t next = subkey.find_first_of("\\/", pos);
    if (next == std::string::npos) next = subkey.size();
    std::string part = subkey.substr(pos, next - pos);
    // One such part rejects the whole subkey, so ".." cannot lead out of the registry folder.
    if (part == "." || part == "..") return std::string();
    if (!part.empty()) {
      if (!relative.empty()) relative += '/';
      relative += part;
    }
    pos = next + 1;
  }
  std::string root = RegistryRoot();
  if (relative.empty() || root.empty()) return std::string();
  return root + "/" + relative + ".reg";
}

// Accepts decimal or 0x-prefixed digits and always yields decimal text: "0x1F" is 1 * 16 + 15, so
// "31". On failure decimal is left untouched.
bool ParseDword(const std::string& text, std::string& decimal) {
  if (text.empty()) return false;
  // A bare "0x" is too short to count as hexadecimal and then fails on the "x".
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  unsigned long long value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    value = value * (hex ? 16 : 10) + static_cast<unsigned>(d);
    // Tested after each digit, so the value stays within 32 bits before the next multiplication
    // and the 64-bit product cannot overflow, however long the text is.
    if (value > 0xFFFFFFFFull) return false;
  }
  decimal = std::to_string(value);
  return true;
}

// One value line; false for any other line.
bool ParseLine(std::string line, std::string& name, RegValue& value) {
  // The files are read in binary mode, so a CR before the line feed is still here.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // The first "=" splits the line: data may hold further ones, a name cannot, which is why
  // RegWriteValue refuses such names.
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  name = line.substr(0, eq);
  std::string rest = line.substr(eq + 1);
  if (rest.compare(0, 3, "sz:") == 0) {
    value.type = RegType::Sz;
    value.data = rest.substr(3);
    return true;
  }
  if (rest.compare(0, 6, "dword:") == 0 && ParseDword(rest.substr(6), value.data)) {
    value.type = RegType::Dword;
    return true;
  }
  return false;
}

std::string FormatLine(const std::string& name, RegType type, const std::string& data) {
  return name + (type == RegType::Sz ? "=sz:" : "=dword:") + data;
}

// A break inside a name or text would turn one value into two lines.
bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

}  // namespace

bool RegKey::Query(const std::string& name, RegValue& out) const {
  // Value names ignore letter case; a later line replaces an earlier one.
  for (auto it = values_.rbegin(); it != values_.rend(); ++it) {
    if (detail::EqualsNoCase(it->first, name)) {
      out = it->second;
      return true;
    }
  }
  return false;
}

std::string RegistryRoot() {
  std::string root;
  // The environment variable wins when it is set and not empty. With no home folder either, the
  // root is empty, KeyFile returns nothing, and opening or writing a key gives EINVAL.
  if (GetEnv("PELKOR_REGISTRY_ROOT", root) && !root.empty()) return root;
  std::string home = ProfileFolderFromSystem();
  return home.empty() ? std::string() : home + "/.config/pelkor/registry";
}

int RegOpenKeyRead(const std::string& subkey, RegKey& key) {
  // Reset first, so a failed open leaves the key closed and empty instead of holding an earlier
  // key's values.
  key.open_ = false;
  key.values_.clear();
  std::string file = KeyFile(subkey);
  if (file.empty()) return EINVAL;
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return ENOENT;
  std::ifstream in(file, std::ios::binary);
  if (!in) return errno != 0 ? errno : EIO;
  std::string line;
  while (std::getline(in, line)) {
    std::string name;
    RegValue value;
    // Lines that do not parse are skipped; they do not fail the open.
    if (ParseLine(line, name, value)) key.values_.emplace_back(name, value);
  }
  key.open_ = true;
  return 0;
}

int RegWriteValue(const std::string& subkey, const std::string& name, RegType type,
                  const std::string& data) {
  std::string file = KeyFile(subkey);
  if (file.empty() || type == RegType::None || name.find('=') != std::string::npos ||
      HasLineBreak(name) || HasLineBreak(data)) {
    return EINVAL;
  }
  std::string stored = data;
  // A dword is stored in its decimal form: "0x10" is written as 16.
  if (type == RegType::Dword && !ParseDword(data, stored)) return EINVAL;

  std::u16string folder;
  if (!Utf8ToUtf16(file.substr(0, file.rfind('/')), folder)) return EINVAL;
  try {
    bool created = false;
    CreateDirectories(folder, created);
  } catch (const boost::filesystem::filesystem_error& e) {
    return e.code().value();
  }

  std::ostringstream text;
  bool replaced = false;
  {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    // A key file that cannot be opened gives no lines, so the new file then holds just the new
    // value.
    while (in && std::getline(in, line)) {
      std::string lineName;
      RegValue ignored;
      // The first line with this name takes the new value and later ones are dropped, because
      // Query lets the last line win and an old duplicate would hide the new value. Lines that are
      // not values are copied through.
      if (ParseLine(line, lineName, ignored) && detail::EqualsNoCase(lineName, name)) {
        if (replaced) continue;
        line = FormatLine(name, type, stored);
        replaced = true;
      }
      text << line << '\n';
    }
  }
  if (!replaced) text << FormatLine(name, type, stored) << '\n';

  // Written whole under a temporary name, then renamed: readers never see half a key.
  std::string temp = file + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text.str();
    // Flushed before the test, so that a write error still sitting in the buffer shows up in the
    // stream's state.
    out.flush();
    if (!out) {
      ::unlink(temp.c_str());
      return EIO;
    }
  }
  // The temporary lies in the key file's own folder, so the rename stays within one folder.
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return err;
  }
  return 0;
}

}  // namespace varen_os
