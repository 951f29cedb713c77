// What every simulator's main does besides messaging: reading commands that a test or a person
// appends to a command file, polling on a period, and waiting for a signal or an exit command.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

namespace pelkor_sim {

// A command file that others append lines to. Each complete line ("\n"-terminated) is read
// once; a file that shrank is read again from its start.
class CommandFile {
 public:
  explicit CommandFile(const std::string& path) : path_(path) {}
  std::vector<std::string> NewLines();

 private:
  std::string path_;
  off_t offset_ = 0;
  std::string partial_;
};

// A command line as an object: a line that starts with "{" is taken as JSON; any other line
// is words separated by blanks, giving {"cmd": first word, "args": [the other words]}. Null for
// a blank line, a comment ("#") or malformed JSON.
Json::Value ParseCommand(const std::string& line);
// The n-th word of a word command, or the member of that name of a JSON one.
std::string CommandArg(const Json::Value& command, size_t index, const std::string& name,
                       const std::string& fallback = "");

// Blocks SIGINT, SIGTERM and SIGHUP in this thread and in every thread started after it, so
// that WaitForExit alone takes them.
void BlockExitSignals();
// Returns when one of those signals arrives or `exitRequested` becomes true.
void WaitForExit(const std::atomic<bool>& exitRequested);

// Calls `tick` every `periodMillis` on a thread of its own until stopped.
class Poller {
 public:
  void Start(int periodMillis, std::function<void()> tick);
  void Stop();
  ~Poller() { Stop(); }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace pelkor_sim
