// The project's built programs run as a user runs them: arguments, standard
// input from given bytes, output and errors captured, variables added to the
// environment. The same on every system the suite runs on: fork and exec on
// POSIX, CreateProcess on Windows (and under Wine). A run that lasts more
// than a minute is ended, so that a hanging program fails its test instead
// of stalling the suite.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"

namespace pel::test {

struct ToolRun {
  int status = -1;  // the exit status; -1 when the program did not end by itself
  std::string out, err;
};

struct ToolLaunch {
  std::map<std::string, std::string> environment;
  // Standard input: these bytes; none given, an empty input.
  std::optional<std::string> input;
};

// A program built beside the library (pelmail, the examples), with the
// system's ending for programs.
std::string builtProgram(const std::string& name);

// Runs `program` with `args`; its output and errors go through files in
// `scratch`.
ToolRun runTool(const std::string& program, const std::vector<std::string>& args,
                const TempDir& scratch, const ToolLaunch& launch = {});

// "exit N", then what the program wrote on each stream.
std::string describe(const ToolRun& run);

}  // namespace pel::test
