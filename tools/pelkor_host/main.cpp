// pelkor_host: a small host of the settings-sync library. It connects, opens a store, enables a
// sync path over a folder of settings files, marks files for upload or deletion, runs one
// synchronisation in the direction asked for, prints what the completion (or error) callback
// reported, and disconnects.
//
// It uses nothing but the library's public header and libpelkor.so, as an application would.
// What it reports goes to standard output; failures, and what it waits for and how long at
// most, go to standard error.
#include <dirent.h>
#include <sys/stat.h>

#include <pelkor/Pelkor.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The values a run starts from; ParseArgs overwrites those named on the command line. Defaults
// repeated in the usage text have to be changed in both places.
struct Options {
  std::string appId = "CVTX";
  std::string appVersion = "19.0";
  std::string account;
  std::string prefs;
  std::string store = "Presets";
  std::string collection = "Presets";
  std::string folder;
  std::string relative;  // the folder's place in the store; default: the folder's name
  std::string direction = "to-remote";
  std::string workflow = "fenwo";
  // Applied separately to the wait for the cloud folder and to the wait for the sync, so one run
  // can take about twice this long, plus any wait for a remote change.
  int timeoutSeconds = 120;
  int waitRemoteSeconds = 0;   // before a download: wait this long for a remote change
  int conflictPolicy = -1;     // -1: leave the library's default (ask the host)
  int conflictAnswer = Pelkor_ConflictPolicy_KeepLatest;
  bool uploadAll = false;      // mark every file of the folder
  std::vector<std::string> uploads;
  std::vector<std::string> deletions;
  bool quiet = false;
  bool uploadTree = false;     // mark every file below the folder, subfolders included
  bool timing = false;         // print how long the marking and the sync took
};

void Usage(FILE* out) {
  // The text is itself the format string, so a percent sign added to it would have to be doubled.
  fprintf(out,
          "usage: pelkor_host --account ID --prefs DIR --folder DIR [options]\n"
          "  --app-id ID            application id (CVTX)\n"
          "  --app-version V        application version (19.0)\n"
          "  --account ID           the signed-in user's account id\n"
          "  --prefs DIR            the host's preferences folder (the library's database lives below it)\n"
          "  --store NAME           settings store (Presets)\n"
          "  --collection NAME      collection (Presets)\n"
          "  --folder DIR           the folder of settings files to keep in step\n"
          "  --relative PATH        the folder's place in the collection (default: its name)\n"
          "  --direction D          to-remote | to-local | remote-then-local | local-then-remote\n"
          "  --workflow W           fenwo | drume (fenwo)\n"
          "  --upload-all           mark every file directly in the folder for upload\n"
          "  --upload-tree          mark every file below the folder, subfolders included\n"
          "  --upload NAME          mark one file of the folder for upload, also one in a subfolder\n"
          "                         (sub/name.txt; repeatable)\n"
          "  --delete NAME          mark one file of the folder for deletion in the cloud (repeatable)\n"
          "  --conflict-policy N    0 keep local, 1 use remote, 2 keep latest, 3 ask (the default)\n"
          "  --conflict-answer N    what to answer when asked: 0, 1 or 2 (2)\n"
          "  --wait-remote SECONDS  before the sync, wait up to this long for a remote change\n"
          "  --timeout SECONDS      how long to wait for the file-sync service, and for the sync\n"
          "                         to end (120)\n"
          "  --quiet                print only the result lines (failures still go to stderr)\n"
          "  --timing               print the seconds the marking and the sync took\n"
          "\n"
          "Paths are given in POSIX form; every path printed is one the host can open.\n"
          "Exit status: 0 when the sync completed, 1 when it failed, 2 for unusable arguments.\n"
          "\n"
          "Environment (read by the library and the messaging library it uses):\n"
          "  MORVIX_DIR             rendezvous folder shared with the simulated file-sync service and\n"
          "                         application manager (default /tmp/morvix-<uid>; keep it short)\n"
          "  PELKOR_REGISTRY_ROOT   the registry folder holding the library's settings key\n"
          "                         Software/Varen/Pelkor/1.reg (default $HOME/.config/pelkor/registry);\n"
          "                         its LogLevel is 2 errors only (the default), 3 with warnings,\n"
          "                         4 with information\n"
          "  USERPROFILE, HOME      the user's home folder (USERPROFILE first): the sync job's folder\n"
          "                         AppData/Roaming/Varen/Pelkor lies below it\n"
          "  TMPDIR                 the library's log goes to $TMPDIR/Pelkor/ (the README says where\n"
          "                         without it)\n"
          "  ZIDLIB_CONTROL         drume workflow: the identity library stand-in's control file\n");
}

