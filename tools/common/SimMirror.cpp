/*
 * Keeps two folder trees in step by comparing both with base_, the state on which they last
 * agreed. Pass scans both roots, decides for each key which side changed, then makes and copies
 * before it deletes. An entry of base_ is updated only once its step has succeeded, so a failed
 * one shows up as a difference again in the next pass. Open descriptors on the roots and the
 * protected folders tell a replaced folder from a changed one. SetRoots must come before Pass,
 * which does nothing while a root is empty.
 */
#include "SimMirror.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <boost/filesystem.hpp>

#include "pelkor_os/Os.h"

namespace pelkor_sim {

namespace fs = boost::filesystem;

namespace {

// Temporary names of copies in flight; scans of either side skip them.
const char kTempPrefix[] = ".kevo-sim-tmp-";

// Joined with the process id in CopyFile, this keeps temporary names apart both between processes
// and between copies within one.
std::atomic<unsigned long> tempCounter{0};

// Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005. Mirror::Same tests for
// equality, so no digits may be dropped.
int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

void ScanInto(const std::string& dir, const std::string& rel,
              std::map<std::string, MirrorEntry>* out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  // The names are gathered and the folder closed before descending, so a deep tree does not hold
  // one open descriptor per level.
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (name.compare(0, sizeof kTempPrefix - 1, kTempPrefix) == 0) continue;
    // The library's copies on their way (or left by a killed host) are nobody's files: never
    // carried to the cloud or to another machine, never reported.
    if (varen_os::IsTemporaryName(name)) continue;
    if (name.find('\\') != std::string::npos) {
      fprintf(stderr, "mirror: skipping %s/%s: the name holds a backslash\n", dir.c_str(),
              name.c_str());
      continue;
    }
    names.push_back(name);
  }
  closedir(d);
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    struct stat st;
    // lstat does not follow links, so symbolic links, like sockets and devices, match neither
    // branch below and are not mirrored. An entry that went away since the listing is passed over.
    if (lstat(path.c_str(), &st) != 0) continue;
    // Keys are relative to the root and have no leading slash: "b" inside "a" becomes "a/b".
    const std::string key = rel.empty() ? name : rel + "/" + name;
    if (S_ISDIR(st.st_mode)) {
      MirrorEntry entry;
      entry.dir = true;
      (*out)[key] = entry;
      ScanInto(path, key, out);
    } else if (S_ISREG(st.st_mode)) {
      MirrorEntry entry;
      entry.size = static_cast<uint64_t>(st.st_size);
      entry.mtimeNs = MtimeNs(st);
      (*out)[key] = entry;
    }
  }
}

const MirrorEntry* Lookup(const std::map<std::string, MirrorEntry>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

// Copies `from` to `to` through a temporary name in the target folder; the copy gets the
// source's modification time. The entry copied (as the source was when it was read) is given
// back.
bool CopyFile(const std::string& from, const std::string& to, MirrorEntry* copied,
              std::string* error) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = "open " + from + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  // Looked up on the open descriptor before any data is read. If the source is written to later,
  // its time no longer matches the one recorded here, and the next pass sees a change and copies
  // it again.
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    *error = from + " is no longer a regular file";
    return false;
  }
  const fs::path target(to);
  boost::system::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  // The temporary file lies in the target's own folder so that the rename stays on one file system
  // and replaces the target in a single step.
  const std::string temp = (target.parent_path() / (std::string(kTempPrefix) +
                                                     std::to_string(getpid()) + "-" +
                                                     std::to_string(++tempCounter)))
                               .string();
  const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    *error = "create " + temp + ": " + strerror(errno);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      *error = "read " + from + ": " + strerror(errno);
      break;
    }
    // write may take fewer bytes than it was given: if 4096 of 65536 went out, the next round goes
    // on at done = 4096.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        *error = "write " + temp + ": " + strerror(errno);
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // Set after the last write, which would change the time again, and before the rename, so that
  // the target never appears with a time that differs from the source's.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (ok && futimens(out, times) != 0) {
    ok = false;
    *error = "set times of " + temp + ": " + strerror(errno);
  }
  close(in);
  // A write error may be reported only on closing; such a copy must not reach the rename. An
  // earlier error keeps its message.
  if (close(out) != 0 && ok) {
    ok = false;
    *error = "close " + temp + ": " + strerror(errno);
  }
  if (ok && rename(temp.c_str(), to.c_str()) != 0) {
    ok = false;
    *error = "rename to " + to + ": " + strerror(errno);
  }
  // Until the rename the old target has not been touched, so a failure costs only the temporary
  // file.
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  copied->dir = false;
  copied->size = static_cast<uint64_t>(st.st_size);
  copied->mtimeNs = MtimeNs(st);
  return true;
}

