// Path forms and UTF-8 / UTF-16 conversion.
#include "pelkor_os/Os.h"

#include <vector>

namespace varen_os {

namespace {

// Converts paths between Windows and native form, and text between UTF-8 and UTF-16, without
// touching the file system. A UTF-16 path passes through Utf16ToUtf8 and then the byte-string
// ToNative; text that cannot be converted, or that holds a zero byte, ends as an empty path. Both
// converters build their result aside and reject malformed input as a whole instead of
// substituting characters. NormalizeLexically keeps the Windows form, so its result still has to
// go through ToNative before a system call.
const char kLongPrefix[] = "\\\\?\\";  // \\?\ .

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string ToNative(const std::string& windowsPath) {
  // A zero byte would cut the path short at the system call and name another file.
  if (windowsPath.find('\0') != std::string::npos) return std::string();
  // Only the long-path prefix is removed; a drive stays as an ordinary first part, so "\\?\C:\a"
  // becomes "C:/a".
  std::string out = windowsPath.compare(0, 4, kLongPrefix) == 0 ? windowsPath.substr(4) : windowsPath;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string ToNative(const std::u16string& windowsPath) {
  std::string utf8;
  // Text that cannot be converted names no file: an empty path fails every call with ENOENT.
  if (!Utf16ToUtf8(windowsPath, utf8)) return std::string();
  return ToNative(utf8);
}

// Swaps separators only and adds no prefix. A backslash inside a native name can no longer be told
// from a separator afterwards.
std::string FromNative(const std::string& nativePath) {
  std::string out = nativePath;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

bool IsAbsoluteNativePath(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  // Exactly one leading separator of either kind is accepted: "/a" passes, while "//a" and "C:/a"
  // do not.
  return IsSeparator(path[0]) && (path.size() == 1 || !IsSeparator(path[1]));
}

bool Utf8ToUtf16(const std::string& in, std::u16string& out, size_t maxUnits) {
  out.clear();
  std::u16string result;
  // UTF-16 never needs more units than UTF-8 has bytes, so this is enough room.
  result.reserve(in.size());
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  while (p < end) {
    unsigned char c = *p;
    char32_t cp;
    int extra;
    // The smallest code point that needs this many bytes; C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    char32_t minimum;
    if (c < 0x80) {
      cp = c;
      extra = 0;
      minimum = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
      minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
      minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
      minimum = 0x10000;
    } else {
      return false;
    }
    // The character needs extra + 1 bytes, so a sequence cut off at the end fails before p[i]
    // could read past it.
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      unsigned char cc = p[i];
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits 0x200 give the pair D83D
      // DE00.
      cp -= 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(cp));
    }
    // Exactly maxUnits units still pass. On any failure out stays empty, since it was cleared at
    // the start.
    if (result.size() > maxUnits) return false;
  }
  out.swap(result);
  return true;
}

bool Utf16ToUtf8(const std::u16string& in, std::string& out) {
  std::string result;
  result.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate must be followed by a low one; the pair is then consumed together by the
      // extra ++i.
      if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    if (cp < 0x80) {
      result.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      result.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      result.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      result.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      result.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      result.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  // Reached only on success: unlike Utf8ToUtf16, a failure leaves out as it was.
  out.swap(result);
  return true;
}

std::string NormalizeLexically(const std::string& windowsPath) {
  std::string rest = windowsPath;
  std::string root;
  if (rest.compare(0, 4, kLongPrefix) == 0) {
    root = kLongPrefix;
    rest.erase(0, 4);
  }
  // A drive ("C:") or a leading separator is a root that ".." cannot climb above.
  if (rest.size() >= 2 && rest[1] == ':') {
    root += rest.substr(0, 2);
    rest.erase(0, 2);
  }
  bool absolute = !rest.empty() && IsSeparator(rest[0]);
  if (absolute) root += '\\';
  // Noted now because the loop below discards empty parts, and with them the final separator.
  bool trailing = !rest.empty() && IsSeparator(rest.back());

  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t next = pos;
    while (next < rest.size() && !IsSeparator(rest[next])) ++next;
    std::string part = rest.substr(pos, next - pos);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      // A kept ".." must not be cancelled by the next one. The relative "a\..\..\b" folds to
      // "..\b", while "\a\..\..\b" has a root and gives "\b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (root.empty()) {
        parts.push_back(part);  // a relative path keeps what it cannot fold
      }
    } else {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  std::string out = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\\';
    out += parts[i];
  }
  // With no parts left the root stands alone: "C:\" already ends in its separator, and "a\..\"
  // becomes empty.
  if (trailing && !parts.empty()) out += '\\';
  return out;
}

namespace detail {

// Folds only A to Z; other bytes, including those of non-ASCII UTF-8 letters, must be identical.
bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace detail

}  // namespace varen_os
