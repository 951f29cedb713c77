// The upload leg: marked local files copied into the cloud folder through the hidden temporary
// folder, removals applied there, and the wait for the peers' confirmations; the upload
// waitlist, the error list and the per-file status list.
#define PELKOR_LOG_SOURCE "Pelkor_Manager.cpp"

#include <algorithm>
#include <chrono>
#include <locale>
#include <map>
#include <memory>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/chrono/duration.hpp>

#include "PelkorFileUtils.h"
#include "Pelkor_DBManager.h"
#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"

namespace varen_pelkor {

namespace {

// Error ages are measured on the steady clock, held in the entry's time field.
boost::posix_time::ptime SteadyNow() {
  // The steady clock's count is laid onto 1970 only to fit the time type. The result is not a
  // calendar date and has meaning only as a difference from another SteadyNow() value, which a
  // change of the system clock cannot distort.
  auto since = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) +
         boost::posix_time::microseconds(since.count());
}

// The entry's path begins the given path (letter case aside) and ends there or at a "\": an
// entry for a folder matches every path below it.
bool FolderMatches(const std::string& entryPath, const std::string& path) {
  // An empty entry path would begin every path and so match everything. The length test also keeps
  // the loop below from reading past the end of the shorter path.
  if (entryPath.empty() || path.size() < entryPath.size()) {
    return false;
  }
  // Letter case folded as by the default locale, character by character, without copies: the
  // waitlist is searched for every confirmation.
  const std::ctype<char>& ctype = std::use_facet<std::ctype<char>>(std::locale());
  for (size_t i = 0; i < entryPath.size(); ++i) {
    if (ctype.tolower(entryPath[i]) != ctype.tolower(path[i])) {
      return false;
    }
  }
  // The match must end at a folder boundary: entry "C:\a\b" matches "C:\a\b\c.txt", whose next
  // character is "\", but not "C:\a\bc". An entry that itself ends in "\" has its boundary
  // already.
  return path.size() == entryPath.size() || entryPath.back() == '\\' ||
         path[entryPath.size()] == '\\';
}

// False also covers a path that is no folder and a folder that cannot be listed, so false here
// does not mean "has content". IsNonEmptyFolder answers the same way, and a caller that needs
// certainty asks the question it wants to see confirmed.
bool IsEmptyFolder(const std::string& path) {
  std::vector<std::string> list;
  return Pelkor_FileUtility::IsDirectory(path) &&
         Pelkor_FileUtility::GetFileList(path, list, false) == 0 && list.empty();
}

bool IsNonEmptyFolder(const std::string& path) {
  std::vector<std::string> list;
  return Pelkor_FileUtility::IsDirectory(path) &&
         Pelkor_FileUtility::GetFileList(path, list, false) == 0 && !list.empty();
}

// Dates count whole seconds, so a file replaced within the second of its last sync keeps the
// date of the version before it. Two regular files of different sizes are different versions
// all the same; anything else is told apart by its date alone.
bool SameSizeOrNotTwoFiles(const std::string& first, const std::string& second) {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (Pelkor_FileUtility::GetFileSize(first, a) != 0 ||
      Pelkor_FileUtility::GetFileSize(second, b) != 0) {
    return true;
  }
  return a == b;
}

}  // namespace

// ---- waitlist, error list, per-file status list ------------------------------------------

void Pelkor_Manager::AddRemoteFilePath(const std::string& path, int operation) {
  Pelkor_RemoteFileEntry entry;
  entry.cloudPath = path;
  // The callers in this leg pass 0 for an upload and 1 for a removal. No check for duplicates is
  // made: a path added twice is two entries, and both are waited for.
  entry.operation = operation;
  boost::lock_guard<boost::mutex> lock(m_waitlistMutex);
  m_waitlist.push_back(entry);
  PELKOR_LOG_INFO("%s has been added to upload waitlist", path.c_str());
}

