// pelmail: send, list and fetch mail from the command line with pel32.
//
// The tool drives the library's channels from a loop of its own
// (drive_loop.h), so that it shows progress and fetches with many sessions
// from one thread. It uses nothing but the public header and the standard
// library.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "accounts.h"
#include "commands.h"
#include "errors.h"
#include "interrupt.h"
#include "options.h"
#include "pel32.h"

namespace {

using pelmail::Options;

int runCommand(Options& o) {
  pelmail::resolvePassword(o);
  if (o.command == "send") return pelmail::runSend(o);
  if (o.command == "list") return pelmail::runList(o);
  if (o.command == "folders") return pelmail::runFolders(o);
  if (o.command == "watch") return pelmail::runWatch(o);
  return pelmail::runFetch(o);
}

// The tool's version and that of the library it runs with, which is looked
// up in the library itself: one hex digit a part.
void printVersion() {
  std::printf("pelmail %s\n", pelmail::toolVersion());
  if (pelAttach(1) != 1) return;
  const int32_t v = pelStatistics(0, STAT_VERSION);
  pelRelease();
  std::printf("pel32 library %d.%d.%d\n", (v >> 8) & 0xF, (v >> 4) & 0xF, v & 0xF);
}

bool asksForHelpOrVersion(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h" || a == "--version") return true;
  }
  return false;
}

// The exit status of a command whose account could not be read: sendmail's
// EX_CONFIG (sysexits.h), 1 for the other commands.
int accountFailure(const std::vector<std::string>& args) {
  return !args.empty() && args[0] == "sendmail" ? 78 : 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A write past the file size limit then fails (and is found by the checks
  // of a fetch) instead of killing the tool before it can say so.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  Options o;
  try {
    // The account's settings come in as the options they stand for; a
    // command line that asks for help or the version reads no file.
    const pelmail::AccountChoice account = pelmail::takeAccountOptions(args);
    if (!asksForHelpOrVersion(args)) args = pelmail::withAccount(args, account);
    if (!args.empty() && args[0] == "sendmail") {
      return pelmail::runSendmail(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    std::vector<char*> pointers = {argv[0]};
    for (std::string& a : args) pointers.push_back(a.data());
    o = pelmail::parseArgs(static_cast<int>(pointers.size()), pointers.data());
  } catch (const pelmail::UsageError& e) {
    std::fprintf(stderr, "pelmail: %s\n(pelmail --help lists the commands and options)\n",
                 e.text.c_str());
    return 2;
  } catch (const pelmail::RunError& e) {
    std::fprintf(stderr, "pelmail: %s\n", e.text.c_str());
    return accountFailure(args);
  }
  if (o.command == "help") {
    pelmail::printUsage();
    return 0;
  }
  if (o.command == "version") {
    printVersion();
    return 0;
  }
  pelmail::watchInterrupts();
  try {
    return runCommand(o);
  } catch (const pelmail::RunError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "pelmail: %s\n", e.text.c_str());
    return 1;
  } catch (const pelmail::Interrupted& i) {
    // send and fetch say what they finished; list has nothing to tell.
    std::fflush(stdout);
    std::fprintf(stderr, "pelmail: interrupted: the listing is not complete\n");
    return pelmail::interruptedStatus(i);
  }
}
