/* sync_folder: the smallest complete host of the settings-sync library, in C.
 *
 *   sync_folder [--drume] [--to-local] [--timeout SECONDS] ACCOUNT PREFS FOLDER [NAME...]
 *
 * Connects for ACCOUNT with its database below the preferences folder PREFS, opens the store
 * "Presets" of the application "CVTX" 19.0, enables FOLDER as the sync path "Presets" of the
 * collection "Presets", marks the files NAME... of FOLDER for upload (every file directly in
 * FOLDER when none is named), runs one synchronisation to the cloud (or, with --to-local, from
 * it), prints the four completion lists and disconnects. --drume drives the sync service's job
 * itself instead of talking to its plug-in. Exit status 0 when the synchronisation completed
 * without a failure.
 *
 * The library's callbacks come on its own threads; the main thread waits for the end of the
 * run on a condition variable. Paths go in and come back in POSIX form.
 */
#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <pelkor/Pelkor.h>

#define APP_ID "CVTX"
#define APP_VERSION "19.0"
#define STORE "Presets"
#define COLLECTION "Presets"

/* What the callbacks report, guarded by its mutex. */
struct run {
  pthread_mutex_t mutex;
  pthread_cond_t ended_cond;
  int ended;
  int error_code;
};

static void print_list(const char* name, const Pelkor_PathList* list) {
  int i;
  printf("  %s: %d\n", name, list->count);
  for (i = 0; i < list->count; ++i) printf("    %s\n", list->paths[i]);
}

/* The arrays are valid only during the call: they are printed here, not kept. */
static void on_completion(Pelkor_StoreHandle store, const Pelkor_CompletionInfo* info,
                          void* user) {
  struct run* run = (struct run*)user;
  (void)store;
  pthread_mutex_lock(&run->mutex);
  printf("completion:\n");
  print_list("added or updated locally", &info->addedOrUpdatedLocally);
  print_list("removed locally", &info->removedLocally);
  print_list("uploaded", &info->uploaded);
  print_list("removed remotely", &info->removedRemotely);
  fflush(stdout);
  run->ended = 1;
  pthread_cond_signal(&run->ended_cond);
  pthread_mutex_unlock(&run->mutex);
}

static void on_error(Pelkor_StoreHandle store, int code, char** texts, int count, void* user) {
  struct run* run = (struct run*)user;
  int i;
  (void)store;
  pthread_mutex_lock(&run->mutex);
  fprintf(stderr, "sync_folder: the synchronisation reports %d\n", code);
  for (i = 0; i < count; ++i) fprintf(stderr, "  %s\n", texts[i]);
  run->error_code = code;
  /* With some items failed the completion callback follows with what was done. */
  if (code != Pelkor_Status_SomeItemsFailed) {
    run->ended = 1;
    pthread_cond_signal(&run->ended_cond);
  }
  pthread_mutex_unlock(&run->mutex);
}

/* Every pending file under the sync path takes part. */
static bool on_need_syncing(Pelkor_StoreHandle store, int phase, int is_deletion,
                            const char* local_path, const char* relative_path, void* user) {
  (void)store, (void)phase, (void)is_deletion, (void)local_path, (void)relative_path, (void)user;
  return true;
}

static int report(const char* step, int status) {
  if (status < 0) {
    fprintf(stderr, "sync_folder: %s failed: %d\n", step, status);
  } else {
    printf("%s: %d\n", step, status);
  }
  return status;
}

static int mark(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store, const char* folder,
                const char* name) {
  char local[4096];
  char relative[4096];
  Pelkor_FileItem item;
  int status;
  snprintf(local, sizeof local, "%s/%s", folder, name);
  snprintf(relative, sizeof relative, "Presets/%s", name);
  item.localPath = local;
  item.relativePath = relative;
  item.reserved = NULL;
  item.result = 0;
  status = Pelkor_MarkForUpload(manager, store, COLLECTION, false, &item, 1);
  printf("mark %s: %d\n", local, item.result);
  return status;
}