// Applies a report about a path to the first matching entry, which may be that of a folder above
// it. Either the error is noted, or the entry is erased if asked, or it stays as it is. True means
// that an entry matched, not that it changed.
bool Pelkor_Manager::UpdateRemoteFileList(const std::string& path, bool remove,
                                          const std::string& errorType,
                                          const std::string& errorCode) {
  boost::lock_guard<boost::mutex> lock(m_waitlistMutex);
  for (auto it = m_waitlist.begin(); it != m_waitlist.end(); ++it) {
    if (!FolderMatches(it->cloudPath, path)) {
      continue;
    }
    // Only the first error is noted, so a repeated one does not restart errorTime and the entry's
    // age counts from the first failure. A repeated error with remove set takes the other branch
    // and erases the entry.
    if (!errorType.empty() && !errorCode.empty() && it->errorType.empty() &&
        it->errorCode.empty()) {
      it->errorType = errorType;
      it->errorCode = errorCode;
      it->errorTime = SteadyNow();
    } else if (remove) {
      PELKOR_LOG_INFO("%s has been removed from upload waitlist", it->cloudPath.c_str());
      // The erase invalidates the iterator, so the function has to leave the loop right after it,
      // and the path is logged before.
      m_waitlist.erase(it);
    }
    return true;
  }
  return false;
}

// Hands the match out as a copy made under the lock, since the entry itself may be erased as soon
// as the lock is released. With no match, entry is left untouched. Entries are tried in the order
// they were added.
bool Pelkor_Manager::FindWaitlistEntryByFolder(const std::string& path,
                                               Pelkor_RemoteFileEntry& entry) {
  boost::lock_guard<boost::mutex> lock(m_waitlistMutex);
  for (const Pelkor_RemoteFileEntry& candidate : m_waitlist) {
    if (FolderMatches(candidate.cloudPath, path)) {
      entry = candidate;
      return true;
    }
  }
  return false;
}

// Compares whole paths, not folders: withdrawing the entry of one failed file must not take the
// entry of a folder above it. One call removes one entry.
void Pelkor_Manager::RemoveWaitlistEntry(const std::string& path) {
  boost::lock_guard<boost::mutex> lock(m_waitlistMutex);
  for (auto it = m_waitlist.begin(); it != m_waitlist.end(); ++it) {
    if (boost::algorithm::iequals(it->cloudPath, path)) {
      m_waitlist.erase(it);
      return;
    }
  }
}

void Pelkor_Manager::ClearWaitlist() {
  boost::lock_guard<boost::mutex> lock(m_waitlistMutex);
  m_waitlist.clear();
}

size_t Pelkor_Manager::GetWaitlistSize() {
  boost::lock_guard<boost::mutex> lock(m_waitlistMutex);
  return m_waitlist.size();
}

// Gives up entries whose error has lasted too long, moving them from the waitlist to the error
// list and, if wanted, copying them to the caller. Age is counted in steps of secondStepMs, the
// same length as one round of the wait in SyncToRemote.
void Pelkor_Manager::ScavengeRemoteFilePath(std::vector<Pelkor_RemoteFileEntry>* moved) {
  // The lower bound of 1 keeps the division below from dividing by zero when the step is
  // configured as 0.
  const long long stepMs = std::max(1, m_timing.secondStepMs);
  const boost::posix_time::ptime now = SteadyNow();
  boost::lock_guard<boost::mutex> lock(m_waitlistMutex);
  for (auto it = m_waitlist.begin(); it != m_waitlist.end();) {
    // An entry without an error has no errorTime and does not age, however long it has been
    // waiting.
    if (it->errorTime.is_not_a_date_time()) {
      ++it;
      continue;
    }
    long long steps = (now - it->errorTime).total_milliseconds() / stepMs;
    // The division drops the fraction: with a step of 1000 ms, an error 2500 ms old counts as 2
    // steps. An age of exactly kErrorAgeSteps still stays; the next full step moves it.
    if (steps <= kErrorAgeSteps) {
      ++it;
      continue;
    }
    PELKOR_LOG_INFO("File %s is in error state for more than threshold, removing it from wait state %d",
                    it->cloudPath.c_str(), static_cast<int>(steps));
    if (moved != nullptr) {
      moved->push_back(*it);
    }
    // The waitlist mutex guards the error list too, so whoever holds it finds the entry in one
    // list or the other and not between them.
    m_errorList.push_back(*it);
    it = m_waitlist.erase(it);
  }
}

void Pelkor_Manager::AddFileStatus(const std::string& path, const std::string& errorCode,
                                   const std::string& errorType) {
  Pelkor_RemoteFileEntry entry;
  entry.cloudPath = path;
  entry.errorCode = errorCode;
  entry.errorType = errorType;
  boost::lock_guard<boost::mutex> lock(m_fileStatusMutex);
  m_fileStatusList.push_back(entry);
}

