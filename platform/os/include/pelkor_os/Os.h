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
// Whether the path names a place from the file system's root as this system takes it: one
// leading separator ("/", or "\" in the library's form) not followed by another. A drive
// ("C:\..."), UNC ("\\server\share") or long-path ("\\?\...") form, a relative path and a
// path holding a zero byte are not: here they would be resolved against the working folder
// or name something else. Says nothing about the components after the root.
bool IsAbsoluteNativePath(const std::string& path);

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
// The path itself is a symbolic link (a final separator still means the link).
bool IsSymbolicLink(const std::u16string& path);

// Last write time in whole seconds since 1970 (UTC). Throws filesystem_error on failure.
std::time_t LastWriteTime(const std::u16string& path);
// Size in bytes, following links. Throws filesystem_error on failure.
std::uint64_t FileSize(const std::u16string& path);
// Sets the last write (and access) time; returns 0 or an errno value.
int SetLastWriteTime(const std::u16string& path, std::time_t when);

// Current system time, whole seconds since 1970 (UTC).
std::time_t Now();

// ---- changes --------------------------------------------------------------------------------
// Each returns 0 or an errno value; ErrorMessage turns it into text.
//
// Nothing that may hold a user's data is ever truncated in place. A copy is written aside, into
// a new temporary file (a dot-name IsTemporaryName recognises, which no other writer can take),
// flushed to disk (fdatasync) and given the source's modification time; then one rename puts it
// over the target and the target's folder is flushed. Whatever fails (a read or write error, a
// full disk, a kill), the target keeps its old bytes, and a failed call removes its temporary.
// A writer holds a lock on its temporary until it is in place: one left by a killed process is
// unlocked, and the next writer into that folder (or a walk, RemoveLeftoverTemporary) removes it.

// The name (a path's last component) is one of those temporaries'.
bool IsTemporaryName(const std::string& name);
bool IsTemporaryName(const std::u16string& name);

// A flushed copy in a temporary file, not yet in place. Destroying it removes the file unless
// Release() said it was moved away.
class TemporaryCopy {
 public:
  ~TemporaryCopy();
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;
  // The temporary's path: the folder as it was given, "\", the temporary's name.
  const std::u16string& Path() const { return path_; }
  void Release() { keep_ = true; }

 private:
  friend int WriteTemporaryCopy(const std::u16string&, const std::u16string&,
                                std::unique_ptr<TemporaryCopy>&);
  TemporaryCopy(int fd, std::string native, std::u16string path);
  int fd_;
  std::string native_;
  std::u16string path_;
  bool keep_ = false;
};

// Writes a copy of the regular file `from` into a new temporary in `folder` (leftovers of
// killed writers there are removed first). The source must be a regular file (EISDIR for a
// folder, EINVAL for anything else).
int WriteTemporaryCopy(const std::u16string& from, const std::u16string& folder,
                       std::unique_ptr<TemporaryCopy>& out);
// The atomic replace of `to` by a copy of `from`, written aside in to's own folder. A link at
// `to` is followed: the file it names is replaced. A folder at `to` is refused (EISDIR), and so
// is a source that is the target itself (EINVAL).
int CopyFile(const std::u16string& from, const std::u16string& to);
// Renames, replacing an existing target (a link there is replaced, not followed); across file
// systems (EXDEV) replaces the target atomically with a copy, then unlinks the source.
// Fault::Move replaces the rename's result, so an injected EXDEV takes the fallback.
int MoveReplace(const std::u16string& from, const std::u16string& to);
// Removes a temporary that no live writer holds: 0 (also when it is gone), EBUSY while a
// writer holds it, EINVAL for a path that does not name a temporary's regular file.
int RemoveLeftoverTemporary(const std::u16string& path);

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
  bool isLink = false;       // a symbolic link (to whatever it names)
  // A search with times reads each entry's status (not following a link) as it lists it, as
  // the native search hands it over: hasTime then tells it could be read (the entry may have
  // gone meanwhile), isRegular that the entry is a plain file, lastWriteTime when it was last
  // written (as LastWriteTime).
  bool hasTime = false;
  bool isRegular = false;
  std::time_t lastWriteTime = 0;
};

class FindHandle {
 public:
  virtual ~FindHandle() = default;
};

// Opens a search of "folder\pattern" (pattern "*" only matches everything; other patterns
// match literally or with a single trailing "*"). Returns null and sets err on failure
// (ENOENT for a missing folder). "." and ".." are reported, as the native calls do.
// Names holding "\" cannot be represented and are skipped with a warning on stderr.
std::unique_ptr<FindHandle> FindFirst(const std::u16string& searchPath, FindData& out, int& err,
                                      bool withTimes = false);
// Next entry: true, or false with err = 0 when no more entries (err = errno on failure).
bool FindNext(FindHandle& handle, FindData& out, int& err);

// ---- environment and well-known folders -----------------------------------------------------

bool GetEnv(const std::string& name, std::string& out);  // false when unset
int SetEnv(const std::string& name, const std::string& value);
int UnsetEnv(const std::string& name);
// $TMPDIR, else the user's private folder under /tmp (PrivateTempFolder), as the target OS's
// temporary folder is the user's own; no trailing separator. Empty when neither is usable.
std::string TempFolder();
// base + "/pelkor-<uid>": created 0700 when missing; used only when it is a folder (not a
// link) owned by the user, and made 0700 when its mode differs. Empty otherwise. Creation
// takes Fault::CreateDirectory.
std::string PrivateTempFolder(const std::string& base);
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

// Copy fails a whole copy at its start; Write one write of a copy's bytes (a copy writes 64 KiB
// at a time, so `after` lets that many chunks pass), Flush its fdatasync, Rename the rename
// that puts an atomic replace in place; Move is MoveReplace's rename.
enum class Fault {
  Copy, Move, Remove, CreateDirectory, FindFirst, FindNext, Status, Write, Flush, Rename, Count_
};

void InjectFault(Fault kind, int count, int err, int after = 0);
// Every chunk a copy writes waits this long first (0: no wait), so that a test can watch a
// large copy on its way and kill the writer half way.
void SetWriteDelay(int microseconds);
// Ends every pending fault and the write delay.
void ClearFaults();
// Consumes one injected failure of that kind; true and err set when one was pending.
bool TakeFault(Fault kind, int& err);

}  // namespace varen_os
