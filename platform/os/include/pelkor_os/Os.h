// The OS layer: the one place where the library's Windows-form paths ("\" separators, the
// "\\?\" long-path prefix, UTF-16 at every file call) meet POSIX. Everything above this layer
// keeps the Windows rules; everything here maps them at the boundary.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace varen_os {

// ---- paths and text -------------------------------------------------------------------------

// Drops a leading "\\?\" and turns every "\" into "/". The result is what POSIX calls take.
// A path that cannot name a file (a zero byte inside, UTF-16 that does not convert) gives an
// empty text, which every system call refuses with ENOENT.
std::string ToNative(const std::string& windowsPath);
std::string ToNative(const std::u16string& windowsPath);
// "/" to "\": a POSIX path in the library's form.
std::string FromNative(const std::string& nativePath);

// UTF-8 <-> UTF-16, counting UTF-16 units (a character outside the BMP is two). Invalid
// input (bad UTF-8, lone surrogates) is refused. maxUnits bounds the UTF-16 result. On
// failure out is empty (Utf8ToUtf16) or untouched (Utf16ToUtf8).
bool Utf8ToUtf16(const std::string& in, std::u16string& out, size_t maxUnits = SIZE_MAX);
bool Utf16ToUtf8(const std::u16string& in, std::string& out);

// ---- status and times -----------------------------------------------------------------------

enum class FileKind { NotFound, Regular, Directory, Other };

// Status following links. A missing path (ENOENT, ENOTDIR, ENAMETOOLONG) is NotFound; any other
// failure throws boost::filesystem::filesystem_error, as the file-system library would.
// Fault::Status replaces the call's result (an injected ENOENT reads as NotFound). With
// lastWriteTime the same status gives the last write time of what was found (as LastWriteTime).
FileKind Status(const std::u16string& path, std::time_t* lastWriteTime = nullptr);
// Status without following a final link (a link reports Other).
FileKind LinkStatus(const std::u16string& path);

// Last write time in whole seconds since 1970 (UTC). Throws filesystem_error on failure.
std::time_t LastWriteTime(const std::u16string& path);
// Sets the last write (and access) time; returns 0 or an errno value.
int SetLastWriteTime(const std::u16string& path, std::time_t when);

// Current system time, whole seconds since 1970 (UTC).
std::time_t Now();

// ---- changes --------------------------------------------------------------------------------
// Each returns 0 or an errno value; ErrorMessage turns it into text.

// Copies a regular file, replacing an existing target, keeping the source's modification time.
// A source that is the target itself is refused (EINVAL); a target this call created is removed
// again when the copy fails.
int CopyFile(const std::u16string& from, const std::u16string& to);
// Renames, replacing an existing target; across file systems (EXDEV) copies, keeps the time,
// unlinks. Fault::Move replaces the rename's result, so an injected EXDEV takes the fallback.
int MoveReplace(const std::u16string& from, const std::u16string& to);
// Removes a file, a link (never what it points to) or an empty folder. A missing path is 0.
int Remove(const std::u16string& path);
// Creates the folder and every missing parent. created tells whether anything was made.
// An OS failure throws filesystem_error (the file-system library's behaviour).
void CreateDirectories(const std::u16string& path, bool& created);
// Creates one folder with the given mode; returns 0 or an errno value (EEXIST included).
int CreateDirectory(const std::u16string& path, unsigned mode);
// Hidden attribute: there is none here; succeeds and does nothing.
int SetHidden(const std::u16string& path);

std::string ErrorMessage(int err);

// Owner and mode checks for folders shared with other users (temp folders).
struct OwnerInfo {
  bool exists = false;
  bool isLink = false;
  bool isDirectory = false;
  unsigned uid = 0;
  unsigned mode = 0;  // permission bits only
};
OwnerInfo GetOwnerInfo(const std::u16string& path);
unsigned CurrentUid();
int ChangeMode(const std::u16string& path, unsigned mode);

// ---- folder enumeration (find-first / find-next) --------------------------------------------

struct FindData {
  std::u16string name;
  bool isDirectory = false;  // a real folder; a link to a folder is not followed and not listed as one
};

class FindHandle {
 public:
  virtual ~FindHandle() = default;
};

// Opens a search of "folder\pattern" (pattern "*" only matches everything; other patterns
// match literally or with a single trailing "*"). Returns null and sets err on failure
// (ENOENT for a missing folder). "." and ".." are reported, as the native calls do.
// Names holding "\" cannot be represented and are skipped with a warning on stderr.
std::unique_ptr<FindHandle> FindFirst(const std::u16string& searchPath, FindData& out, int& err);
// Next entry: true, or false with err = 0 when no more entries (err = errno on failure).
bool FindNext(FindHandle& handle, FindData& out, int& err);

// ---- environment and well-known folders -----------------------------------------------------

bool GetEnv(const std::string& name, std::string& out);  // false when unset
int SetEnv(const std::string& name, const std::string& value);
int UnsetEnv(const std::string& name);
// $TMPDIR, else /tmp; no trailing separator.
std::string TempFolder();
// The shell-folder query's stand-in for the profile folder: $HOME, else the user database's
// home folder; empty when neither is known.
std::string ProfileFolderFromSystem();

// ---- registry (current user) ----------------------------------------------------------------
// A folder-backed store: $PELKOR_REGISTRY_ROOT, else $HOME/.config/pelkor/registry. A key is
// the file "<key path with / for \>.reg"; lines "Name=sz:TEXT" or "Name=dword:NUMBER" (decimal
// or 0x hex, at most 32 bits); other lines are ignored. Value names ignore letter case and a
// later line replaces an earlier one. A subkey with a "." or ".." component is refused (EINVAL).

enum class RegType { None, Sz, Dword };

struct RegValue {
  RegType type = RegType::None;
  std::string data;  // text for Sz, decimal text for Dword
};

class RegKey {
 public:
  RegKey() = default;
  bool IsOpen() const { return open_; }
  // false when the value is missing
  bool Query(const std::string& name, RegValue& out) const;

 private:
  friend int RegOpenKeyRead(const std::string& subkey, RegKey& key);
  bool open_ = false;
  std::vector<std::pair<std::string, RegValue>> values_;
};

std::string RegistryRoot();
// 0, or ENOENT when the key does not exist.
int RegOpenKeyRead(const std::string& subkey, RegKey& key);
// For tests and tools: writes a value into a key file, creating it.
int RegWriteValue(const std::string& subkey, const std::string& name, RegType type,
                  const std::string& data);

// ---- module loading -------------------------------------------------------------------------

// Loads a module by a Windows-form path, normalising "." and ".." lexically first (the target
// OS does). Returns null and fills err with dlerror's text on failure.
void* LoadModule(const std::string& windowsPath, std::string& err);
void* GetProcAddress(void* module, const char* name);
void FreeModule(void* module);
// Lexical normalisation of a "\"-separated path: removes "." components and folds "..".
std::string NormalizeLexically(const std::string& windowsPath);

// ---- fault injection (tests) ----------------------------------------------------------------
// CI runs as root, so permission failures cannot be made with chmod: a test says "the next N
// calls of this kind fail with this errno", optionally after letting `after` calls pass first
// (a path that changes between two checks).

enum class Fault { Copy, Move, Remove, CreateDirectory, FindFirst, FindNext, Status, Count_ };

void InjectFault(Fault kind, int count, int err, int after = 0);
void ClearFaults();
// Consumes one injected failure of that kind; true and err set when one was pending.
bool TakeFault(Fault kind, int& err);

}  // namespace varen_os