struct Action {
  std::string key;
  bool toCloud = false;
  bool deletion = false;
};

// Counts path parts: "" is 0, "a" is 1, "a/b" is 2.
size_t Depth(const std::string& key) {
  return key.empty() ? 0 : 1 + static_cast<size_t>(std::count(key.begin(), key.end(), '/'));
}

// The slash test keeps "ab/c" from counting as below "a", and the size test comes first so that
// the index is within the key.
bool IsBelow(const std::string& key, const std::string& folder) {
  return key.size() > folder.size() && key.compare(0, folder.size(), folder) == 0 &&
         key[folder.size()] == '/';
}

// The key is the folder itself, lies below it, or is one of its parents.
bool Touches(const std::string& key, const std::string& folder) {
  return key == folder || IsBelow(key, folder) || IsBelow(folder, key);
}

}  // namespace

FolderHold::~FolderHold() { Close(); }

FolderHold::FolderHold(FolderHold&& other) noexcept : fd_(other.fd_), lost_(other.lost_) {
  // The descriptor has one owner; without this the destructor of `other` would close the one now
  // held here.
  other.fd_ = -1;
}

FolderHold& FolderHold::operator=(FolderHold&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first. Assigning an empty FolderHold therefore both
    // releases the folder and clears lost_.
    Close();
    fd_ = other.fd_;
    lost_ = other.lost_;
    other.fd_ = -1;
  }
  return *this;
}

void FolderHold::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool FolderHold::Same(const std::string& path) const {
  if (lost_) return false;
  // Nothing is held yet, as after Forget or Load, so there is nothing to contradict the path.
  if (fd_ < 0) return true;
  struct stat held, now;
  // A removed folder that is still open has no links left.
  if (fstat(fd_, &held) != 0 || held.st_nlink == 0) return false;
  // Device and inode identify the folder itself. While the descriptor is open the inode number is
  // not given to another folder, so one made anew under the same path compares as different.
  return stat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino;
}

// Being lost lasts: Refresh does not open the folder again, and Same stays false until the hold is
// replaced by a fresh one.
void FolderHold::Lose() {
  Close();
  lost_ = true;
}

