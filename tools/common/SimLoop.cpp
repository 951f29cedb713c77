/*
 * Turns text appended to a command file into JSON commands, and gives a main its waiting and its
 * periodic work. NewLines hands out complete lines, each of which can go to ParseCommand, and
 * CommandArg reads the result whichever form the command had. BlockExitSignals has to run before
 * other threads start, since a thread inherits the mask of the one that creates it. Poller shares
 * only its stop flag with the thread that runs the tick.
 */
#include "SimLoop.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>

namespace pelkor_sim {

std::vector<std::string> CommandFile::NewLines() {
  std::vector<std::string> lines;
  if (path_.empty()) return lines;
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return lines;
  struct stat st;
  // The half line kept from the old content goes with the offset; otherwise it would be glued to
  // the first line of the new content.
  if (fstat(fd, &st) == 0 && st.st_size < offset_) {
    offset_ = 0;
    partial_.clear();
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, offset_);
    if (n <= 0) break;
    offset_ += n;
    partial_.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  size_t start = 0;
  // With "a\nb\nc" in partial_, "a" and "b" are returned and "c" waits for its newline.
  for (size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(partial_.substr(start, nl - start));
  }
  partial_.erase(0, start);
  return lines;
}

Json::Value ParseCommand(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos || line[first] == '#') return Json::Value();
  if (line[first] == '{') {
    Json::CharReaderBuilder builder;
    Json::Value v;
    std::string errors;
    std::istringstream in(line);
    if (!Json::parseFromStream(builder, in, &v, &errors) || !v.isObject() || !v["cmd"].isString()) {
      fprintf(stderr, "command ignored (%s): %s\n", errors.c_str(), line.c_str());
      return Json::Value();
    }
    return v;
  }
  Json::Value v(Json::objectValue);
  v["args"] = Json::Value(Json::arrayValue);
  std::istringstream words(line);
  std::string w;
  bool firstWord = true;
  while (words >> w) {
    if (firstWord) {
      v["cmd"] = w;
      firstWord = false;
    } else {
      v["args"].append(w);
    }
  }
  return v;
}

std::string CommandArg(const Json::Value& command, size_t index, const std::string& name,
                       const std::string& fallback) {
  // A member of that name wins over the position. Positions count from 0 after the command word:
  // in "put a b", index 1 is "b".
  if (command.isMember(name) && command[name].isString()) return command[name].asString();
  const Json::Value& args = command["args"];
  if (args.isArray() && index < args.size() && args[static_cast<Json::ArrayIndex>(index)].isString()) {
    return args[static_cast<Json::ArrayIndex>(index)].asString();
  }
  return fallback;
}

namespace {
sigset_t ExitSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}
}  // namespace

void BlockExitSignals() {
  sigset_t set = ExitSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForExit(const std::atomic<bool>& exitRequested) {
  sigset_t set = ExitSignals();
  while (!exitRequested) {
    timespec wait{0, 50 * 1000 * 1000};
    // A timeout gives -1, so the flag is looked at again about every 50 ms.
    if (sigtimedwait(&set, nullptr, &wait) > 0) return;
  }
}

void Poller::Start(int periodMillis, std::function<void()> tick) {
  stop_ = false;
  periodMillis = std::max(periodMillis, 1);
  thread_ = std::thread([this, periodMillis, tick] {
    while (!stop_) {
      try {
        tick();
      } catch (const std::exception& e) {
        fprintf(stderr, "poll failed: %s\n", e.what());
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMillis);
      // Short sleeps let Stop take effect within about 10 ms even when the period is long. The
      // period runs from the end of a tick, so the tick's own time adds to it.
      while (!stop_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(periodMillis, 10)));
      }
    }
  });
}

void Poller::Stop() {
  stop_ = true;
  // A tick may call Stop itself; a thread cannot join itself, so the loop then simply ends once
  // that tick returns.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace pelkor_sim
