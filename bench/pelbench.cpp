// pelbench: the multi-channel sending benchmark of bench/run.sh.
//
//   pelbench --server HOST:PORT [--channels 32] [--messages 20]
//            [--mode parallel|sequential|events] [--poll-ms 1] [--fast] [--self-drive]
//            [--total N] [--text-file FILE] [--fetch pop3|imap --dir DIR
//            [--count M]] [--security plain|starttls|tls] [--ca-file PEM]
//            [--no-resume] [--modern]
//
// Every channel connects, sends its messages one after another on its one
// connection, and closes. With --total, the channels share N messages in
// connections of --messages each: a channel that has closed takes the next
// connection's worth while any are left (the side-by-side benchmark against
// another client's many transfers on one thread). --text-file sends that
// file's text as every message's text. --fetch reads instead of sending:
// message n of the run is message (n mod M) + 1 of the mailbox (user and
// password "bench"), saved as DIR/m<n>.eml, attachments into DIR too.
// --security: plain (the default), STARTTLS or STLS required, or TLS from
// the first byte; --ca-file trusts that file only; --no-resume turns the
// process's TLS session cache off (integer parameter 182 at 0). --modern
// sets modern mail mode (integer parameter 110) on every channel: SMTP
// greets with EHLO and uses what the server offers (PIPELINING, SIZE), and
// a fetched message is saved as the server stores it.
//
// In parallel mode all channels are driven side by side from one loop
// around pelDriver (integer parameter 9 off); in sequential mode the same
// loop drives one channel at a time, the next one starting when the
// previous one has closed. A round in which no channel got anywhere waits in
// poll() on the channels' sockets up to the earliest due step (statistics
// 100 to 102). In events mode the loop calls pelDriver only for a channel
// that is due: one whose step waits for nothing, or whose socket poll()
// found ready for what the step waits for, or whose time has come; one
// poll() a round on the sockets of the channels that wait (the shape of a
// loop that drives many transfers from one thread). --fast turns fast mode
// on for every channel and sets integer parameters 1 and 13 to 0.
// --self-drive leaves integer parameter 9 on, so that every operation
// drives its channel to the end itself, in the library's own loop (use it
// with --mode sequential). Prints one line:
//
//   sent M messages on C channels in W ms (driver calls D, not due N,
//   idle rounds I sleeping S ms, longest driver call L ms, connections K,
//   handshakes full F resumed R)
//
// ("fetched" with --fetch)
//
// and exits 1 with the library's error text when a step fails.

#ifdef _WIN32
/* Windows Sockets has the same wait on many sockets under another name. */
#include <winsock2.h>
#define poll WSAPoll
#else
#include <poll.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pel32.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kDefaultText[] =
    "This is a small benchmark message.\n"
    "It has a few lines of plain text and no attachment, so that the time\n"
    "measured is that of the SMTP exchange itself.\n";

struct Settings {
  std::string host = "127.0.0.1";
  int port = 25;
  int channels = 32;
  int messages = 20;
  enum class Loop { Parallel, Sequential, Events } loop = Loop::Parallel;
  int pollMs = 1;
  bool fast = false;
  bool selfDrive = false;
  // 0: every channel makes one connection of `messages`; else the messages
  // of the whole run, shared out a connection at a time.
  int total = 0;
  std::string text = kDefaultText;
  std::string fetch;  // "", "pop3" or "imap"
  std::string dir;
  int count = 1;
  int security = 0;
  std::string caFile;
  bool resume = true;
  bool modern = false;
};

// What the channels still have to do: the next message of the run, and the
// connections not yet taken.
struct Work {
  int nextMessage = 0;
  int connectionsLeft = 0;
  int connections = 0;
};

std::string errorText(int32_t chan, int32_t code) {
  char text[512];
  int32_t n = pelErrorText(chan, code, text, static_cast<int32_t>(sizeof text));
  std::string out = n > 0 ? std::string(text, static_cast<size_t>(n)) : "unknown error";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out + " (" + std::to_string(code) + ")";
}

[[noreturn]] void fail(int32_t chan, const char* what, int32_t code) {
  std::fprintf(stderr, "pelbench: channel %d, %s: %s\n", chan, what, errorText(chan, code).c_str());
  std::exit(1);
}

// One channel's work: connect, `messages` sends, close.
struct Channel {
  int32_t chan = 0;
  int step = 0;  // 0 connect, 1..messages send or fetch, messages+1 close, then done
  bool active = false;
  int32_t lastResult = -1;
  int64_t lastCounters = -1;
  // Events mode: pelDriver is due now, or at `dueAt` (when it has one), or
  // when the socket shows `event`.
  bool due = true;
  bool hasDueAt = false;
  Clock::time_point dueAt;
  int32_t socket = -1;
  int32_t event = PEL_WAIT_NONE;
};

