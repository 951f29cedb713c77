#include "PelkorFileUtils.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <locale>
#include <memory>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "Pelkor_Logger.h"
#include "pelkor_os/Os.h"

namespace varen_pelkor {

namespace {

const char kLongPathPrefix[] = "\\\\?\\";  // \\?\ .
const size_t kLongPathThreshold = 250;
// The conversion buffer holds 1024 UTF-16 units, one of them the terminating zero.
const size_t kMaxWideUnits = 1023;

bool HasLongPathPrefix(const std::string& path) {
  // The prefix holds no letters, so an exact comparison ignores letter case as well.
  return path.compare(0, 4, kLongPathPrefix) == 0;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The simple string form of the time library, written directly: a scan writes and compares
// two of these for every file.
std::string ToDateText(std::time_t seconds) {
  struct tm utc;
  if (gmtime_r(&seconds, &utc) != nullptr && utc.tm_year + 1900 >= 1400 &&
      utc.tm_year + 1900 <= 9999) {
    // "YYYY-Mon-DD hh:mm:ss"
    char text[21];
    auto digits = [&text](int at, int value, int count) {
      for (int i = count - 1; i >= 0; --i, value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
    };
    digits(0, utc.tm_year + 1900, 4);
    text[4] = '-';
    std::memcpy(text + 5, kMonths[utc.tm_mon], 3);
    text[8] = '-';
    digits(9, utc.tm_mday, 2);
    text[11] = ' ';
    digits(12, utc.tm_hour, 2);
    text[14] = ':';
    digits(15, utc.tm_min, 2);
    text[17] = ':';
    digits(18, utc.tm_sec, 2);
    return std::string(text, 20);
  }
  // Outside the years the time library knows it decides (and refuses).
  return boost::posix_time::to_simple_string(boost::posix_time::from_time_t(seconds));
}

// A date text exactly as ToDateText writes it, with fields in range: its fields go to out
// (year, month, day, hours, minutes, seconds). Anything else is left to the time library.
bool ReadPlainDate(const std::string& text, int out[6]) {
  if (text.size() != 20 || text[4] != '-' || text[8] != '-' || text[11] != ' ' ||
      text[14] != ':' || text[17] != ':') {
    return false;
  }
  auto number = [&text](size_t at, size_t digits, int& value) {
    value = 0;
    for (size_t i = at; i < at + digits; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
    }
    return true;
  };
  int month = -1;
  for (int m = 0; m < 12; ++m) {
    if (text.compare(5, 3, kMonths[m]) == 0) month = m + 1;
  }
  if (month < 0 || !number(0, 4, out[0]) || !number(9, 2, out[2]) || !number(12, 2, out[3]) ||
      !number(15, 2, out[4]) || !number(18, 2, out[5])) {
    return false;
  }
  out[1] = month;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = out[0];
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return year >= 1400 && out[2] >= 1 && out[2] <= days && out[3] <= 23 && out[4] <= 59 &&
         out[5] <= 59;
}

// Status of a converted path; false when the path does not convert.
bool KindOf(const std::string& path, varen_os::FileKind& kind) {
  std::u16string wide;
  if (!Pelkor_FileUtility::Utf8ToWide(path, wide)) return false;
  kind = varen_os::Status(wide);
  return true;
}

int LastModifiedDateOfKind(const std::string& path, varen_os::FileKind wanted, std::string& out) {
  std::u16string wide;
  if (!Pelkor_FileUtility::Utf8ToWide(path, wide)) return FileUtilsError_BadInput;
  if (varen_os::Status(wide) != wanted) return FileUtilsError_Missing;
  out = ToDateText(varen_os::LastWriteTime(wide));
  return FileUtilsError_Success;
}

// A temporary met by a walk: removed unless its writer still lives.
void SkipTemporary(const std::u16string& path) {
  std::string utf8;
  Pelkor_FileUtility::WideToUtf8(path, utf8);
  const int err = varen_os::RemoveLeftoverTemporary(path);
  if (err == 0) {
    PELKOR_LOG_INFO("Removed the leftover temporary file %s", utf8.c_str());
  } else {
    PELKOR_LOG_INFO("Skipped the temporary file %s, error: %d, message: %s", utf8.c_str(), err,
                    varen_os::ErrorMessage(err).c_str());
  }
}

}  // namespace

// ---- text, long paths, status, dates ------------------------------------------------------

bool Pelkor_FileUtility::Utf8ToWide(const std::string& text, std::u16string& out) {
  // A zero byte would end the path early at the system call: such a text is no path.
  if (text.find('\0') != std::string::npos) {
    out.clear();
    return false;
  }
  return varen_os::Utf8ToUtf16(text, out, kMaxWideUnits);
}

bool Pelkor_FileUtility::WideToUtf8(const char16_t* text, std::string& out) {
  if (text == nullptr) return false;
  return varen_os::Utf16ToUtf8(std::u16string(text), out);
}

bool Pelkor_FileUtility::WideToUtf8(const std::u16string& text, std::string& out) {
  return varen_os::Utf16ToUtf8(text, out);
}

bool Pelkor_FileUtility::Exists(const std::string& path) {
  varen_os::FileKind kind;
  return KindOf(path, kind) && kind != varen_os::FileKind::NotFound;
}

bool Pelkor_FileUtility::IsDirectory(const std::string& path) {
  varen_os::FileKind kind;
  return KindOf(path, kind) && kind == varen_os::FileKind::Directory;
}

bool Pelkor_FileUtility::IsFile(const std::string& path) {
  varen_os::FileKind kind;
  return KindOf(path, kind) && kind == varen_os::FileKind::Regular;
}

bool Pelkor_FileUtility::GetSpecialLongFilePath(const std::string& path, std::string& out) {
  if (HasLongPathPrefix(path)) {
    out = path;
    PELKOR_LOG_INFO("The input filename is already UNC style ! ignore");
  } else if (path.size() > kLongPathThreshold) {
    out = kLongPathPrefix + path;
    PELKOR_LOG_INFO("The UNC style string is %s", out.c_str());
  } else {
    out = path;
  }
  return true;
}

bool Pelkor_FileUtility::convertUNCtoNormalPath(const std::string& path, std::string& out) {
  if (!HasLongPathPrefix(path)) return false;
  out = path.substr(4);
  PELKOR_LOG_INFO("convertUNCtoNormalPath %s had UNC path converting to normal one - %s!",
                  path.c_str(), out.c_str());
  return true;
}

bool Pelkor_FileUtility::BeginWith(const std::string& text, const std::string& prefix) {
  // The facet is looked up once, not for every character; nothing is copied.
  const std::ctype<char>& ctype = std::use_facet<std::ctype<char>>(std::locale());
  auto matchesAt = [&](size_t at) {
    if (text.size() < at || text.size() - at < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (ctype.tolower(text[at + i]) != ctype.tolower(prefix[i])) return false;
    }
    return true;
  };
  if (matchesAt(0)) return true;
  if (HasLongPathPrefix(text) && matchesAt(4)) {
    PELKOR_LOG_INFO("Pelkor_FileUtility::BeginWith() The input filename is UNC style ! return true");
    return true;
  }
  return false;
}

std::string Pelkor_FileUtility::AddTrailingSeparator(const std::string& path) {
  if (!path.empty() && path.back() == '\\') return path;
  return path + "\\";
}

void Pelkor_FileUtility::SplitPath(const std::u16string& path, std::u16string& drive,
                                   std::u16string& folder, std::u16string& baseName,
                                   std::u16string& extension) {
  // The text ends at its first zero, as a zero-terminated text does.
  const std::u16string text = path.substr(0, path.find(u'\0'));
  size_t start = 0;
  drive.clear();
  if (text.size() >= 2 && text[1] == u':') {
    drive = text.substr(0, 2);
    start = 2;
  }
  size_t nameStart = start;
  for (size_t i = start; i < text.size(); ++i) {
    if (IsSeparator(text[i])) nameStart = i + 1;
  }
  folder = text.substr(start, nameStart - start);
  const std::u16string rest = text.substr(nameStart);
  size_t dot = rest.rfind(u'.');
  if (dot == std::u16string::npos) {
    baseName = rest;
    extension.clear();
  } else {
    baseName = rest.substr(0, dot);
    extension = rest.substr(dot);
  }
}

std::u16string Pelkor_FileUtility::GetFileName(const std::u16string& path) {
  std::u16string drive, folder, baseName, extension;
  SplitPath(path, drive, folder, baseName, extension);
  return baseName + extension;
}

std::string Pelkor_FileUtility::GetUserHomeFolder() {
  std::string home;
  if (varen_os::GetEnv("USERPROFILE", home) && !home.empty()) return home;
  return varen_os::ProfileFolderFromSystem();
}

int Pelkor_FileUtility::GetFileLastModifiedDate(const std::string& path, std::string& out) {
  return LastModifiedDateOfKind(path, varen_os::FileKind::Regular, out);
}

int Pelkor_FileUtility::GetFolderLastModifiedDate(const std::string& path, std::string& out) {
  return LastModifiedDateOfKind(path, varen_os::FileKind::Directory, out);
}

int Pelkor_FileUtility::GetLastModifiedDate(const std::string& path, std::string& out,
                                            bool* isFolder) {
  // One status serves the existence test, the kind and the time.
  std::u16string wide;
  if (!Utf8ToWide(path, wide)) return FileUtilsError_BadInput;
  std::time_t written = 0;
  const varen_os::FileKind kind = varen_os::Status(wide, &written);
  if (kind == varen_os::FileKind::NotFound) return FileUtilsError_BadInput;
  if (kind != varen_os::FileKind::Directory && kind != varen_os::FileKind::Regular) {
    return FileUtilsError_Missing;  // neither a file nor a folder
  }
  out = ToDateText(written);
  if (isFolder != nullptr) *isFolder = kind == varen_os::FileKind::Directory;
  return FileUtilsError_Success;
}

int Pelkor_FileUtility::GetFileSize(const std::string& path, std::uint64_t& out) {
  std::u16string wide;
  if (!Utf8ToWide(path, wide)) return FileUtilsError_BadInput;
  if (varen_os::Status(wide) != varen_os::FileKind::Regular) return FileUtilsError_Missing;
  out = varen_os::FileSize(wide);
  return FileUtilsError_Success;
}

std::string Pelkor_FileUtility::GetCurrentDate() { return ToDateText(varen_os::Now()); }

int Pelkor_FileUtility::FileDateCompare(const std::string& first, const std::string& second) {
  int a[6];
  int b[6];
  if (ReadPlainDate(first, a) && ReadPlainDate(second, b)) {
    for (int i = 0; i < 6; ++i) {
      if (a[i] != b[i]) return a[i] < b[i] ? 1 : 2;
    }
    return 0;
  }
  try {
    const boost::posix_time::ptime a = boost::posix_time::time_from_string(first);
    const boost::posix_time::ptime b = boost::posix_time::time_from_string(second);
    if (a.is_special() || b.is_special()) throw std::invalid_argument("not a point in time");
    if (a == b) return 0;
    return b < a ? 2 : 1;
  } catch (const std::exception& e) {
    PELKOR_LOG_ERROR("Pelkor_FileUtility::FileDateCompare failed for dates: %s, %s with exception: %s",
                     first.c_str(), second.c_str(), e.what());
    return 3;
  }
}

// ---- copy, delete, folders, walk ----------------------------------------------------------

int Pelkor_FileUtility::Copy(const std::string& source, const std::string& destination,
                             const std::string& tempFolder) {
  if (destination.empty()) {
    PELKOR_LOG_INFO("Pelkor_FileUtility::Copy: empty destination for %s", source.c_str());
    return FileUtilsError_BadInput;
  }
  if (IsDirectory(source) && IsFile(destination)) {
    PELKOR_LOG_INFO("Pelkor_FileUtility::Copy: folder %s cannot replace the file %s",
                    source.c_str(), destination.c_str());
    return FileUtilsError_Failed;
  }
  std::u16string wideSource, wideDestination, wideTemp;
  if (!Utf8ToWide(source, wideSource) || !Utf8ToWide(destination, wideDestination)) {
    PELKOR_LOG_INFO("Pelkor_FileUtility::Copy: cannot convert %s or %s", source.c_str(),
                    destination.c_str());
    return FileUtilsError_BadInput;
  }
  const bool throughTemp = !tempFolder.empty();
  if (throughTemp && (!IsDirectory(tempFolder) || !Utf8ToWide(tempFolder, wideTemp))) {
    PELKOR_LOG_INFO("Pelkor_FileUtility::Copy: temporary folder %s is not a folder",
                    tempFolder.c_str());
    return FileUtilsError_BadInput;
  }

  std::u16string drive, folder, baseName, extension;
  SplitPath(wideDestination, drive, folder, baseName, extension);
  const std::u16string parent = drive + folder;
  if (!parent.empty() && varen_os::Status(parent) == varen_os::FileKind::NotFound) {
    bool created = false;
    varen_os::CreateDirectories(parent, created);
  }

  if (IsFile(source)) {
    // Only a final separator names a folder to copy into. Any other destination is the target
    // itself, a dot-name such as ".settings" included; a folder there fails the copy rather
    // than have a file inside it overwritten.
    std::u16string target = wideDestination;
    if (IsSeparator(target.back())) target += GetFileName(wideSource);

    // Every way in is an atomic replace: the target keeps its old bytes unless the whole new
    // content is flushed and in place.
    if (!throughTemp) {
      int err = varen_os::CopyFile(wideSource, target);
      if (err != 0) {
        PELKOR_LOG_INFO("Pelkor_FileUtility::Copy failed with error: %d, message: %s", err,
                        varen_os::ErrorMessage(err).c_str());
        return FileUtilsError_Failed;
      }
      return FileUtilsError_Success;
    }
    std::unique_ptr<varen_os::TemporaryCopy> intermediate;
    int err = varen_os::WriteTemporaryCopy(wideSource, wideTemp, intermediate);
    if (err != 0) {
      PELKOR_LOG_INFO("Pelkor_FileUtility::Copy failed with error: %d, message: %s", err,
                      varen_os::ErrorMessage(err).c_str());
      return FileUtilsError_Failed;
    }
    std::string intermediatePath, longIntermediate;
    WideToUtf8(intermediate->Path(), intermediatePath);
    GetSpecialLongFilePath(intermediatePath, longIntermediate);
    if (longIntermediate != intermediatePath) {
      PELKOR_LOG_INFO("The temp destination path is long making it UNC style");
    }
    err = varen_os::MoveReplace(intermediate->Path(), target);
    if (err != 0) {
      // The intermediate goes with its object: nobody else knows its name.
      PELKOR_LOG_INFO("Pelkor_FileUtility::Move failed with error: %d, message: %s", err,
                      varen_os::ErrorMessage(err).c_str());
      return FileUtilsError_Failed;
    }
    intermediate->Release();
    return FileUtilsError_Success;
  }
  if (IsDirectory(source)) return CopyFolder(source, destination);
  PELKOR_LOG_INFO("Pelkor_FileUtility::Copy: source %s is neither a file nor a folder",
                  source.c_str());
  return FileUtilsError_BadInput;
}

int Pelkor_FileUtility::Delete(const std::string& path) {
  std::u16string wide;
  if (!Utf8ToWide(path, wide)) return FileUtilsError_BadInput;
  int err = varen_os::Remove(wide);
  if (err != 0) {
    PELKOR_LOG_INFO("Pelkor_FileUtility::Delete failed with error: %d, message: %s", err,
                    varen_os::ErrorMessage(err).c_str());
    return FileUtilsError_Failed;
  }
  return FileUtilsError_Success;
}

int Pelkor_FileUtility::MakeDirectory(const std::string& path) {
  if (path.empty()) return FileUtilsError_BadInput;
  if (IsDirectory(path)) return FileUtilsError_Exists;
  std::u16string wide;
  if (!Utf8ToWide(path, wide)) return FileUtilsError_BadInput;
  bool created = false;
  varen_os::CreateDirectories(wide, created);
  return created ? FileUtilsError_Success : FileUtilsError_Failed;
}

int Pelkor_FileUtility::CopyFolder(const std::string& source, const std::string& destination) {
  const std::string from = source;
  const std::string to = destination;
  return CopyFolderRecursive(from, to);
}

int Pelkor_FileUtility::CopyFolderRecursive(const std::string& source,
                                            const std::string& destination) {
  if (!IsDirectory(source)) return FileUtilsError_BadInput;
  if (Exists(destination)) return FileUtilsError_Exists;
  if (MakeDirectory(destination) != FileUtilsError_Success) return FileUtilsError_Failed;
  std::u16string wideSource, wideDestination;
  if (!Utf8ToWide(source, wideSource) || !Utf8ToWide(destination, wideDestination))
    return FileUtilsError_BadInput;

  varen_os::FindData entry;
  int err = 0;
  std::unique_ptr<varen_os::FindHandle> find =
      varen_os::FindFirst(wideSource + u"\\*", entry, err);
  if (!find) {
    PELKOR_LOG_INFO("Pelkor_FileUtility::CopyFolderRecursive cannot list %s, error: %d, message: %s",
                    source.c_str(), err, varen_os::ErrorMessage(err).c_str());
    return FileUtilsError_Failed;
  }
  do {
    if (entry.name == u"." || entry.name == u"..") continue;
    // A copy on its way or a killed writer's leftover is nobody's file.
    if (!entry.isDirectory && varen_os::IsTemporaryName(entry.name)) continue;
    std::string from, to;
    std::u16string wideFrom, wideTo;
    if (!JoinPath(source, entry.name.c_str(), from, wideFrom) ||
        !JoinPath(destination, entry.name.c_str(), to, wideTo)) {
      return FileUtilsError_BadInput;
    }
    if (entry.isDirectory) {
      if (CopyFolderRecursive(from, to) != FileUtilsError_Success) return FileUtilsError_Failed;
    } else if (IsFile(from)) {
      int copyErr = varen_os::CopyFile(wideFrom, wideTo);
      if (copyErr != 0) {
        PELKOR_LOG_INFO("Pelkor_FileUtility::Copy failed with error: %d, message: %s", copyErr,
                        varen_os::ErrorMessage(copyErr).c_str());
        return FileUtilsError_Failed;
      }
    }
  } while (varen_os::FindNext(*find, entry, err));
  if (err != 0) {
    PELKOR_LOG_INFO("Pelkor_FileUtility::CopyFolderRecursive listing %s failed, error: %d, message: %s",
                    source.c_str(), err, varen_os::ErrorMessage(err).c_str());
    return FileUtilsError_Failed;
  }
  return FileUtilsError_Success;
}

bool Pelkor_FileUtility::JoinPath(const std::string& base, const char16_t* name,
                                  std::string& joined, std::u16string& joinedWide) {
  std::string utf8Name;
  if (!WideToUtf8(name, utf8Name)) return false;
  joined = AddTrailingSeparator(base) + utf8Name;
  return Utf8ToWide(joined, joinedWide);
}

int Pelkor_FileUtility::GetFileList(const std::string& folder, std::vector<std::string>& list,
                                    bool recursive, std::vector<Listed>* listed) {
  if (folder.empty() || !IsDirectory(folder)) return FileUtilsError_BadInput;
  const std::string walkPath = HasLongPathPrefix(folder) ? folder : kLongPathPrefix + folder;
  std::u16string wide;
  std::vector<std::string> walked;
  if (!Utf8ToWide(walkPath, wide) ||
      !GetFileList_NativeWin(wide, u"*", walked, recursive, listed)) {
    PELKOR_LOG_INFO("Pelkor_FileUtility::GetFileList_NativeWin failed for %s", folder.c_str());
    return FileUtilsError_Failed;
  }
  PELKOR_LOG_INFO(recursive ? "Pelkor_FileUtility::GetFileList_NativeWin Recursive succeded"
                            : "Pelkor_FileUtility::GetFileList_NativeWin Non Recursive succeded");
  // Entries the list held before were not seen by this walk.
  if (listed != nullptr) listed->insert(listed->begin(), list.size(), Listed());
  for (const std::string& path : walked) list.push_back(path.substr(4));
  return FileUtilsError_Success;
}

bool Pelkor_FileUtility::GetFileList_NativeWin(const std::u16string& folder,
                                               const std::u16string& pattern,
                                               std::vector<std::string>& list, bool recursive,
                                               std::vector<Listed>* listed) {
  list.clear();
  if (listed != nullptr) listed->clear();
  std::vector<std::u16string> stack{folder};
  while (!stack.empty()) {
    const std::u16string current = stack.back();
    stack.pop_back();
    varen_os::FindData entry;
    int err = 0;
    std::unique_ptr<varen_os::FindHandle> find =
        varen_os::FindFirst(current + u"\\" + pattern, entry, err, listed != nullptr);
    if (!find) return false;
    do {
      if (entry.name == u"." || entry.name == u"..") continue;
      const std::u16string path = current + u"\\" + entry.name;
      if (!entry.isDirectory && varen_os::IsTemporaryName(entry.name)) {
        // Never listed: a copy on its way, or a killed writer's leftover, which goes now.
        SkipTemporary(path);
        continue;
      }
      if (entry.isDirectory && recursive) stack.push_back(path);
      std::string utf8;
      if (!WideToUtf8(path, utf8)) return false;
      list.push_back(utf8);
      if (listed != nullptr) {
        Listed seen;
        seen.link = entry.isLink;
        seen.dated = entry.hasTime && !entry.isLink;
        if (seen.dated) {
          seen.folder = entry.isDirectory;
          seen.file = entry.isRegular;
          seen.date = ToDateText(entry.lastWriteTime);
        }
        listed->push_back(std::move(seen));
      }
    } while (varen_os::FindNext(*find, entry, err));
    if (err != 0) return false;
  }
  return true;
}

bool Pelkor_FileUtility::IsTemporaryFile(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  return varen_os::IsTemporaryName(separator == std::string::npos ? path
                                                                   : path.substr(separator + 1));
}

bool Pelkor_FileUtility::IsSymbolicLink(const std::string& path) {
  std::u16string wide;
  return Utf8ToWide(path, wide) && varen_os::IsSymbolicLink(wide);
}

bool Pelkor_FileUtility::HasSymbolicLinkBelow(const std::string& root, const std::string& path) {
  std::string r = HasLongPathPrefix(root) ? root.substr(4) : root;
  const std::string p = HasLongPathPrefix(path) ? path.substr(4) : path;
  while (!r.empty() && IsSeparator(r.back())) r.pop_back();
  if (r.empty() || p.size() <= r.size() + 1 || !IsSeparator(p[r.size()]) || !BeginWith(p, r)) {
    return false;
  }
  // Each folder below the root, then the path itself.
  for (size_t end = p.find_first_of("\\/", r.size() + 1); end != std::string::npos;
       end = p.find_first_of("\\/", end + 1)) {
    if (end > r.size() && IsSymbolicLink(p.substr(0, end))) return true;
  }
  return IsSymbolicLink(p);
}

}  // namespace varen_pelkor
