#include "support/mime_checker.h"

#ifndef _WIN32

#include <sys/wait.h>

#include <cstdlib>

#include "support/files.h"

namespace pel::test {
namespace {

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

CheckerRun runChecker(const std::string& folder, const std::string& name,
                      const std::vector<std::string>& arguments, const std::string& interpreter) {
  std::string command =
      interpreter + " " + quoted(std::string(PEL32_SOURCE_DIR) + "/tests/smtp/check_mime.py");
  for (const std::string& argument : arguments) command += " " + quoted(argument);
  const std::string outputPath = folder + "/" + name + ".out";
  command += " >" + quoted(outputPath) + " 2>&1";
  CheckerRun run;
  const int status = std::system(command.c_str());
  run.output = readFile(outputPath);
  if (status == -1) {
    run.failure = "no shell could be started for the checker";
  } else if (!WIFEXITED(status)) {
    run.failure = "the checker was ended by signal " + std::to_string(WTERMSIG(status));
  } else if (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127) {
    run.failure = "the checker could not be started (exit " + std::to_string(WEXITSTATUS(status)) +
                  "): " + run.output;
  } else {
    run.exitCode = WEXITSTATUS(status);
  }
  return run;
}

::testing::AssertionResult checkerAccepts(const std::string& folder, const std::string& name,
                                          const std::vector<std::string>& arguments,
                                          const std::string& interpreter) {
  const CheckerRun run = runChecker(folder, name, arguments, interpreter);
  if (!run.failure.empty()) return ::testing::AssertionFailure() << run.failure;
  if (run.exitCode != 0 || run.output != "ok\n") {
    return ::testing::AssertionFailure() << "the checker exited " << run.exitCode << ":\n"
                                         << run.output;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace pel::test

#endif