// Arms the channel's next operation; false when it has nothing more to do.
bool arm(Channel& c, const Settings& s, Work& work) {
  int32_t r = 0;
  const char* what = "";
  if (c.step > s.messages + 1 && s.total > 0 && work.connectionsLeft > 0) c.step = 0;
  if (c.step == 0) {
    if (s.total > 0) {
      if (work.connectionsLeft == 0) return false;
      --work.connectionsLeft;
    }
    ++work.connections;
    if (s.fetch.empty()) {
      pelIntegerParam(c.chan, PARAM_SMTP_SERVER_PORT, s.port);
      r = pelSmtpConnect(c.chan, s.host.c_str(), "Bench <bench@example.org>", nullptr);
    } else {
      pelIntegerParam(c.chan, s.fetch == "imap" ? PARAM_IMAP_SERVER_PORT : PARAM_POP3_SERVER_PORT,
                      s.port);
      r = pelPop3Connect(c.chan, s.host.c_str(), "bench", "bench");
    }
    what = "connect";
  } else if (c.step <= s.messages && (s.total == 0 || work.nextMessage < s.total)) {
    const int n = work.nextMessage++;
    if (s.fetch.empty()) {
      std::string subject = "bench channel " + std::to_string(c.chan) + " message " +
                            std::to_string(s.total > 0 ? n : c.step);
      r = pelSendEmail(c.chan, "<sink@example.org>", nullptr, nullptr, subject.c_str(),
                       s.text.c_str(), nullptr);
      what = "send";
    } else {
      const std::string name = "m" + std::to_string(n) + ".eml";
      r = pelGetEmailFile(c.chan, n % s.count + 1, name.c_str(), s.dir.c_str(), s.dir.c_str());
      what = "fetch";
    }
  } else if (c.step <= s.messages + 1) {
    c.step = s.messages + 1;
    r = pelClose(c.chan);
    what = "close";
  } else {
    return false;
  }
  if (r < 0) fail(c.chan, what, r);
  return true;
}

struct LoopStats {
  long long calls = 0, notDue = 0, idleRounds = 0;
  double idleMs = 0;
  // The longest single pelDriver call: how long one step held the loop.
  double longestCallMs = 0;
};

// Sleeps until a channel's socket is ready for what its step waits for, or
// the earliest channel's step is due.
void waitForChannels(const std::vector<Channel*>& group) {
  std::vector<pollfd> sockets;
  int timeout = 1000;
  for (const Channel* c : group) {
    if (!c->active) continue;
    const int32_t due = pelStatistics(c->chan, STAT_WAIT_DUE_MS);
    if (due >= 0 && due < timeout) timeout = due;
    const int32_t fd = pelStatistics(c->chan, STAT_WAIT_SOCKET);
    const int32_t event = pelStatistics(c->chan, STAT_WAIT_EVENT);
    if (fd < 0 || event == PEL_WAIT_NONE) continue;
    pollfd p{};
    p.fd = fd;
    p.events = event == PEL_WAIT_READ ? POLLIN : POLLOUT;
    sockets.push_back(p);
  }
  if (timeout == 0) return;
  poll(sockets.data(), sockets.size(), timeout);
}

