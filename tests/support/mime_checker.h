// The independent MIME checker (tests/smtp/check_mime.py, Python's email
// package) run on a message file: the real-server SMTP tests check what they
// sent with it, and its own tests make sure it sees a difference. It needs
// Python, so it runs on POSIX systems only; a Windows test program leaves
// its checks to the Linux side.
#pragma once

#ifndef _WIN32

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pel::test {

struct CheckerRun {
  std::string failure;  // why the checker did not run to its end, or ""
  int exitCode = -1;
  std::string output;
};

constexpr const char* kPython = "/usr/bin/python3";

// Runs the checker with `arguments` through the shell, its output into
// NAME.out in `folder`. `interpreter` is shell text put before the checker's
// path.
CheckerRun runChecker(const std::string& folder, const std::string& name,
                      const std::vector<std::string>& arguments,
                      const std::string& interpreter = kPython);

// The checker ran, found nothing wrong and said so.
::testing::AssertionResult checkerAccepts(const std::string& folder, const std::string& name,
                                          const std::vector<std::string>& arguments,
                                          const std::string& interpreter = kPython);

}  // namespace pel::test

#endif
