// Runs a built program as a separate process acting on a simulated machine, and keeps what it
// wrote to standard output and standard error apart.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "SimMachine.h"

namespace e2e_test {

struct ProgramRun {
  int exitCode = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
  // Both, for the report of a failed check.
  std::string All() const { return output + "---- stderr\n" + errors; }
};

// The program with the machine's environment and the given arguments (shell words).
inline ProgramRun RunProgram(const pelkor_test::SimMachine& machine, const std::string& program,
                             const std::string& args) {
  const std::string errorFile = machine.Root() + "/program.stderr";
  std::string command = "env";
  for (const auto& v : machine.Environment()) command += " '" + v.first + "=" + v.second + "'";
  command += " '" + program + "' " + args + " 2>'" + errorFile + "'";
  ProgramRun run;
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) run.output.append(buffer, n);
  const int status = pclose(out);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.errors = pelkor_test::ReadFile(errorFile);
  return run;
}

inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace e2e_test