// Drives the channels in `group` side by side until each has closed.
void drive(std::vector<Channel*> group, const Settings& s, Work& work, LoopStats& st) {
  for (Channel* c : group) c->active = arm(*c, s, work);
  for (;;) {
    bool any = false, moved = false;
    for (Channel* c : group) {
      if (!c->active) continue;
      any = true;
      const Clock::time_point called = Clock::now();
      int32_t r = pelDriver(c->chan);
      st.longestCallMs =
          std::max(st.longestCallMs,
                   std::chrono::duration<double, std::milli>(Clock::now() - called).count());
      ++st.calls;
      if (r == PEL_DRIVER_IDLE) {
        ++st.notDue;
        continue;
      }
      if (r < 0) fail(c->chan, "driving", r);
      int64_t counters = pelStatistics(c->chan, STAT_BYTES_SENT) +
                         pelStatistics(c->chan, STAT_DATA_AND_FILE_BYTES);
      if (r != c->lastResult || counters != c->lastCounters) moved = true;
      c->lastResult = r;
      c->lastCounters = counters;
      if (r == PEL_DRIVER_DONE) {
        ++c->step;
        c->active = arm(*c, s, work);
        c->lastResult = -1;
      }
    }
    if (!any) return;
    if (!moved) {
      ++st.idleRounds;
      Clock::time_point t0 = Clock::now();
      waitForChannels(group);
      st.idleMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
  }
}

bool readFile(const char* path, std::string* out) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  out->clear();
  char piece[65536];
  size_t n = 0;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) out->append(piece, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// Runs one pelDriver call on a channel of the events loop, and notes when
// it is due next.
void step(Channel& c, const Settings& s, Work& work, LoopStats& st) {
  const int32_t r = pelDriver(c.chan);
  ++st.calls;
  if (r == PEL_DRIVER_IDLE) ++st.notDue;
  if (r < 0) fail(c.chan, "driving", r);
  if (r == PEL_DRIVER_DONE) {
    ++c.step;
    c.active = arm(c, s, work);
    c.due = c.active;
    c.hasDueAt = false;
    return;
  }
  const int32_t dueMs = pelStatistics(c.chan, STAT_WAIT_DUE_MS);
  c.event = pelStatistics(c.chan, STAT_WAIT_EVENT);
  c.socket = pelStatistics(c.chan, STAT_WAIT_SOCKET);
  if (c.socket < 0) c.event = PEL_WAIT_NONE;
  c.due = dueMs == 0 || (c.event == PEL_WAIT_NONE && dueMs < 0);
  c.hasDueAt = dueMs > 0;
  if (c.hasDueAt) c.dueAt = Clock::now() + std::chrono::milliseconds(dueMs);
}

// Drives the channels in `group` until each has closed, calling pelDriver
// only for the channels that are due, and waiting in one poll() a round for
// the others.
void driveByEvents(std::vector<Channel*> group, const Settings& s, Work& work, LoopStats& st) {
  for (Channel* c : group) c->active = arm(*c, s, work);
  std::vector<pollfd> sockets;
  std::vector<Channel*> waiting;
  for (;;) {
    bool any = false, anyDue = false;
    for (Channel* c : group) {
      if (c->active && c->due) step(*c, s, work, st);
      any = any || c->active;
      anyDue = anyDue || (c->active && c->due);
    }
    if (!any) return;
    sockets.clear();
    waiting.clear();
    const Clock::time_point now = Clock::now();
    int timeout = anyDue ? 0 : 1000;
    for (Channel* c : group) {
      if (!c->active || c->due) continue;
      if (c->hasDueAt) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(c->dueAt - now).count();
        if (left <= 0) {
          c->due = true;
          timeout = 0;
          continue;
        }
        timeout = std::min<int>(timeout, static_cast<int>(left));
      }
      if (c->event == PEL_WAIT_NONE) continue;
      pollfd p{};
      p.fd = c->socket;
      p.events = c->event == PEL_WAIT_READ ? POLLIN : POLLOUT;
      sockets.push_back(p);
      waiting.push_back(c);
    }
    if (sockets.empty() && timeout == 0) continue;
    if (timeout > 0) ++st.idleRounds;
    const Clock::time_point t0 = Clock::now();
    poll(sockets.data(), sockets.size(), timeout);
    if (timeout > 0) {
      st.idleMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    for (size_t i = 0; i < sockets.size(); ++i) {
      if (sockets[i].revents != 0) waiting[i]->due = true;
    }
    if (timeout > 0) {
      const Clock::time_point after = Clock::now();
      for (Channel* c : group) {
        if (c->active && c->hasDueAt && c->dueAt <= after) c->due = true;
      }
    }
  }
}

int number(const char* option, const char* text, int low, int high) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || v < low || v > high) {
    std::fprintf(stderr, "pelbench: %s needs a number from %d to %d\n", option, low, high);
    std::exit(2);
  }
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--fast" || a == "--self-drive") {
      (a == "--fast" ? s.fast : s.selfDrive) = true;
      continue;
    }
    if (a == "--no-resume" || a == "--modern") {
      (a == "--modern" ? s.modern : s.resume) = a == "--modern";
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "pelbench: %s needs a value\n", a.c_str());
      return 2;
    }
    const char* v = argv[++i];
    if (a == "--server") {
      std::string text = v;
      size_t colon = text.rfind(':');
      s.host = text.substr(0, colon);
      if (colon != std::string::npos) {
        s.port = number("--server", text.substr(colon + 1).c_str(), 1, 65535);
      }
    } else if (a == "--channels") {
      s.channels = number("--channels", v, 1, 128);
    } else if (a == "--messages") {
      s.messages = number("--messages", v, 1, 100000);
    } else if (a == "--mode") {
      if (std::strcmp(v, "parallel") == 0) {
        s.loop = Settings::Loop::Parallel;
      } else if (std::strcmp(v, "sequential") == 0) {
        s.loop = Settings::Loop::Sequential;
      } else if (std::strcmp(v, "events") == 0) {
        s.loop = Settings::Loop::Events;
      } else {
        std::fprintf(stderr, "pelbench: --mode is parallel, sequential or events\n");
        return 2;
      }
    } else if (a == "--poll-ms") {
      s.pollMs = number("--poll-ms", v, 0, 1000);
    } else if (a == "--total") {
      s.total = number("--total", v, 1, 10000000);
    } else if (a == "--text-file") {
      if (!readFile(v, &s.text)) {
        std::fprintf(stderr, "pelbench: cannot read %s\n", v);
        return 2;
      }
    } else if (a == "--fetch") {
      if (std::strcmp(v, "pop3") && std::strcmp(v, "imap")) {
        std::fprintf(stderr, "pelbench: --fetch is pop3 or imap\n");
        return 2;
      }
      s.fetch = v;
    } else if (a == "--dir") {
      s.dir = v;
      if (!s.dir.empty() && s.dir.back() != '/') s.dir += '/';
    } else if (a == "--count") {
      s.count = number("--count", v, 1, 1000000);
    } else if (a == "--security") {
      const char* names[] = {"plain", "starttls", "tls"};
      s.security = -1;
      for (int k = 0; k < 3; ++k) {
        if (std::strcmp(v, names[k]) == 0) s.security = k;
      }
      if (s.security < 0) {
        std::fprintf(stderr, "pelbench: --security is plain, starttls or tls\n");
        return 2;
      }
    } else if (a == "--ca-file") {
      s.caFile = v;
    } else {
      std::fprintf(stderr, "pelbench: unknown option %s\n", a.c_str());
      return 2;
    }
  }

  if (!s.fetch.empty() && s.dir.empty()) {
    std::fprintf(stderr, "pelbench: --fetch needs --dir\n");
    return 2;
  }
  if (pelAttach(s.channels) != 1) {
    std::fprintf(stderr, "pelbench: cannot attach %d channels\n", s.channels);
    return 1;
  }
  std::vector<Channel> channels(static_cast<size_t>(s.channels));
  for (int i = 0; i < s.channels; ++i) {
    channels[static_cast<size_t>(i)].chan = i;
    if (!s.selfDrive) pelIntegerParam(i, PARAM_DRIVE_IN_CALL, 0);
    if (s.fast) pelIntegerParam(i, PARAM_FAST_MODE, 1);
    if (s.modern) pelIntegerParam(i, PARAM_MODERN_MAIL, 1);
    if (s.fetch == "imap") pelIntegerParam(i, PARAM_IMAP, 1);
    if (s.security != 0) pelIntegerParam(i, PARAM_SECURITY, s.security);
    if (!s.caFile.empty()) {
      pelStringParam(i, STRPARAM_CA_FILE, s.caFile.c_str());
      pelIntegerParam(i, PARAM_CA_FILE_ONLY, 1);
    }
  }
  if (!s.resume) pelIntegerParam(0, PARAM_TLS_RESUMPTION, 0);
  Work work;
  if (s.total > 0) work.connectionsLeft = (s.total + s.messages - 1) / s.messages;
  pelIntegerParam(0, PARAM_POLL_SLEEP_MS, s.fast ? 0 : s.pollMs);
  if (s.fast) pelIntegerParam(0, PARAM_AFTER_SEND_PAUSE_MS, 0);

  LoopStats st;
  Clock::time_point begin = Clock::now();
  if (s.loop != Settings::Loop::Sequential) {
    std::vector<Channel*> all;
    for (Channel& c : channels) all.push_back(&c);
    if (s.loop == Settings::Loop::Events) {
      driveByEvents(all, s, work, st);
    } else {
      drive(all, s, work, st);
    }
  } else {
    for (Channel& c : channels) drive({&c}, s, work, st);
  }
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  const int32_t full = pelStatistics(0, STAT_TLS_FULL_HANDSHAKES);
  const int32_t resumed = pelStatistics(0, STAT_TLS_RESUMED_HANDSHAKES);
  pelRelease();
  std::printf(
      "%s %d messages on %d channels in %.0f ms (driver calls %lld, not due %lld, idle rounds "
      "%lld sleeping %.0f ms, longest driver call %.1f ms, connections %d, handshakes full %d "
      "resumed %d)\n",
      s.fetch.empty() ? "sent" : "fetched", work.nextMessage, s.channels, ms, st.calls, st.notDue,
      st.idleRounds, st.idleMs, st.longestCallMs, work.connections, full, resumed);
  return 0;
}