void FolderHold::Refresh(const std::string& path) {
  // An existing hold is checked, not reopened. A folder replaced during the pass thus becomes
  // lost, and the next pass merges it instead of quietly taking the new one for the old.
  if (fd_ >= 0 || lost_) {
    if (!Same(path)) Lose();
    return;
  }
  fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char* MirrorOpText(MirrorOp op) {
  switch (op) {
    case MirrorOp::kCreate: return "create";
    case MirrorOp::kOverwrite: return "overwrite";
    case MirrorOp::kDelete: return "delete";
  }
  return "";
}

bool Mirror::Same(const MirrorEntry* a, const MirrorEntry* b) {
  // Null stands for an absent entry, so two absent ones are the same.
  if (a == nullptr || b == nullptr) return a == b;
  if (a->dir != b->dir) return false;
  // Two folders are equal whatever their times, since a folder's time changes whenever an entry is
  // added or removed.
  return a->dir || (a->size == b->size && a->mtimeNs == b->mtimeNs);
}

std::map<std::string, MirrorEntry> Mirror::Scan(const std::string& root) {
  std::map<std::string, MirrorEntry> out;
  ScanInto(root, "", &out);
  return out;
}

void Mirror::SetRoots(const std::string& localRoot, const std::string& cloudRoot) {
  // base_ describes one pair of roots; kept for another pair, its entries would read as deletions.
  // Setting the same roots again keeps all state.
  if (localRoot != localRoot_ || cloudRoot != cloudRoot_) Forget();
  localRoot_ = localRoot;
  cloudRoot_ = cloudRoot;
}

// With base_ empty nothing can count as deleted: an entry on one side only is copied to the other,
// and where both have one that differs, the conflict rules in Pass choose.
void Mirror::Forget() {
  base_.clear();
  localHold_ = FolderHold();
  cloudHold_ = FolderHold();
  folderHolds_.clear();
  pendingRemovals_.clear();
}

std::vector<MirrorChange> Mirror::Pass() {
  std::vector<MirrorChange> changes;
  if (localRoot_.empty() || cloudRoot_.empty()) return changes;
  const auto local = Scan(localRoot_);
  const auto cloud = Scan(cloudRoot_);
  // A root that vanished while it was scanned reads as emptied; acting on that would remove
  // every file on the other side. The caller sees the missing root at its next look.
  if (!base_.empty() && (!IsDirectory(localRoot_) || !IsDirectory(cloudRoot_))) {
    // Remembering the loss makes the pass after the root's return start from Forget, even if the
    // very same folder comes back.
    if (!IsDirectory(localRoot_)) localHold_.Lose();
    if (!IsDirectory(cloudRoot_)) cloudHold_.Lose();
    return changes;
  }
  // A root that is there again, or was made anew since the last pass, holds whatever was put
  // into it meanwhile (a copy may have made it again around one file): merged, not mirrored.
  // Checked after the scan, so that a root replaced while it was scanned is caught too.
  if (!localHold_.Same(localRoot_) || !cloudHold_.Same(cloudRoot_)) Forget();

  // The same for the protected folders: one that is missing on either side is left alone, one
  // that is back or was made anew is merged.
  std::vector<std::string> missing;
  if (protectDepth_ > 0) {
    std::vector<std::string> renewed;
    for (const auto& e : base_) {
      // Only folders at exactly this depth are protected: with a depth of 2 that is "a/b", but
      // neither "a" nor "a/b/c".
      if (!e.second.dir || Depth(e.first) != static_cast<size_t>(protectDepth_)) continue;
      const MirrorEntry* l = Lookup(local, e.first);
      const MirrorEntry* c = Lookup(cloud, e.first);
      const bool localMissing = l == nullptr || !l->dir;
      const bool cloudMissing = c == nullptr || !c->dir;
      if (localMissing || cloudMissing) {
        // This makes the hold if there was none, so that the loss is also remembered for a folder
        // that was never opened, as after Load.
        auto& hold = folderHolds_[e.first];
        if (localMissing) hold.first.Lose();
        if (cloudMissing) hold.second.Lose();
        missing.push_back(e.first);
        continue;
      }
      auto hold = folderHolds_.find(e.first);
      if (hold != folderHolds_.end() &&
          (!hold->second.first.Same(localRoot_ + "/" + e.first) ||
           !hold->second.second.Same(cloudRoot_ + "/" + e.first))) {
        renewed.push_back(e.first);
      }
    }
    // The effect of Forget, limited to one folder: without base entries its contents are merged.
    // The hold is dropped so that the end of the pass can open the new folder.
    for (const std::string& folder : renewed) {
      for (auto it = base_.begin(); it != base_.end();) {
        if (it->first == folder || IsBelow(it->first, folder)) {
          it = base_.erase(it);
        } else {
          ++it;
        }
      }
      folderHolds_.erase(folder);
    }
  }
  // Parents are held back too, so that deleting "a" is not carried over while "a/b" is missing.
  // "a/c" is still handled as usual.
  const auto held = [&missing](const std::string& key) {
    for (const std::string& folder : missing) {
      if (Touches(key, folder)) return true;
    }
    return false;
  };

  std::vector<std::string> keys;
  // Keys from base_ are needed as well, for an entry that is gone from both sides appears in
  // neither scan and would stay in base_.
  for (const auto& e : base_) keys.push_back(e.first);
  for (const auto& e : local) keys.push_back(e.first);
  for (const auto& e : cloud) keys.push_back(e.first);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  std::vector<Action> actions;
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::string> stillPending;  // in the order of the keys
  for (const std::string& key : keys) {
    if (held(key)) continue;
    const MirrorEntry* l = Lookup(local, key);
    const MirrorEntry* c = Lookup(cloud, key);
    const MirrorEntry* b = Lookup(base_, key);
    const bool localChanged = !Same(l, b);
    const bool cloudChanged = !Same(c, b);
    if (!localChanged && !cloudChanged) continue;
    // With one side changed, that side is the source. A file that is in base_ and on the cloud
    // side but not in the local scan gives toCloud with a null source, which is a deletion.
    bool toCloud = localChanged;
    if (localChanged && cloudChanged) {
      // Both sides arrived at the same state, such as a deletion on each; only base_ has to
      // follow.
      if (Same(l, c)) {
        if (l == nullptr) base_.erase(key); else base_[key] = *l;
        continue;
      }
      // In a conflict an existing entry beats a deletion, and the local side wins if one is a file
      // and the other a folder. Between two files the later time wins, and a tie goes to the local
      // one: local 200 against cloud 150 goes to the cloud.
      if (l == nullptr) toCloud = false;
      else if (c == nullptr) toCloud = true;
      else if (l->dir != c->dir) toCloud = true;
      else toCloud = l->mtimeNs >= c->mtimeNs;
    }
    const MirrorEntry* source = toCloud ? l : c;
    const bool deletion = source == nullptr;
    // A removal is carried out only after it has been seen for removalSettle_. If that is 2 s and
    // it is first seen at 0 s, a pass at 1 s waits and one at 2 s acts. Until then base_ keeps the
    // entry, so the difference stays visible; a change of direction starts the wait again.
    if (deletion && removalSettle_.count() > 0) {
      auto pending = pendingRemovals_.find(key);
      if (pending == pendingRemovals_.end() || pending->second.toCloud != toCloud) {
        pendingRemovals_[key] = PendingRemoval{toCloud, now};
        stillPending.push_back(key);
        continue;
      }
      if (now - pending->second.since < removalSettle_) {
        stillPending.push_back(key);
        continue;
      }
      pendingRemovals_.erase(pending);
    }
    actions.push_back(Action{key, toCloud, deletion});
  }
  // A removal no longer seen (the entry is back, or lies in a folder that vanished meanwhile)
  // starts afresh if it is seen again.
  for (auto it = pendingRemovals_.begin(); it != pendingRemovals_.end();) {
    if (std::binary_search(stillPending.begin(), stillPending.end(), it->first)) {
      ++it;
    } else {
      it = pendingRemovals_.erase(it);
    }
  }
  // Parents are made before their entries and emptied before they go.
  std::stable_sort(actions.begin(), actions.end(), [](const Action& a, const Action& b) {
    if (a.deletion != b.deletion) return !a.deletion;
    // A folder's key is a prefix of the keys below it and sorts before them: "a" is made before
    // "a/b", while "a/b" is deleted before "a".
    return a.deletion ? a.key > b.key : a.key < b.key;
  });

  for (const Action& a : actions) {
    const std::string sourcePath = (a.toCloud ? localRoot_ : cloudRoot_) + "/" + a.key;
    const std::string targetPath = (a.toCloud ? cloudRoot_ : localRoot_) + "/" + a.key;
    const MirrorEntry* source = Lookup(a.toCloud ? local : cloud, a.key);
    struct stat st;
    // The target is looked at afresh, since earlier actions of this pass or other programs may
    // have changed it after the scan.
    const bool targetExists = lstat(targetPath.c_str(), &st) == 0;
    const bool targetIsDir = targetExists && S_ISDIR(st.st_mode);
    MirrorChange change;
    change.toCloud = a.toCloud;
    change.path = a.key;
    boost::system::error_code ec;
    std::string error;

    if (a.deletion) {
      change.op = MirrorOp::kDelete;
      change.dir = targetIsDir;
      // Already gone, so there is no change to report and only base_ is brought into line.
      if (!targetExists) {
        base_.erase(a.key);
        continue;
      }
      if (targetIsDir) {
        // rmdir refuses a folder that still has entries, which spares files that came after the
        // scan or that the scan skips.
        if (rmdir(targetPath.c_str()) != 0) {
          if (errno == ENOTEMPTY || errno == EEXIST) {
            // New entries arrived on the other side: the folder stays on both sides.
            mkdir(sourcePath.c_str(), 0755);
            // Recorded as agreed, so that the next pass does not take the folder for a deletion
            // again and carries its new entries across.
            base_[a.key] = MirrorEntry{true, 0, 0};
          } else {
            fprintf(stderr, "mirror: remove %s: %s\n", targetPath.c_str(), strerror(errno));
          }
          continue;
        }
      } else if (unlink(targetPath.c_str()) != 0 && errno != ENOENT) {
        fprintf(stderr, "mirror: remove %s: %s\n", targetPath.c_str(), strerror(errno));
        continue;
      }
      base_.erase(a.key);
      changes.push_back(change);
      continue;
    }

    change.dir = source->dir;
    if (source->dir) {
      // A file under this name would keep the folder from being made.
      if (targetExists && !targetIsDir) unlink(targetPath.c_str());
      fs::create_directories(targetPath, ec);
      if (ec) {
        fprintf(stderr, "mirror: create %s: %s\n", targetPath.c_str(), ec.message().c_str());
        continue;
      }
      base_[a.key] = *source;
      // A folder that was there already is taken into base_ without being reported.
      if (!targetIsDir) {
        change.op = MirrorOp::kCreate;
        changes.push_back(change);
      }
      continue;
    }
    // rename cannot put a file in the place of a folder, so the folder goes first. The result is
    // then reported as a creation, not an overwrite.
    if (targetIsDir) fs::remove_all(targetPath, ec);
    MirrorEntry copied;
    if (!CopyFile(sourcePath, targetPath, &copied, &error)) {
      fprintf(stderr, "mirror: %s\n", error.c_str());
      continue;
    }
    // The entry as copied, not as scanned: the source may have changed in between, and base_ must
    // describe what the target now holds.
    base_[a.key] = copied;
    change.op = targetExists && !targetIsDir ? MirrorOp::kOverwrite : MirrorOp::kCreate;
    change.mtimeNs = copied.mtimeNs;
    changes.push_back(change);
  }

  // Done after the actions, so that folders made in this pass are held from now on.
  localHold_.Refresh(localRoot_);
  cloudHold_.Refresh(cloudRoot_);
  for (auto it = folderHolds_.begin(); it != folderHolds_.end();) {
    // A hold without a base entry would compare a folder made later under the same key with the
    // old one.
    if (base_.count(it->first) == 0) {
      it = folderHolds_.erase(it);
    } else {
      ++it;
    }
  }
  if (protectDepth_ > 0) {
    for (const auto& e : base_) {
      if (!e.second.dir || Depth(e.first) != static_cast<size_t>(protectDepth_)) continue;
      auto& hold = folderHolds_[e.first];
      hold.first.Refresh(localRoot_ + "/" + e.first);
      hold.second.Refresh(cloudRoot_ + "/" + e.first);
    }
  }
  return changes;
}

Json::Value Mirror::Save() const {
  Json::Value out(Json::objectValue);
  for (const auto& e : base_) {
    // Each entry becomes [dir, size, mtimeNs], the order Load relies on: a file of 12 bytes with
    // time 5 gives [false, 12, 5].
    Json::Value v(Json::arrayValue);
    v.append(e.second.dir);
    v.append(static_cast<Json::UInt64>(e.second.size));
    v.append(static_cast<Json::Int64>(e.second.mtimeNs));
    out[e.first] = v;
  }
  return out;
}

void Mirror::Load(const Json::Value& saved) {
  // Holds and pending removals are not saved. The first pass after loading therefore compares
  // against the loaded entries alone, and anything missing since the save counts as a removal.
  Forget();
  if (!saved.isObject()) return;
  for (const std::string& key : saved.getMemberNames()) {
    const Json::Value& v = saved[key];
    if (!v.isArray() || v.size() != 3) continue;
    MirrorEntry e;
    e.dir = v[0].asBool();
    e.size = v[1].asUInt64();
    e.mtimeNs = v[2].asInt64();
    base_[key] = e;
  }
}

}  // namespace pelkor_sim