bool Pelkor_Manager::FindFileStatus(const std::string& path, Pelkor_RemoteFileEntry& entry,
                                    bool remove) {
  boost::lock_guard<boost::mutex> lock(m_fileStatusMutex);
  for (auto it = m_fileStatusList.begin(); it != m_fileStatusList.end(); ++it) {
    // This comparison is exact, letter case included, unlike those of the waitlist. With remove
    // set the result is used up, so one report is not applied twice; of several for one path the
    // oldest comes first.
    if (it->cloudPath == path) {
      entry = *it;
      if (remove) {
        m_fileStatusList.erase(it);
      }
      return true;
    }
  }
  return false;
}

// ---- the leg ------------------------------------------------------------------------------

bool Pelkor_Manager::WaitForReportedFile(const std::string& cloudPath, int operation) {
  // Takes up a result that was reported before the path was on the waitlist. A result with both
  // error strings makes the new entry start ageing at once; any other leaves it waiting for a
  // confirmation. False means there was no result, and the caller finishes the file itself.
  Pelkor_RemoteFileEntry reported;
  if (!FindFileStatus(cloudPath, reported, true)) {
    return false;
  }
  AddRemoteFilePath(cloudPath, operation);
  UpdateRemoteFileList(cloudPath, false, reported.errorType, reported.errorCode);
  return true;
}