/* Marks every regular file directly in the folder. */
static int mark_all(Pelkor_ManagerHandle manager, Pelkor_StoreHandle store, const char* folder) {
  DIR* dir = opendir(folder);
  struct dirent* entry;
  int status = 0;
  if (dir == NULL) return -1;
  while ((entry = readdir(dir)) != NULL) {
    char path[4096];
    struct stat st;
    snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
        mark(manager, store, folder, entry->d_name) < 0) {
      status = -1;
    }
  }
  closedir(dir);
  return status;
}

/* Waits until the run has ended or the time is up; 0 when it ended. */
static int wait_for_end(struct run* run, int seconds) {
  struct timespec deadline;
  int rc = 0;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += seconds;
  pthread_mutex_lock(&run->mutex);
  while (!run->ended && rc != ETIMEDOUT) {
    rc = pthread_cond_timedwait(&run->ended_cond, &run->mutex, &deadline);
  }
  rc = run->ended ? 0 : -1;
  pthread_mutex_unlock(&run->mutex);
  return rc;
}

int main(int argc, char** argv) {
  bool drume = false;
  int direction = Pelkor_SyncDirection_ToRemote;
  int timeout = 120;
  int arg = 1;
  int reserved = 0;
  int exit_code = 1;
  struct run run;
  Pelkor_CallbackTable callbacks;
  Pelkor_ManagerHandle manager = NULL;
  Pelkor_StoreHandle store = NULL;
  const char *account, *prefs, *folder;

  for (; arg < argc && strncmp(argv[arg], "--", 2) == 0; ++arg) {
    if (strcmp(argv[arg], "--drume") == 0) {
      drume = true;
    } else if (strcmp(argv[arg], "--to-local") == 0) {
      direction = Pelkor_SyncDirection_ToLocal;
    } else if (strcmp(argv[arg], "--timeout") == 0 && arg + 1 < argc) {
      timeout = atoi(argv[++arg]);
    } else {
      break;
    }
  }
  if (argc - arg < 3) {
    fprintf(stderr, "usage: sync_folder [--drume] [--to-local] [--timeout SECONDS] ACCOUNT PREFS "
                    "FOLDER [NAME...]\n");
    return 2;
  }
  account = argv[arg];
  prefs = argv[arg + 1];
  folder = argv[arg + 2];

  memset(&run, 0, sizeof run);
  pthread_mutex_init(&run.mutex, NULL);
  pthread_cond_init(&run.ended_cond, NULL);
  /* The table is copied at connect; entries left null keep their defaults. */
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.completion = on_completion;
  callbacks.completionUserData = &run;
  callbacks.error = on_error;
  callbacks.errorUserData = &run;
  callbacks.needSyncing = on_need_syncing;

  if (report("connect", Pelkor_Connect(APP_ID, APP_VERSION, account, prefs, &reserved, &callbacks,
                                       &manager, drume)) < 0) {
    return 1;
  }
  do {
    int marked = 0;
    if (report("open store", Pelkor_OpenStore(manager, APP_ID, APP_VERSION, STORE, false,
                                              &store)) < 0 ||
        store == NULL) {
      break;
    }
    if (report("enable sync path",
               Pelkor_EnableSyncPath(manager, store, COLLECTION, folder, "Presets", true)) < 0) {
      break;
    }
    if (direction == Pelkor_SyncDirection_ToRemote) {
      int i;
      marked = argc - arg == 3 ? mark_all(manager, store, folder) : 0;
      for (i = arg + 3; i < argc; ++i) {
        if (mark(manager, store, folder, argv[i]) < 0) marked = -1;
      }
      if (marked < 0) {
        fprintf(stderr, "sync_folder: marking failed\n");
        break;
      }
    }
    if (report("start sync", Pelkor_StartSync(manager, store, direction)) < 0) break;
    if (wait_for_end(&run, timeout) != 0) {
      fprintf(stderr, "sync_folder: the synchronisation did not end within %d s\n", timeout);
      Pelkor_StopSync(manager, store, false);
      break;
    }
    if (run.error_code == 0) exit_code = 0;
  } while (0);

  /* Ends the library's threads: no callback comes after it. */
  if (report("disconnect", Pelkor_Disconnect(manager)) < 0) exit_code = 1;
  pthread_cond_destroy(&run.ended_cond);
  pthread_mutex_destroy(&run.mutex);
  return exit_code;
}