// Accepts whole decimal numbers from 0 to 1000000 and leaves the target alone on failure. "12s" is
// refused because parsing stops at the "s". A number too large for long is clamped by strtol and
// then fails the range test.
bool ParseInt(const std::string& text, int* out) {
  char* end = nullptr;
  long v = strtol(text.c_str(), &end, 10);
  // Negative numbers are refused, so the -1 that stands for an unset conflict policy cannot come
  // from the command line.
  if (text.empty() || *end != '\0' || v < 0 || v > 1000000) return false;
  *out = static_cast<int>(v);
  return true;
}

// Reads the options in order and then checks them together. On false the reason has already been
// printed, and some fields may already have been changed.
bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    const size_t eq = arg.find('=');
    bool hasValue = false;
    // The split is at the first equals sign, so a value may contain more of them:
    // "--upload=a=b.txt" names the file "a=b.txt".
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    // Fetches the value of the current option, either from behind the equals sign or from the next
    // argument. In the second case it moves the loop's own index, so that argument is not read
    // again as an option.
    auto next = [&](std::string* target) {
      if (hasValue) {
        *target = value;
        return true;
      }
      if (i + 1 >= argc) {
        fprintf(stderr, "pelkor_host: %s needs a value\n", arg.c_str());
        return false;
      }
      *target = argv[++i];
      return true;
    };
    auto nextInt = [&](int* target) {
      std::string text;
      if (!next(&text)) return false;
      if (!ParseInt(text, target)) {
        fprintf(stderr, "pelkor_host: %s: not a number: %s\n", arg.c_str(), text.c_str());
        return false;
      }
      return true;
    };
    std::string item;
    // Help ends the program at once with status 0, so it works without the required options. An
    // unusable option placed before it is still reported first.
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      exit(0);
    } else if (arg == "--app-id") {
      if (!next(&o->appId)) return false;
    } else if (arg == "--app-version") {
      if (!next(&o->appVersion)) return false;
    } else if (arg == "--account") {
      if (!next(&o->account)) return false;
    } else if (arg == "--prefs") {
      if (!next(&o->prefs)) return false;
    } else if (arg == "--store") {
      if (!next(&o->store)) return false;
    } else if (arg == "--collection") {
      if (!next(&o->collection)) return false;
    } else if (arg == "--folder") {
      if (!next(&o->folder)) return false;
    } else if (arg == "--relative") {
      if (!next(&o->relative)) return false;
    } else if (arg == "--direction") {
      if (!next(&o->direction)) return false;
    } else if (arg == "--workflow") {
      if (!next(&o->workflow)) return false;
    } else if (arg == "--upload-all") {
      o->uploadAll = true;
    } else if (arg == "--upload-tree") {
      o->uploadTree = true;
    } else if (arg == "--timing") {
      o->timing = true;
    } else if (arg == "--upload") {
      if (!next(&item)) return false;
      // Repeated options add up, and the names keep the order in which they were given.
      o->uploads.push_back(item);
    } else if (arg == "--delete") {
      if (!next(&item)) return false;
      o->deletions.push_back(item);
    } else if (arg == "--conflict-policy") {
      if (!nextInt(&o->conflictPolicy)) return false;
    } else if (arg == "--conflict-answer") {
      if (!nextInt(&o->conflictAnswer)) return false;
    } else if (arg == "--wait-remote") {
      if (!nextInt(&o->waitRemoteSeconds)) return false;
    } else if (arg == "--timeout") {
      if (!nextInt(&o->timeoutSeconds)) return false;
    } else if (arg == "--quiet") {
      o->quiet = true;
    } else {
      fprintf(stderr, "pelkor_host: unknown option %s\n", arg.c_str());
      return false;
    }
  }
  if (o->account.empty() || o->prefs.empty() || o->folder.empty()) {
    fprintf(stderr, "pelkor_host: --account, --prefs and --folder are required\n");
    return false;
  }
  while (o->folder.size() > 1 && o->folder.back() == '/') o->folder.pop_back();
  struct stat st;
  // stat follows symbolic links, so a link that leads to a folder is accepted.
  if (stat(o->folder.c_str(), &st) != 0) {
    fprintf(stderr, "pelkor_host: --folder %s: %s\n", o->folder.c_str(), strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    fprintf(stderr, "pelkor_host: --folder %s: not a folder\n", o->folder.c_str());
    return false;
  }
  // The last part of the folder's path serves as its place in the store: "/home/u/Presets/" has
  // lost its trailing slash by now and gives "Presets". A plain "Presets" without any slash is
  // used whole.
  if (o->relative.empty()) {
    const size_t slash = o->folder.rfind('/');
    o->relative = slash == std::string::npos ? o->folder : o->folder.substr(slash + 1);
  }
  if (o->workflow != "fenwo" && o->workflow != "drume") {
    fprintf(stderr, "pelkor_host: --workflow must be fenwo or drume\n");
    return false;
  }
  return true;
}

