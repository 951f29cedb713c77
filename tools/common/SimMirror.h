// Keeps a local folder and a folder in the shared cloud directory in step, both ways.
//
// The mirror remembers the state both sides had after the last pass (the base). A pass scans
// both sides; an entry that differs from the base on one side only is carried to the other
// side; when both changed, a change beats a deletion, and between two changes the newer
// modification time wins (the local side on a tie). Files are copied to a temporary name and
// renamed into place, keeping their modification time, so that the other side never sees half a
// file and an unchanged copy looks unchanged. Symbolic links, names that hold "\" and the
// library's temporary files (varen_os::IsTemporaryName) are left alone. A folder that should be
// removed but received new entries on the other side stays.
//
// A root that vanishes is never taken for emptied: while it is missing nothing is carried, and
// once it is there again (or when it was removed and made anew between two passes) the two
// sides are merged, so nothing is removed on the other side. Folders at a chosen depth below
// the roots (the stores' folders) are treated as roots of their own in the same way.
//
// A folder being removed loses its files one by one before it goes itself, so a pass may see
// it half emptied. Removals can therefore be made to wait (SetRemovalSettleMs): one is carried
// only by a pass at least that long after the first pass that saw it; by then a folder that
// was being removed is seen gone, and nothing is removed.
#pragma once

#include <stdint.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <json/json.h>

namespace pelkor_sim {

// True for a folder (symbolic links followed).
bool IsDirectory(const std::string& path);

struct MirrorEntry {
  bool dir = false;
  uint64_t size = 0;
  int64_t mtimeNs = 0;
};

// A folder kept open between two passes, so that a folder removed and made anew under the same
// path is told apart from the one seen before (the open folder keeps its identity).
class FolderHold {
 public:
  FolderHold() = default;
  ~FolderHold();
  FolderHold(FolderHold&& other) noexcept;
  FolderHold& operator=(FolderHold&& other) noexcept;
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;

  // Nothing known yet, or the path still names the folder held. False once the folder held
  // was removed or replaced, and after a Refresh that found the path missing.
  bool Same(const std::string& path) const;
  // Holds the folder the path names now when nothing was held yet. A hold whose folder was
  // removed or replaced stays lost, also when the path names a folder again (one made anew
  // after the pass looked): the next pass is to see another folder there and merge.
  void Refresh(const std::string& path);
  // The folder was seen missing: whatever the path names later is another folder.
  void Lose();

 private:
  void Close();
  int fd_ = -1;
  bool lost_ = false;
};

// A store's folder (application, version, store) below a cloud-folder root. The library
// takes one it cannot list as unknown, not as emptied; the simulators protect it likewise.
constexpr int kStoreFolderDepth = 3;

enum class MirrorOp { kCreate, kOverwrite, kDelete };

const char* MirrorOpText(MirrorOp op);  // "create", "overwrite", "delete"

struct MirrorChange {
  bool toCloud = false;  // carried from the local side to the cloud side
  MirrorOp op = MirrorOp::kCreate;
  std::string path;      // relative to both roots, "/"-separated, no leading "/"
  bool dir = false;
  int64_t mtimeNs = 0;   // of the entry carried over (0 for a deletion)
};

class Mirror {
 public:
  // Entries are compared by presence, kind, size and modification time.
  static bool Same(const MirrorEntry* a, const MirrorEntry* b);
  // Every entry below the root, keyed by relative path; empty when the root is missing.
  static std::map<std::string, MirrorEntry> Scan(const std::string& root);

  // Changing a root forgets the base.
  void SetRoots(const std::string& localRoot, const std::string& cloudRoot);
  // Folders this many levels below the roots are roots of their own (0: none).
  void ProtectFoldersAtDepth(int depth) { protectDepth_ = depth; }
  // Removals wait this long before they are carried (0: carried by the pass that sees them).
  void SetRemovalSettleMs(int ms) { removalSettle_ = std::chrono::milliseconds(ms); }
  const std::string& localRoot() const { return localRoot_; }
  const std::string& cloudRoot() const { return cloudRoot_; }

  // The next pass merges both sides without removing anything.
  void Forget();
  // Nothing was carried over yet (or it was forgotten).
  bool Fresh() const { return base_.empty(); }
  // One pass; what it carried over, in the order it did so. Failures of single entries go to
  // standard error and are tried again at the next pass. Once something was carried over, a
  // pass with either root missing carries nothing.
  std::vector<MirrorChange> Pass();

  Json::Value Save() const;
  void Load(const Json::Value& saved);

 private:
  std::string localRoot_;
  std::string cloudRoot_;
  std::map<std::string, MirrorEntry> base_;
  int protectDepth_ = 0;
  std::chrono::milliseconds removalSettle_{0};
  struct PendingRemoval {
    bool toCloud = false;
    std::chrono::steady_clock::time_point since;
  };
  // Removals seen and not carried yet, by key.
  std::map<std::string, PendingRemoval> pendingRemovals_;
  FolderHold localHold_, cloudHold_;
  // By key of the protected folders in the base: the local and the cloud side's folder.
  std::map<std::string, std::pair<FolderHold, FolderHold>> folderHolds_;
};

}  // namespace pelkor_sim