// Narrows the store's marked rows to those in scope, handles them one by one, then waits for the
// waitlist to empty. It returns 0 on success and a negative status for an unknown store, a failed
// listing or a detected conflict. Failures of single files are gathered and thrown at the end, so
// that their paths travel with the status.
int Pelkor_Manager::SyncToRemote(Pelkor_Store* store, bool detectOnly) {
  PELKOR_LOG_INFO("SyncToRemote +++");
  Pelkor_StoreKey key;
  if (store == nullptr || !GetListedStoreKey(store, key)) {
    PELKOR_LOG_ERROR("Store handle not found!");
    return Pelkor_Error_InvalidInput;
  }
  // The lookups of the sync paths and collections are made once for every file of the leg
  // and every confirmation meanwhile.
  Pelkor_DBManager::Pass pass(m_dbManager);
  std::vector<Pelkor_SyncFile> kept;
  int status = m_dbManager->GetLocalFileListByState(m_varenId, m_cloudName, key, kept);
  // A store that has no collection yet has nothing marked: nothing to do, no failure.
  if (status < 0 && status != Pelkor_Error_DBNoRow) {
    PELKOR_LOG_ERROR("GetLocalFileList() failed, status is %d!", status);
    return status;
  }
  // The rows in scope are kept in place: one list of the store's marked files, not two.
  size_t inScope = 0;
  for (Pelkor_SyncFile& row : kept) {
    // The host is asked only about rows that lie in a known sync path; a row that either test
    // refuses keeps its mark and is merely left out of this leg.
    if (m_dbManager->LocalFileExistsInSyncPathTable(row) &&
        GetCallback().OnNeedSyncing(store, Pelkor_SyncPhase_ToRemote,
                                    row.SyncState != Pelkor_AssetState_Add ? 1 : 0, row.LocalPath,
                                    row.RelativePath)) {
      // A row already in its place is not moved, as moving a row onto itself could empty its
      // strings. With rows A, B, C and B out of scope, A stays, C moves to index 1 and the list is
      // cut to 2.
      if (&kept[inScope] != &row) {
        kept[inScope] = std::move(row);
      }
      ++inScope;
    } else {
      PELKOR_LOG_INFO("The remote file: %s with local path: %s, falls outside of upload scope, ignore it...",
                      row.RelativePath.c_str(), row.LocalPath.c_str());
    }
  }
  kept.resize(inScope);
  if (kept.empty()) {
    PELKOR_LOG_INFO("No local file needs update!");
    UpdateProgress(store, Pelkor_SyncPhase_ToRemote, 0, 0, detectOnly);
    return 0;
  }

  const int total = static_cast<int>(kept.size());
  // The two counters differ on purpose: handled counts files that ended without waiting for a
  // confirmation, done counts those among them that show as progress. A file that fails raises
  // handled alone.
  int done = 0;
  int handled = 0;
  int keptStatus = 0;
  std::vector<std::string> failed;
  // One failed file does not stop the others: every path is collected, while the first status
  // becomes that of the leg.
  auto fail = [&](const std::string& localPath, int s) {
    PELKOR_LOG_ERROR("SyncOneFileToRemote() failed for %s, status is %d!", localPath.c_str(), s);
    failed.push_back(localPath);
    if (keptStatus == 0) {
      keptStatus = s;
    }
  };
  UpdateProgress(store, Pelkor_SyncPhase_ToRemote, total, 0, detectOnly);
  {
    // The copies into the cloud folder run on copy threads, so that their flushes overlap;
    // every other step of a file stays here, in the order of the files.
    std::unique_ptr<Pelkor_CopyWorkers> copies =
        Pelkor_CopyWorkers::ForLeg(m_copyThreads, kept.size(), detectOnly);
    // Declared after the workers, so destroyed before them: the manager's pointer is cleared while
    // they still exist. It also runs when the block is left by a detected conflict or by the
    // exception of an interruption, so no hand-over data remains for the next leg.
    struct HandOver {
      Pelkor_Manager& m;
      ~HandOver() {
        m.m_uploadCopies = nullptr;
        m.m_handedCopies.clear();
        m.m_copiesHanded = 0;
      }
    } handOver{*this};
    // Without workers this is null, and SyncAddOneFileToRemote then copies on this thread.
    m_uploadCopies = copies.get();
    // What is left to do for a copy that came back: as the copy on this thread would have done.
    auto takeUp = [&](const std::vector<Pelkor_CopyWorkers::Result>& results) {
      // A failed copy gives up its waitlist entry, since no confirmation will come for it, and
      // counts as handled. A successful one stays on the waitlist, and only now is its remote row
      // dropped; after a failure that row remains, so the next run can still see the conflict.
      for (const Pelkor_CopyWorkers::Result& result : results) {
        const HandedCopy& copy = m_handedCopies[result.id];
        const int s = FileUtilsErrorToPelkorError(result.status);
        if (s != 0) {
          PELKOR_LOG_ERROR("Failed to copy %s to %s, status is %d!", copy.localPath.c_str(),
                           copy.cloudPath.c_str(), s);
          RemoveWaitlistEntry(copy.cloudPath);
          UpdateProgress(store, Pelkor_SyncPhase_ToRemote, total, done, detectOnly);
          ++handled;
          fail(copy.localPath, s);
        } else if (copy.hadRemoteRow) {
          DropRemoteRow(copy.remoteRow, copy.cloudPath, DropCaller::Upload);
        }
        // Erased last, because copy is a reference into this element.
        m_handedCopies.erase(result.id);
      }
    };
    for (Pelkor_SyncFile& row : kept) {
      // Here the interrupt() of StopSync takes effect between two files; SyncImpl catches the
      // exception and ends the run as cancelled.
      boost::this_thread::interruption_point();
      int s = SyncOneFileToRemote(store, row, total, done, handled, detectOnly);
      if (s < 0) {
        // A detecting pass has its answer with the first conflict, so the remaining rows are not
        // looked at.
        if (detectOnly && s == Pelkor_Error_Conflict) {
          return Pelkor_Error_Conflict;
        }
        fail(row.LocalPath, s);
      }
      if (copies) {
        takeUp(copies->TakeFinished());
      }
    }
    if (copies) {
      // All copies must be back before the block ends, because takeUp needs the hand-over records,
      // and because the wait below starts from the final values of done and handled.
      takeUp(copies->WaitAll());
    }
  }

  // Wait until every file put on the waitlist is confirmed, failed or given up.
  int complete = done;
  int last = handled;
  std::vector<Pelkor_RemoteFileEntry> givenUp;
  for (size_t waiting = GetWaitlistSize(); waiting != 0; waiting = GetWaitlistSize()) {
    boost::this_thread::interruption_point();
    // What is no longer waiting counts as finished, and only the increase since the last round is
    // added. With total 10, handled 3 and done 2, seven files wait and nothing changes; when five
    // are left, finished is 5 and complete becomes 2 + (5 - 3) = 4.
    int finished = total - static_cast<int>(waiting);
    if (finished != last) {
      complete += finished - last;
      UpdateProgress(store, Pelkor_SyncPhase_ToRemote, total, complete, detectOnly);
      last = finished;
    }
    // Without this, an entry whose error is never followed by a confirmation would keep the loop
    // running. Entries without an error are left to their confirmation, and the loop has no time
    // limit of its own; an interruption ends it too.
    ScavengeRemoteFilePath(&givenUp);
    boost::this_thread::sleep_for(boost::chrono::milliseconds(m_timing.secondStepMs));
  }

  // By now every file is confirmed, failed or given up, so a failed wait for the idle state is
  // logged and does not alter the result of the leg.
  if (!IsJobIdle()) {
    int s = WaitforDrumeResponse(m_jobMutex, m_idleCondition, "IdleState wait", m_idle,
                                 kIdleWaitAfterUploadSeconds);
    if (s < 0) {
      PELKOR_LOG_ERROR("Idle state wait failed after upload waitlist exhaustion, status is %d, proceeding anyway",
                       s);
    }
  }
  // Takes off the files that ended without counting as done: with total 10, handled 3 and done 2
  // the last report is 10 - (3 - 2) = 9.
  UpdateProgress(store, Pelkor_SyncPhase_ToRemote, total, total - (handled - done), detectOnly);

  // Files the sync service kept failing and that were given up are failures of this run, named
  // in its report (and so not reported a second time from the error list).
  for (const Pelkor_RemoteFileEntry& entry : givenUp) {
    // The host knows its files by local path, so the row whose cloud path matches is looked up
    // again. If none does, the cloud path itself is reported.
    std::string name = entry.cloudPath;
    for (const Pelkor_SyncFile& row : kept) {
      std::string cloudPath;
      if (GetCheckedRemotePath(row, cloudPath) == 0 &&
          boost::algorithm::iequals(cloudPath, entry.cloudPath)) {
        name = row.LocalPath;
        break;
      }
    }
    PELKOR_LOG_ERROR("%s was not confirmed by the sync service!", name.c_str());
    if (std::find(failed.begin(), failed.end(), name) == failed.end()) {
      failed.push_back(name);
    }
    // A status from an earlier failure takes precedence. With Pelkor_Error_SomeItemsFailed,
    // FinishRun calls the completion handler after the error handler, so the host also gets the
    // lists of what did succeed.
    if (keptStatus == 0) {
      keptStatus = Pelkor_Error_SomeItemsFailed;
    }
    boost::lock_guard<boost::mutex> lock(m_waitlistMutex);
    for (auto it = m_errorList.begin(); it != m_errorList.end(); ++it) {
      // The error time is compared as well, so an entry left by another failure of the same path
      // stays in the list.
      if (it->cloudPath == entry.cloudPath && it->errorTime == entry.errorTime) {
        m_errorList.erase(it);
        break;
      }
    }
  }
  if (keptStatus == 0) {
    return 0;
  }
  PELKOR_LOG_ERROR("Failed for to sync from local to remote, status is %d!", keptStatus);
  throw Pelkor_Exception() << pelkor_error_number(keptStatus) << pelkor_error_file_path(failed);
}

