// File utilities: UTF-8 paths with "\" separators in, UTF-16 at every file call, the long-path
// prefix, status, dates, copy, delete, folders and the folder walk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Pelkor_Error.h"

namespace varen_pelkor {

class Pelkor_FileUtility {
 public:
  // ---- text, long paths, status, dates --------------------------------------------------
  static bool Utf8ToWide(const std::string& text, std::u16string& out);  // at most 1023 units
  static bool WideToUtf8(const char16_t* text, std::string& out);        // false for null
  static bool WideToUtf8(const std::u16string& text, std::string& out);

  static bool Exists(const std::string& path);
  static bool IsDirectory(const std::string& path);
  static bool IsFile(const std::string& path);

  static bool GetSpecialLongFilePath(const std::string& path, std::string& out);
  static bool convertUNCtoNormalPath(const std::string& path, std::string& out);
  static bool BeginWith(const std::string& text, const std::string& prefix);
  static std::string AddTrailingSeparator(const std::string& path);
  static void SplitPath(const std::u16string& path, std::u16string& drive, std::u16string& folder,
                        std::u16string& baseName, std::u16string& extension);
  static std::u16string GetFileName(const std::u16string& path);
  static std::string GetUserHomeFolder();

  static int GetFileLastModifiedDate(const std::string& path, std::string& out);
  static int GetFolderLastModifiedDate(const std::string& path, std::string& out);
  // isFolder, when given, tells whether the date is a folder's.
  static int GetLastModifiedDate(const std::string& path, std::string& out,
                                 bool* isFolder = nullptr);
  // Size of a regular file; FileUtilsError_Missing for anything else.
  static int GetFileSize(const std::string& path, std::uint64_t& out);
  static std::string GetCurrentDate();
  // 0 equal, 2 the first is newer, 1 the first is older, 3 a text does not parse.
  static int FileDateCompare(const std::string& first, const std::string& second);

  // ---- copy, delete, folders, walk ------------------------------------------------------
  static int Copy(const std::string& source, const std::string& destination,
                  const std::string& tempFolder = std::string());
  static int Delete(const std::string& path);
  static int MakeDirectory(const std::string& path);
  static int CopyFolder(const std::string& source, const std::string& destination);
  static int CopyFolderRecursive(const std::string& source, const std::string& destination);
  static bool JoinPath(const std::string& base, const char16_t* name, std::string& joined,
                       std::u16string& joinedWide);
  // What the walk saw of a listed path as it listed it (the native search hands it over).
  struct Listed {
    bool link = false;    // a symbolic link, not followed
    bool dated = false;   // its status was read: the fields below hold (it may have gone since)
    bool folder = false;
    bool file = false;    // a plain file
    std::string date;     // last modified, as GetLastModifiedDate gives it
  };
  // listed, when given, holds what the walk saw of each listed path, at the same index.
  static int GetFileList(const std::string& folder, std::vector<std::string>& list,
                         bool recursive, std::vector<Listed>* listed = nullptr);
  static bool GetFileList_NativeWin(const std::u16string& folder, const std::u16string& pattern,
                                    std::vector<std::string>& list, bool recursive,
                                    std::vector<Listed>* listed = nullptr);

  // ---- temporaries and links --------------------------------------------------------------
  // The path's last component names a temporary of the copies: walks never list one (a
  // leftover of a killed writer is removed on the way), copies of folders skip them.
  static bool IsTemporaryFile(const std::string& path);
  // The path itself is a symbolic link.
  static bool IsSymbolicLink(const std::string& path);
  // A symbolic link at the path or at one of its folders below root (the root and what lies
  // above it do not count); false for a path that is not below root.
  static bool HasSymbolicLinkBelow(const std::string& root, const std::string& path);
};

}  // namespace varen_pelkor
