// A pass-through SQLite VFS over the platform's own, registered as the default for the life
// of the object (databases opened meanwhile use it), that turns one condition of the real file
// into a failure: every write fails as a full disk would, the database file opens read-only as
// a write-protected file would, or the files offer no shared memory (so no write-ahead
// journal), as on some network file systems. Tests run as root, where none of them can be made
// with file modes. The condition can be switched on and off while connections opened through
// the VFS stay open (a disk that fills up and is freed again). In any mode it can also hold one
// thread inside its database calls, so a test can look at what that thread has done up to
// there while it waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace pelkor_test {

class FaultVfs {
 public:
  enum Mode { PassThrough, DiskFull, ReadOnlyFile, NoSharedMemory };

  explicit FaultVfs(Mode mode) {
    real_ = sqlite3_vfs_find(nullptr);
    mode_ = mode;
    std::memcpy(&vfs_, real_, sizeof(vfs_));
    name_ = "pelkor-fault-" + std::to_string(reinterpret_cast<uintptr_t>(this));
    vfs_.zName = name_.c_str();
    vfs_.pNext = nullptr;
    vfs_.pAppData = this;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.xOpen = &Open;
    std::memset(&methods_, 0, sizeof(methods_));
    // Shared memory is passed through; memory mapping is not offered.
    methods_.iVersion = 2;
    methods_.xClose = &Close;
    methods_.xRead = &Read;
    methods_.xWrite = &Write;
    methods_.xTruncate = &Truncate;
    methods_.xSync = &Sync;
    methods_.xFileSize = &FileSize;
    methods_.xLock = &LockFile;
    methods_.xUnlock = &UnlockFile;
    methods_.xCheckReservedLock = &CheckReservedLock;
    methods_.xFileControl = &FileControl;
    methods_.xSectorSize = &SectorSize;
    methods_.xDeviceCharacteristics = &DeviceCharacteristics;
    methods_.xShmMap = &ShmMap;
    methods_.xShmLock = &ShmLock;
    methods_.xShmBarrier = &ShmBarrier;
    methods_.xShmUnmap = &ShmUnmap;
    std::memcpy(&noShmMethods_, &methods_, sizeof(methods_));
    noShmMethods_.iVersion = 1;
    EXPECT_EQ(SQLITE_OK, sqlite3_vfs_register(&vfs_, 1));
  }
  ~FaultVfs() {
    const bool wasDefault = sqlite3_vfs_find(nullptr) == &vfs_;
    sqlite3_vfs_unregister(&vfs_);
    if (wasDefault) sqlite3_vfs_register(real_, 1);
  }
  FaultVfs(const FaultVfs&) = delete;
  FaultVfs& operator=(const FaultVfs&) = delete;

  void Set(Mode mode) { mode_ = mode; }

  // From now on every lock the calling thread takes on a database file or its journal's shared
  // memory waits until the test releases it (every statement takes one at its start, a write a
  // few).
  void HoldCallingThread() {
    holdThread_ = std::this_thread::get_id();
    holding_ = true;
  }
  // Until the held thread has reached its `count`th lock (true), or `finished` is set first.
  bool WaitHeld(int count, const std::atomic<bool>& finished) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (held_ < count) {
      if (finished || std::chrono::steady_clock::now() > deadline) return held_ >= count;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // The held lock goes on.
  void Release() { ++released_; }

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
    FaultVfs* owner;
  };

  static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                  int* outFlags) {
    FaultVfs* self = static_cast<FaultVfs*>(vfs->pAppData);
    File* shim = reinterpret_cast<File*>(file);
    shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
    shim->owner = self;
    if (self->mode_ == ReadOnlyFile && (flags & SQLITE_OPEN_MAIN_DB)) {
      flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    }
    int rc = self->real_->xOpen(self->real_, name, shim->real, flags, outFlags);
    if (rc != SQLITE_OK || shim->real->pMethods == nullptr) {
      shim->base.pMethods = nullptr;
      return rc;
    }
    shim->base.pMethods = self->mode_ == NoSharedMemory ? &self->noShmMethods_ : &self->methods_;
    return SQLITE_OK;
  }

  static int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
  static int Read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
    return Real(f)->pMethods->xRead(Real(f), buf, n, off);
  }
  static int Write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
    if (reinterpret_cast<File*>(f)->owner->mode_ == DiskFull) {
      return SQLITE_FULL;
    }
    return Real(f)->pMethods->xWrite(Real(f), buf, n, off);
  }
  static int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    return Real(f)->pMethods->xTruncate(Real(f), size);
  }
  static int Sync(sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); }
  static int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    return Real(f)->pMethods->xFileSize(Real(f), size);
  }
  static int LockFile(sqlite3_file* f, int level) {
    reinterpret_cast<File*>(f)->owner->HoldHere();
    return Real(f)->pMethods->xLock(Real(f), level);
  }

  void HoldHere() {
    if (!holding_ || std::this_thread::get_id() != holdThread_) return;
    const int mine = ++held_;
    // A test that stopped looking must not leave the thread waiting for ever.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (released_ < mine && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  static int UnlockFile(sqlite3_file* f, int level) {
    return Real(f)->pMethods->xUnlock(Real(f), level);
  }
  static int CheckReservedLock(sqlite3_file* f, int* out) {
    return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
  }
  static int FileControl(sqlite3_file* f, int op, void* arg) {
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
  }
  static int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
  static int DeviceCharacteristics(sqlite3_file* f) {
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
  }
  static int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
  }
  static int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    // With the write-ahead journal a transaction's locks are taken here.
    if (flags & SQLITE_SHM_LOCK) reinterpret_cast<File*>(f)->owner->HoldHere();
    return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
  }
  static void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
  static int ShmUnmap(sqlite3_file* f, int deleteFlag) {
    return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
  }

  sqlite3_vfs vfs_;
  sqlite3_vfs* real_ = nullptr;
  sqlite3_io_methods methods_;
  sqlite3_io_methods noShmMethods_;
  std::atomic<Mode> mode_{PassThrough};
  std::string name_;
  std::atomic<bool> holding_{false};
  std::atomic<std::thread::id> holdThread_{};
  std::atomic<int> held_{0};
  std::atomic<int> released_{0};
};


// One VFS for the whole process, in place before the databases of a test open and until the
// process ends, after every connection through it; it starts without a fault.
inline FaultVfs& ProcessDisk() {
  static FaultVfs vfs(FaultVfs::PassThrough);
  return vfs;
}

}  // namespace pelkor_test