// Chooses the handler by the mark on the row; a row in any state but Add or Remove is left alone
// and yields 0.
int Pelkor_Manager::SyncOneFileToRemote(Pelkor_Store* store, Pelkor_SyncFile& record, int total,
                                        int& done, int& handled, bool detectOnly) {
  int status = 0;
  if (record.SyncState == Pelkor_AssetState_Add) {
    status = SyncAddOneFileToRemote(store, record, total, done, handled, detectOnly);
    if (status < 0) {
      PELKOR_LOG_ERROR("SyncAddOneFileToRemote() failed for \"%s\", status is %d!",
                       record.LocalPath.c_str(), status);
    }
  } else if (record.SyncState == Pelkor_AssetState_Remove) {
    status = SyncRemoveOneFileFromRemote(store, record, total, done, handled, detectOnly);
    if (status < 0) {
      PELKOR_LOG_ERROR("SyncRemoveOneFileFromRemote() failed for \"%s\", status is %d!",
                       record.LocalPath.c_str(), status);
    }
  }
  return status;
}

// Rules out the cases that need no copy first (file gone, already in place, conflict lost), and
// only then puts the path on the waitlist and copies. An exit through count ends the file here,
// while a file left on the waitlist is finished by the wait in SyncToRemote.
int Pelkor_Manager::SyncAddOneFileToRemote(Pelkor_Store* store, Pelkor_SyncFile& record,
                                           int total, int& done, int& handled, bool detectOnly) {
  // A file finished at once: its progress is reported and it counts as handled.
  auto count = [&](int status) {
    UpdateProgress(store, Pelkor_SyncPhase_ToRemote, total, done, detectOnly);
    ++handled;
    return status;
  };
  const std::string& localPath = record.LocalPath;
  PELKOR_LOG_INFO("Local file %s", localPath.c_str());
  std::u16string wide;
  // The converted path is not used further; the conversion only tests that the name is valid. When
  // the file is gone there is nothing left to upload, so its record is deleted and it counts as
  // handled but not as done.
  if (!Pelkor_FileUtility::Utf8ToWide(localPath, wide) || !Pelkor_FileUtility::Exists(localPath)) {
    PELKOR_LOG_ERROR("Local file %s does not exist!", localPath.c_str());
    int status = m_dbManager->DeleteLocalFile(record);
    if (status < 0) {
      PELKOR_LOG_ERROR("Pelkor_DBManager::DeleteLocalFile() failed for %s, status is %d!",
                       localPath.c_str(), status);
      return count(status);
    }
    return count(0);
  }
  std::string cloudPath;
  int status = GetCheckedRemotePath(record, cloudPath);
  if (status < 0) {
    return count(status);
  }
  std::string localDate;
  status = FileUtilsErrorToPelkorError(Pelkor_FileUtility::GetLastModifiedDate(localPath, localDate));
  if (status != 0) {
    PELKOR_LOG_ERROR("GetLastModifiedDate() failed for %s, status is %d!", localPath.c_str(),
                     status);
    return count(status);
  }
  Pelkor_SyncFile remoteRow;
  status = m_dbManager->GetRemoteFileByRemotePath(record, remoteRow);
  // A missing row is the normal case, not a failure. An existing one means the remote side has a
  // change on record for the same path, which is a conflict until the dates below say otherwise.
  const bool haveRemoteRow = status == 0;
  if (status != 0 && status != Pelkor_Error_DBNoRow) {
    PELKOR_LOG_ERROR("GetRemoteFileByRemotePath() failed for %s, status is %d!",
                     record.RelativePath.c_str(), status);
    return count(status);
  }
  bool conflict = false;
  if (haveRemoteRow) {
    PELKOR_LOG_WARNING("Conflict for file %s!", record.RelativePath.c_str());
    conflict = true;
  }
  // Called only where the local version is in place or its upload has been started. On every
  // failure before that the remote row stays, so that the change it records is not forgotten.
  auto dropRemoteRow = [&]() {
    if (haveRemoteRow) {
      DropRemoteRow(remoteRow, cloudPath, DropCaller::Upload);
    }
  };

  std::string cloudDate;
  if (Pelkor_FileUtility::Exists(cloudPath)) {
    status = FileUtilsErrorToPelkorError(Pelkor_FileUtility::GetLastModifiedDate(cloudPath, cloudDate));
    if (status != 0) {
      PELKOR_LOG_ERROR("GetLastModifiedDate() failed for %s, status is %d!", cloudPath.c_str(),
                       status);
      return count(status);
    }
    if (Pelkor_FileUtility::FileDateCompare(localDate, cloudDate) == 0 &&
        SameSizeOrNotTwoFiles(localPath, cloudPath)) {
      // Already in place. A result the sync engine reported for it makes it wait like an upload.
      if (WaitForReportedFile(cloudPath, 0)) {
        dropRemoteRow();
        return 0;
      }
      // The local record is updated before the remote row is dropped: if the update fails, both
      // are still there for the next run.
      status = m_dbManager->UpdateLocalFileByLocalPath(localPath);
      if (status < 0) {
        PELKOR_LOG_ERROR("UpdateLocalFileByLocalPath() failed for local path \"%s\", status is %d!",
                         localPath.c_str(), status);
        return count(status);
      }
      dropRemoteRow();
      ++done;
      return count(0);
    }
    // If the cloud file still carries the date kept in the local record, it has not changed since,
    // and overwriting it loses nothing. If there is no cloud file, the remote row alone keeps the
    // conflict open.
    conflict = conflict &&
               Pelkor_FileUtility::FileDateCompare(cloudDate, record.LastModifiedDate) != 0;
  }
  if (IsEmptyFolder(localPath) && IsNonEmptyFolder(cloudPath)) {
    PELKOR_LOG_WARNING("Src \"%s\" is an empty folder, Dest \"%s\" is an non-empty folder, ignore it!",
                       localPath.c_str(), cloudPath.c_str());
    return 0;
  }

  if (conflict) {
    if (detectOnly) {
      return Pelkor_Error_Conflict;
    }
    // For an added file the date of the cloud file itself counts. In other states, such as a
    // removal, there may be no file to ask, so the date of the recorded operation stands in.
    std::string remoteDate = remoteRow.OperationDate;
    if (remoteRow.SyncState == Pelkor_AssetState_Add) {
      status = FileUtilsErrorToPelkorError(Pelkor_FileUtility::GetLastModifiedDate(cloudPath, remoteDate));
      if (status != 0) {
        PELKOR_LOG_ERROR("GetLastModifiedDate() failed for %s, status is %d!", cloudPath.c_str(),
                         status);
        return count(status);
      }
    }
    const int age = Pelkor_FileUtility::FileDateCompare(localDate, remoteDate);
    int answer = GetUserChoice(store, Pelkor_SyncPhase_ToRemote, 0, record);
    bool upload = false;
    if (answer == Pelkor_ConflictPolicy_KeepLocal) {
      PELKOR_LOG_INFO("Conflict, use local!");
      upload = true;
    } else if (answer == Pelkor_ConflictPolicy_UseRemote) {
      PELKOR_LOG_INFO("Conflict, use remote!");
    } else if (answer == Pelkor_ConflictPolicy_KeepLatest) {
      // A result of 0 means equal dates and 2 means that the first one, here the local one, is
      // later. Under this policy a tie goes to the local file; the fallback for an unknown policy
      // uploads only if the local file is strictly later.
      upload = age == 0 || age == 2;
      PELKOR_LOG_INFO("Conflict, use the latest, %s!", upload ? "local" : "remote");
    } else {
      PELKOR_LOG_ERROR("Unknown conflict policy %d!", answer);
      upload = age == 2;
    }
    if (!upload) {
      // The remote side stays: the local mark and the remote row wait for the next run.
      ++done;
      return count(0);
    }
  } else if (detectOnly) {
    // No conflict for this file. A detecting pass must stop here, before the waitlist entry and
    // the copy.
    return 0;
  }

  std::string tempFolder;
  status = CreateSmartCopyTempPath(tempFolder);
  if (status < 0) {
    PELKOR_LOG_ERROR("CreateSmartCopyTempPath() failed , status is %d!", status);
    return status;
  }
  // Entered before the copy starts, because a confirmation may arrive as soon as the file appears.
  // If it found no entry, the one added afterwards would wait for a report that had already
  // passed.
  AddRemoteFilePath(cloudPath, 0);
  if (m_uploadCopies != nullptr) {
    // The copy runs on a copy thread; its result is taken up when the leg's files are through.
    const size_t id = m_copiesHanded++;
    // The record is complete before Submit, and takeUp finds it again by the same id. It holds its
    // own copies, since remoteRow and cloudPath end with this call.
    HandedCopy& copy = m_handedCopies[id];
    copy.localPath = localPath;
    copy.cloudPath = cloudPath;
    copy.hadRemoteRow = haveRemoteRow;
    if (haveRemoteRow) {
      copy.remoteRow = remoteRow;
    }
    m_uploadCopies->Submit(id, localPath, cloudPath, tempFolder);
    // Here 0 means handed over, not copied: a failure of the copy reaches the leg through takeUp.
    return 0;
  }
  status = FileUtilsErrorToPelkorError(Pelkor_FileUtility::Copy(localPath, cloudPath, tempFolder));
  if (status != 0) {
    PELKOR_LOG_ERROR("Failed to copy %s to %s, status is %d!", localPath.c_str(), cloudPath.c_str(),
                     status);
    // Nothing will confirm a copy that failed, so an entry left behind would hold up the wait in
    // SyncToRemote.
    RemoveWaitlistEntry(cloudPath);
    return count(status);
  }
  dropRemoteRow();
  return 0;
}