// Each direction can be given by name or by digit, and the digits are mapped to the library's
// constants one by one. Zero tells main that the text is unknown.
int DirectionOf(const std::string& text) {
  if (text == "to-local" || text == "1") return Pelkor_SyncDirection_ToLocal;
  if (text == "to-remote" || text == "2") return Pelkor_SyncDirection_ToRemote;
  if (text == "remote-then-local" || text == "3") return Pelkor_SyncDirection_ToRemoteThenLocal;
  if (text == "local-then-remote" || text == "4") return Pelkor_SyncDirection_ToLocalThenRemote;
  return 0;
}

// The library's own bounded waits that a run may sit in, in seconds (its defaults).
const int kUploadConfirmedIdleWaitSeconds = 45;  // after the uploads, for the job's idle state
const int kJobIdleWaitSeconds = 180;             // before a run, for a newly made job (else 15)
const int kFileErrorGiveUpSeconds = 120;         // an upload the service keeps failing
const int kPendingTasksWaitSeconds = 5;          // plug-in workflow, before a download
// This one is the host's own: how often main repeats that it is still waiting for the sync.
const int kStillWaitingEverySeconds = 10;

// What the callbacks saw; they run on the library's threads.
struct HostState {
  // Guards the results that callbacks write and main reads. The fields conflictAnswer and quiet
  // are set before connecting and not changed afterwards, which is why quiet can be read without
  // the lock.
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  bool remoteChanged = false;
  int errorCode = 0;
  std::vector<std::string> errorTexts;
  // By index: 0 added or updated locally, 1 removed locally, 2 uploaded, 3 removed remotely.
  // OnCompletion fills them and main prints them in this order.
  std::vector<std::string> lists[4];
  int conflictAnswer = Pelkor_ConflictPolicy_KeepLatest;
  bool quiet = false;
};