int Pelkor_Manager::SyncRemoveOneFileFromRemote(Pelkor_Store* store, Pelkor_SyncFile& record,
                                                int total, int& done, int& handled,
                                                bool detectOnly) {
  auto count = [&](int status) {
    UpdateProgress(store, Pelkor_SyncPhase_ToRemote, total, done, detectOnly);
    ++handled;
    return status;
  };
  const std::string& localPath = record.LocalPath;
  PELKOR_LOG_INFO("Local file %s was removed...", localPath.c_str());
  // The file is back, so the removal no longer applies: its record is deleted and the cloud file
  // is left alone.
  if (Pelkor_FileUtility::Exists(localPath)) {
    PELKOR_LOG_ERROR("Local file still exists. %s", localPath.c_str());
    int status = m_dbManager->DeleteLocalFile(record);
    if (status < 0) {
      PELKOR_LOG_INFO("DeleteLocalFile() failed for %s, status is %d!", localPath.c_str(), status);
    }
    return count(status);
  }
  std::string cloudPath;
  int status = GetCheckedRemotePath(record, cloudPath);
  if (status < 0) {
    return count(status);
  }
  Pelkor_SyncFile remoteRow;
  status = m_dbManager->GetRemoteFileByRemotePath(record, remoteRow);
  const bool haveRemoteRow = status == 0;
  if (status != 0 && status != Pelkor_Error_DBNoRow) {
    PELKOR_LOG_ERROR("GetRemoteFileByRemotePath() failed for %s, status is %d!",
                     record.RelativePath.c_str(), status);
    return count(status);
  }
  auto dropRemoteRow = [&]() {
    if (haveRemoteRow) {
      DropRemoteRow(remoteRow, cloudPath, DropCaller::Removal);
    }
  };
  const bool cloudExists = Pelkor_FileUtility::Exists(cloudPath);
  if (!cloudExists) {
    // Already gone from the cloud folder.
    if (WaitForReportedFile(cloudPath, 1)) {
      dropRemoteRow();
      return 0;
    }
    status = m_dbManager->DeleteLocalFileByRemotePath(record);
    if (status < 0) {
      PELKOR_LOG_ERROR("DeleteLocalFileByRemotePath() failed for %s, status is %d!",
                       localPath.c_str(), status);
      return count(status);
    }
    dropRemoteRow();
    ++done;
    return count(0);
  }

  // A remote row that also says Remove agrees with the local removal and is no conflict; a row in
  // any other state is one.
  bool conflict = haveRemoteRow && remoteRow.SyncState != Pelkor_AssetState_Remove;
  if (conflict) {
    PELKOR_LOG_INFO("Conflict happened for %s!", localPath.c_str());
  }
  std::string cloudDate;
  status = FileUtilsErrorToPelkorError(Pelkor_FileUtility::GetLastModifiedDate(cloudPath, cloudDate));
  if (status != 0) {
    PELKOR_LOG_ERROR("GetLastModifiedDate() failed for %s, status is %d!", cloudPath.c_str(), status);
    return count(status);
  }
  // The row alone does not settle it. If the cloud file still has the date kept in the local
  // record, it is the very version that was removed locally, and the deletion goes ahead without
  // asking.
  if (conflict && Pelkor_FileUtility::FileDateCompare(cloudDate, record.LastModifiedDate) != 0) {
    if (detectOnly) {
      return Pelkor_Error_Conflict;
    }
    const bool removalNewer =
        Pelkor_FileUtility::FileDateCompare(record.OperationDate, cloudDate) == 2;
    int answer = GetDeletionChoice(store, Pelkor_SyncPhase_ToRemote, 1, record,
                                   "Disallowing keep_latest policy when a deletion is involved. Ask PP for conflict policy again");
    bool remove = false;
    if (answer == Pelkor_ConflictPolicy_KeepLocal) {
      PELKOR_LOG_INFO("Conflict, use local!");
      // The local side is the removal here, so keeping local means deleting the cloud file.
      remove = true;
    } else if (answer == Pelkor_ConflictPolicy_UseRemote) {
      PELKOR_LOG_INFO("Conflict, use remote!");
    } else if (answer != kConflictUnresolved) {
      PELKOR_LOG_ERROR("Should not run here!");
      // For any other answer the later side wins: the file is deleted only if the removal is
      // strictly later than the cloud file's date, and equal dates keep it.
      remove = removalNewer;
    }
    if (!remove) {
      // The cloud file stays (an open conflict never deletes it); the removal mark waits.
      ++done;
      return count(0);
    }
  } else if (detectOnly) {
    return 0;
  }

  // As with an upload, the entry has to exist before the change, so that an early confirmation
  // finds it. It is withdrawn below if the deletion fails.
  AddRemoteFilePath(cloudPath, 1);
  status = FileUtilsErrorToPelkorError(Pelkor_FileUtility::Delete(cloudPath));
  if (status != 0) {
    PELKOR_LOG_ERROR("Failed to delete remote file at %s", cloudPath.c_str());
    RemoveWaitlistEntry(cloudPath);
    return count(status);
  }
  // Dropped only after the deletion has succeeded; until then the row is what shows the next run
  // that the remote side had a change of its own.
  dropRemoteRow();
  return 0;
}

}  // namespace varen_pelkor