// A line about what the host waits for; --quiet leaves them out.
void Notice(const HostState& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Takes no lock, and must not: main calls it while holding the state's mutex in the loop that
// waits for the sync.
void Notice(const HostState& s, const char* format, ...) {
  if (s.quiet) return;
  va_list args;
  va_start(args, format);
  fputs("pelkor_host: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
}

// A step's status: on standard output when it succeeded, on standard error when it failed.
int Step(const char* what, int rc) {
  // Only negative values count as failure; zero and positive values are printed as success. The
  // value is handed back so that a call can be wrapped and tested in one expression.
  if (rc < 0) {
    fprintf(stderr, "pelkor_host: %s failed: %d (a Pelkor_Status of pelkor/Pelkor.h)\n", what, rc);
  } else {
    printf("%s: %d\n", what, rc);
  }
  return rc;
}

// Makes copies of the strings, so that main can print them after the callback has returned without
// relying on the library's memory. A null array gives an empty list, and a null entry becomes an
// empty string, which keeps the number of entries.
std::vector<std::string> Copy(const Pelkor_PathList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.count && list.paths != nullptr; ++i) {
    out.push_back(list.paths[i] != nullptr ? list.paths[i] : "");
  }
  return out;
}

// Stores the four result lists and wakes main. The run counts as ended even when no info is
// passed; the lists then stay as they were.
void OnCompletion(Pelkor_StoreHandle, const Pelkor_CompletionInfo* info, void* user) {
  HostState* s = static_cast<HostState*>(user);
  std::lock_guard<std::mutex> lock(s->mutex);
  if (info != nullptr) {
    s->lists[0] = Copy(info->addedOrUpdatedLocally);
    s->lists[1] = Copy(info->removedLocally);
    s->lists[2] = Copy(info->uploaded);
    s->lists[3] = Copy(info->removedRemotely);
  }
  // Set under the lock after the lists are filled, so once main sees the flag the results are
  // complete.
  s->ended = true;
  s->changed.notify_all();
}

// Keeps the latest error code and its texts; a later error replaces an earlier one. Main reads the
// code after the wait to choose between a failure and a partial result.
void OnError(Pelkor_StoreHandle, int code, char** texts, int count, void* user) {
  HostState* s = static_cast<HostState*>(user);
  std::lock_guard<std::mutex> lock(s->mutex);
  s->errorCode = code;
  s->errorTexts.clear();
  for (int i = 0; i < count && texts != nullptr; ++i) {
    s->errorTexts.push_back(texts[i] != nullptr ? texts[i] : "");
  }
  // Some items failed: the completion callback follows with the rest.
  if (code != Pelkor_Status_SomeItemsFailed) s->ended = true;
  s->changed.notify_all();
}

void OnRemoteChange(const char* appId, const char* appVersion, const char* storeName, void* user) {
  HostState* s = static_cast<HostState*>(user);
  std::lock_guard<std::mutex> lock(s->mutex);
  if (!s->quiet) {
    printf("remote change: %s %s %s\n", appId != nullptr ? appId : "",
           appVersion != nullptr ? appVersion : "", storeName != nullptr ? storeName : "");
    fflush(stdout);
  }
  // The flag is not cleared again, so a change that arrives before main starts to wait for it
  // still counts. It is set in quiet mode too, where just the printed line is left out.
  s->remoteChanged = true;
  s->changed.notify_all();
}

// Gives the same prepared answer to every conflict. The line is printed even in quiet mode, so the
// output shows which choice was made for which file.
void OnConflict(Pelkor_StoreHandle, int phase, int isDeletion, const Pelkor_ConflictInfo* info,
                int* choice, void* user) {
  HostState* s = static_cast<HostState*>(user);
  std::lock_guard<std::mutex> lock(s->mutex);
  printf("conflict: phase=%s deletion=%d local=%s cloud=%s date=%s answer=%d\n",
         phase == Pelkor_SyncPhase_ToLocal ? "to-local" : "to-remote", isDeletion,
         info != nullptr && info->localPath != nullptr ? info->localPath : "",
         info != nullptr && info->cloudPath != nullptr ? info->cloudPath : "",
         info != nullptr && info->lastModifiedDate != nullptr ? info->lastModifiedDate : "",
         s->conflictAnswer);
  fflush(stdout);
  // The answer goes back through the pointer, since the function itself returns nothing.
  if (choice != nullptr) *choice = s->conflictAnswer;
}

void OnProgress(Pelkor_StoreHandle, int phase, uint64_t total, uint64_t complete, void* user) {
  HostState* s = static_cast<HostState*>(user);
  // Reads only quiet, which is fixed before the callbacks are registered, so no lock is taken
  // here.
  if (s->quiet) return;
  // The casts make the arguments match the format on platforms where uint64_t is a different type
  // from unsigned long long.
  printf("progress: %s %llu/%llu\n", phase == Pelkor_SyncPhase_ToLocal ? "to-local" : "to-remote",
         static_cast<unsigned long long>(complete), static_cast<unsigned long long>(total));
  fflush(stdout);
}

// Agrees to every request without looking at its arguments.
bool OnNeedSyncing(Pelkor_StoreHandle, int, int, const char*, const char*, void*) { return true; }

// The regular files directly in the folder, sorted.
// The regular files below a folder, subfolders included, as "/"-joined paths relative to it.
void FilesBelow(const std::string& folder, const std::string& prefix,
                std::vector<std::string>* out) {
  DIR* d = opendir(folder.c_str());
  // A folder that cannot be opened adds nothing and is not reported; the rest of the tree is still
  // walked.
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // The names are collected and the folder is closed before going deeper, so one directory handle
  // is open at a time however deep the tree is.
  closedir(d);
  for (const std::string& name : names) {
    struct stat st;
    // lstat does not follow symbolic links, so links count neither as files nor as folders. A link
    // that points back up the tree therefore cannot cause endless recursion.
    if (lstat((folder + "/" + name).c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      out->push_back(prefix + name);
    } else if (S_ISDIR(st.st_mode)) {
      // The prefix grows with the path: inside "sub", the file "a.txt" is listed as "sub/a.txt".
      // The order is the one readdir gives, and main sorts the finished list.
      FilesBelow(folder + "/" + name, prefix + name + "/", out);
    }
  }
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  // The steady clock does not jump when the system time is set, so the result is a true duration.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // Here stat follows links, so a link to a regular file is listed, unlike in FilesBelow.
    if (stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// Hands all the names to the library in a single call, then reports the outcome of each. Returns
// the status of the call as a whole; a failed item is printed but does not change it.
int Mark(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store, const Options& o,
         const std::vector<std::string>& names, bool isDelete) {
  // With nothing to mark the library is not called, and zero counts as success for the caller.
  if (names.empty()) return 0;
  // Paths in the host's own form: the folder, then the name below it.
  std::vector<std::string> locals, relatives;
  // With folder "/home/u/Presets" placed at "Presets", the name "sub/a.txt" gives
  // "/home/u/Presets/sub/a.txt" and "Presets/sub/a.txt".
  for (const std::string& name : names) {
    locals.push_back(o.folder + "/" + name);
    relatives.push_back(o.relative + "/" + name);
  }
  std::vector<Pelkor_FileItem> items(names.size());
  // The items borrow pointers into locals and relatives. Both must be complete before this loop,
  // since adding a string later could move the others and leave the pointers dangling.
  for (size_t i = 0; i < names.size(); ++i) {
    items[i].localPath = locals[i].c_str();
    items[i].relativePath = relatives[i].c_str();
    items[i].reserved = nullptr;
    items[i].result = 0;
  }
  const int rc = Pelkor_MarkForUpload(manager, store, o.collection.c_str(), isDelete, items.data(),
                                      static_cast<int>(items.size()));
  const char* what = isDelete ? "mark delete" : "mark upload";
  for (size_t i = 0; i < names.size(); ++i) {
    if (items[i].result != 0) {
      fprintf(stderr, "pelkor_host: %s %s failed: %d\n", what, locals[i].c_str(), items[i].result);
    } else if (!o.quiet) {
      printf("%s: %s -> 0\n", what, names[i].c_str());
    }
  }
  return rc;
}

void PrintList(const char* name, const std::vector<std::string>& list) {
  printf("%s: %zu\n", name, list.size());
  for (const std::string& p : list) printf("  %s\n", p.c_str());
}

// The library's waits this run may sit in, said before it starts.
void AnnounceWaits(const HostState& s, const Options& o, int direction) {
  const bool drume = o.workflow == "drume";
  // The two combined directions differ from both constants, so they count as download and upload
  // alike and get both notices.
  const bool download = direction != Pelkor_SyncDirection_ToRemote;
  const bool upload = direction != Pelkor_SyncDirection_ToLocal;
  Notice(s, "sync started; waiting up to %d s for it to end (--timeout)", o.timeoutSeconds);
  if (drume) {
    Notice(s, "the library first waits for the file-sync service's job to become idle (up to %d s "
              "for a new job, else 15 s)",
           kJobIdleWaitSeconds);
  }
  if (download && !drume) {
    Notice(s, "before the download the library asks the plug-in for its pending tasks (up to %d s)",
           kPendingTasksWaitSeconds);
  }
  if (upload) {
    Notice(s, "each upload waits for the file-sync service's confirmation (a file it keeps failing "
              "is given up after %d s), then the library waits up to %d s for the job to report "
              "idle%s",
           kFileErrorGiveUpSeconds, kUploadConfirmedIdleWaitSeconds,
           drume ? "" : " (the plug-in workflow never reports it: the full wait)");
  }
}

}  // namespace

// Parses the options, connects, prepares the store and the folder, marks files, starts the sync
// and waits for the callbacks to report its end. Status 2 is for unusable arguments, 0 for a sync
// that completed without an error, and 1 for everything else.
int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, &o)) {
    fprintf(stderr, "pelkor_host --help lists the options\n");
    return 2;
  }
  // Checked before connecting, so a mistyped direction has no effect on the store or the service.
  const int direction = DirectionOf(o.direction);
  if (direction == 0) {
    fprintf(stderr, "pelkor_host: unknown direction %s\n", o.direction.c_str());
    return 2;
  }

  // Whole lines, so that its lines and the notices on standard error keep their order.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // The callbacks get this object's address, so it must outlive the connection; it stays in scope
  // until after the disconnect at the end.
  HostState state;
  state.conflictAnswer = o.conflictAnswer;
  state.quiet = o.quiet;
  // Starts zeroed, so entries that are not set below are null.
  Pelkor_CallbackTable table = {};
  table.completion = OnCompletion;
  table.completionUserData = &state;
  table.error = OnError;
  table.errorUserData = &state;
  table.remoteChange = OnRemoteChange;
  table.remoteChangeUserData = &state;
  table.conflict = OnConflict;
  table.conflictUserData = &state;
  table.progress = OnProgress;
  table.progressUserData = &state;
  table.needSyncing = OnNeedSyncing;
  table.needSyncingUserData = &state;

  if (o.workflow == "drume") {
    Notice(state, "connecting: the library starts the file-sync service when it is not running and "
                  "sets up its sync job (each request waits up to 20 s for the service)");
  }
  int reserved = 0;
  Pelkor_ManagerHandle manager = nullptr;
  int rc = Pelkor_Connect(o.appId.c_str(), o.appVersion.c_str(), o.account.c_str(),
                          o.prefs.c_str(), &reserved, &table, &manager, o.workflow == "drume");
  Step("connect", rc);
  // Without a connection there is nothing to disconnect, so this path leaves main directly.
  if (rc < 0) return 1;

  // Failure is assumed from the start: any break below leaves 1 in place, and only the last
  // statement of the block sets 0.
  int exitCode = 1;
  Pelkor_StoreHandle store = nullptr;
  // The block runs once. It lets each failing step break out to the shared disconnect below.
  do {
    rc = Step("open store", Pelkor_OpenStore(manager, o.appId.c_str(), o.appVersion.c_str(),
                                             o.store.c_str(), false, &store));
    if (rc < 0) break;
    // Zero is a real policy, keep local, so the test is for a negative value and not for zero.
    if (o.conflictPolicy >= 0) {
      rc = Step("conflict policy", Pelkor_SetConflictChoice(manager, o.conflictPolicy));
      if (rc < 0) break;
    }
    rc = Pelkor_EnableSyncPath(manager, store, o.collection.c_str(), o.folder.c_str(),
                               o.relative.c_str(), true);
    const std::string enable = "enable sync path " + o.folder + " as " + o.relative;
    if (Step(enable.c_str(), rc) < 0) break;

    // The store's folder in the cloud folder is known once the file-sync service has announced
    // itself (plug-in workflow) or the job is set up (sync-engine workflow).
    {
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::seconds(o.timeoutSeconds);
      char path[1025] = {};
      bool announced = false;
      // The call comes before the look at the clock, so even a timeout of 0 gets one try. Any
      // status other than zero means try again, 50 ms later.
      while ((rc = Pelkor_GetStoreLocalPath(manager, o.appId.c_str(), o.appVersion.c_str(),
                                            o.store.c_str(), path, sizeof path)) != 0 &&
             std::chrono::steady_clock::now() < deadline) {
        // Said once, and only if the first try fails, so a run that finds the folder at once stays
        // silent.
        if (!announced) {
          Notice(state, "waiting up to %d s for the file-sync service to announce its cloud folder "
                        "(it must run with the same MORVIX_DIR)",
                 o.timeoutSeconds);
          announced = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (rc != 0) {
        fprintf(stderr, "pelkor_host: the file-sync service did not announce its cloud folder "
                        "within %d s (status %d)\n",
                o.timeoutSeconds, rc);
        // This break stands outside the while loop, so it leaves the whole block and goes on to
        // the disconnect.
        break;
      }
      printf("store folder in the cloud folder: %s\n", path);
    }

    std::vector<std::string> uploads = o.uploads;
    // When both options are given the tree wins, since it already covers the files directly in the
    // folder.
    if (o.uploadTree) {
      std::vector<std::string> below;
      FilesBelow(o.folder, "", &below);
      std::sort(below.begin(), below.end());
      uploads.insert(uploads.end(), below.begin(), below.end());
    } else if (o.uploadAll) {
      for (const std::string& name : FilesIn(o.folder)) {
        // A file that was also named with --upload is not added again. Named files come first,
        // followed by the others in sorted order.
        if (std::find(uploads.begin(), uploads.end(), name) == uploads.end()) {
          uploads.push_back(name);
        }
      }
    }
    const auto markStart = std::chrono::steady_clock::now();
    // Uploads are marked before deletions. If marking the uploads fails, the deletions are not
    // tried.
    if (Mark(manager, store, o, uploads, false) < 0 ||
        Mark(manager, store, o, o.deletions, true) < 0) {
      fprintf(stderr, "pelkor_host: marking failed\n");
      break;
    }
    if (o.timing) printf("timing: mark %.3f s\n", SecondsSince(markStart));

    if (o.waitRemoteSeconds > 0) {
      Notice(state, "waiting up to %d s for a remote change (--wait-remote)", o.waitRemoteSeconds);
      std::unique_lock<std::mutex> lock(state.mutex);
      // The flag is tested before sleeping, so a change already reported ends the wait at once.
      // The lock is given up while sleeping, or OnRemoteChange could not set the flag. The sync
      // starts whether or not a change was seen.
      const bool seen = state.changed.wait_for(lock, std::chrono::seconds(o.waitRemoteSeconds),
                                               [&] { return state.remoteChanged; });
      printf("remote change seen: %s\n", seen ? "yes" : "no");
    }

    const auto syncStart = std::chrono::steady_clock::now();
    const std::string start = "start sync " + o.direction;
    // The mutex is not held here, so callbacks can run as soon as the sync starts. One that
    // finishes before main begins to wait is not lost, because it leaves ended set.
    if (Step(start.c_str(), Pelkor_StartSync(manager, store, direction)) < 0) break;
    AnnounceWaits(state, o, direction);
    {
      const auto begin = std::chrono::steady_clock::now();
      const auto deadline = begin + std::chrono::seconds(o.timeoutSeconds);
      std::unique_lock<std::mutex> lock(state.mutex);
      while (!state.ended && std::chrono::steady_clock::now() < deadline) {
        // Waits in slices of ten seconds, cut short at the deadline. With a timeout of 25 s the
        // slices end after 10, 20 and 25 s, and the first two are followed by a notice.
        const auto slice = std::min(deadline, std::chrono::steady_clock::now() +
                                                  std::chrono::seconds(kStillWaitingEverySeconds));
        // True means the sync has ended, even if that came together with the end of the slice. The
        // break leaves just the waiting loop.
        if (state.changed.wait_until(lock, slice, [&] { return state.ended; })) break;
        const long waited = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                  std::chrono::steady_clock::now() - begin)
                                                  .count());
        // After the last slice the deadline has passed, so the timeout message below is printed
        // without another reminder before it.
        if (std::chrono::steady_clock::now() < deadline) {
          Notice(state, "still waiting for the sync to end (%ld s of at most %d s)", waited,
                 o.timeoutSeconds);
        }
      }
      if (!state.ended) {
        // The callbacks take this mutex as well. Holding it while stopping the sync could block a
        // callback that the library runs or waits for during the call.
        lock.unlock();
        fprintf(stderr, "pelkor_host: result: timeout after %d s; stopping the sync\n",
                o.timeoutSeconds);
        Pelkor_StopSync(manager, store, false);
        break;
      }
    }
    if (o.timing) printf("timing: sync %.3f s\n", SecondsSince(syncStart));
    // Held while the results are read and printed, and released when the block is left, by a break
    // too. The disconnect below therefore runs without it.
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.errorCode != 0) {
      fprintf(stderr, "pelkor_host: result: error %d\n", state.errorCode);
      for (const std::string& t : state.errorTexts) fprintf(stderr, "  %s\n", t.c_str());
      // A partial failure goes on to print the lists, because some items did succeed. Any other
      // error ends here without them.
      if (state.errorCode != Pelkor_Status_SomeItemsFailed) break;
    }
    PrintList("added or updated locally", state.lists[0]);
    PrintList("removed locally", state.lists[1]);
    PrintList("uploaded", state.lists[2]);
    PrintList("removed remotely", state.lists[3]);
    // Still a failure for the exit status: after a partial result the lists are printed, but not
    // the ok line.
    if (state.errorCode != 0) break;
    printf("result: ok\n");
    exitCode = 0;
  } while (false);

  fflush(stdout);
  // Reached from every path after a successful connect, including the timeout. A failing
  // disconnect turns a successful run into status 1.
  rc = Step("disconnect", Pelkor_Disconnect(manager));
  fflush(stdout);
  if (rc < 0) exitCode = 1;
  return exitCode;
}
