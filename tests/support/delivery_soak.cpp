#include "support/delivery_soak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "pel32.h"
#include "support/channel_helpers.h"
#include "support/sockets.h"

namespace pel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Sends every byte, waiting for room on a non-blocking socket; false when
// the peer has gone.
bool sendWhole(net::Handle h, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const long n = net::sendSome(h, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && net::lastFailure() != net::Failure::kRetry) return false;
    net::Waited w{h, true, false};
    if (net::waitReady(&w, 1, 5000) <= 0) return false;
  }
  return true;
}

net::Handle listenOnLoopback(int* port) {
  net::Handle h = net::openStream(true);
  if (h == net::kNoHandle || !net::bindLoopback(h, port) || !net::listenOn(h, 64)) {
    ADD_FAILURE() << net::failureText("listen");
  }
  return h;
}

// ---- The storing server -----------------------------------------------------

class StoreServer {
 public:
  StoreServer() : listen_(listenOnLoopback(&port_)), thread_([this] { run(); }) {}
  ~StoreServer() {
    stop_ = true;
    wake_.wake();
    thread_.join();
    for (auto& c : connections_) net::closeHandle(c->h);
    net::closeHandle(listen_);
  }
  int port() const { return port_; }
  std::set<std::string> stored() {
    std::lock_guard<std::mutex> hold(mutex_);
    return stored_;
  }

 private:
  struct Connection {
    net::Handle h = net::kNoHandle;
    std::string input;
    bool inData = false;
    std::string data;
  };

  void run() {
    while (!stop_) {
      std::vector<net::Waited> waited{{wake_.waitable(), false, false}, {listen_, false, false}};
      for (auto& c : connections_) waited.push_back({c->h, false, false});
      if (net::waitReady(waited.data(), waited.size(), 200) <= 0) continue;
      if (waited[1].ready) {
        for (net::Handle h; (h = net::acceptNext(listen_)) != net::kNoHandle;) {
          auto c = std::make_unique<Connection>();
          c->h = h;
          connections_.push_back(std::move(c));
          sendWhole(h, "220 store ready\r\n");
        }
      }
      for (size_t i = 2; i < waited.size(); ++i) {
        if (!waited[i].ready) continue;
        Connection& c = *connections_[i - 2];
        char area[8192];
        const long n = net::receiveSome(c.h, area, sizeof area);
        if (n > 0) {
          c.input.append(area, static_cast<size_t>(n));
          if (takeLines(c)) continue;
        } else if (n < 0 && net::lastFailure() == net::Failure::kRetry) {
          continue;
        }
        net::closeHandle(c.h);
        c.h = net::kNoHandle;
      }
      for (size_t i = connections_.size(); i-- > 0;) {
        if (connections_[i]->h == net::kNoHandle) connections_.erase(connections_.begin() + i);
      }
    }
  }

  // The lines received whole; false when the connection is to end.
  bool takeLines(Connection& c) {
    for (size_t end; (end = c.input.find('\n')) != std::string::npos;) {
      const std::string line = c.input.substr(0, end + 1);
      c.input.erase(0, end + 1);
      if (c.inData) {
        if (line != ".\r\n") {
          c.data += line;
          continue;
        }
        c.inData = false;
        // Stored before the reply says so, as a server commits first.
        const size_t at = c.data.find("Subject: ");
        const std::string id =
            at == std::string::npos ? "" : c.data.substr(at + 9, c.data.find('\r', at) - at - 9);
        {
          std::lock_guard<std::mutex> hold(mutex_);
          stored_.insert(id);
        }
        c.data.clear();
        if (!sendWhole(c.h, "250 stored\r\n")) return false;
        continue;
      }
      const std::string verb = line.substr(0, 4);
      if (verb == "DATA") {
        c.inData = true;
        if (!sendWhole(c.h, "354 go ahead\r\n")) return false;
      } else if (verb == "QUIT") {
        sendWhole(c.h, "221 bye\r\n");
        return false;
      } else if (!sendWhole(c.h, "250 ok\r\n")) {
        return false;
      }
    }
    return true;
  }

  net::WakePair wake_;
  int port_ = 0;
  net::Handle listen_;
  std::atomic<bool> stop_{false};
  std::vector<std::unique_ptr<Connection>> connections_;
  std::mutex mutex_;
  std::set<std::string> stored_;
  std::thread thread_;
};

// ---- The faulty proxy ---------------------------------------------------------

// The faults of a connection, from its client's byte `at` on: cut there;
// stall; answer 451 in the server's place (and cut, or go on); or repeat the
// server's next reply (a reply too many, as a faulty middlebox may replay
// one) and cut a little later.
enum class Fault { kNone, kCut, kStall, kAnswer451, kAnswer451AndCut, kRepeatThenCut };

class FaultProxy {
 public:
  FaultProxy(int serverPort, const SoakSettings& settings)
      : serverPort_(serverPort),
        settings_(settings),
        random_(settings.seed),
        listen_(listenOnLoopback(&port_)),
        thread_([this] { run(); }) {}
  ~FaultProxy() {
    stop_ = true;
    wake_.wake();
    thread_.join();
    for (auto& p : pairs_) closePair(*p);
    net::closeHandle(listen_);
  }
  int port() const { return port_; }
  int faultsMet() const { return faults_.load(); }

 private:
  struct Pair {
    net::Handle client = net::kNoHandle;
    net::Handle server = net::kNoHandle;
    Fault fault = Fault::kNone;
    long at = 0;         // the client's byte at which the fault comes
    long forwarded = 0;  // the client's bytes forwarded so far
    long cutAt = -1;     // kRepeatThenCut: where the cut comes
    long later = 0;      // kRepeatThenCut: the cut's distance from `at`
    bool repeatNext = false;
    int stallMs = 0;
    bool met = false;  // the fault has come
    Clock::time_point stallEnd;
  };

  void closePair(Pair& p) {
    if (p.client != net::kNoHandle) net::closeHandle(p.client);
    if (p.server != net::kNoHandle) net::closeHandle(p.server);
    p.client = p.server = net::kNoHandle;
  }

  void accept() {
    for (net::Handle h; (h = net::acceptNext(listen_)) != net::kNoHandle;) {
      net::Handle s = net::openStream(false);
      if (s == net::kNoHandle || !net::connectLoopback(s, serverPort_)) {
        net::closeHandle(h);
        if (s != net::kNoHandle) net::closeHandle(s);
        continue;
      }
      auto p = std::make_unique<Pair>();
      p->client = h;
      p->server = s;
      const int roll = static_cast<int>(random_() % 100);
      const int share = settings_.faultPercent;
      if (roll < share) {
        p->fault = static_cast<Fault>(1 + roll % 5);
        p->at = static_cast<long>(random_() % 12000);
        p->stallMs = static_cast<int>(random_() % (settings_.limitMs * 3 / 2 + 1));
        p->later = static_cast<long>(random_() % 6000);
      }
      pairs_.push_back(std::move(p));
    }
  }

  // Moves what the client sent on, up to the fault; false when the pair ends.
  bool fromClient(Pair& p) {
    char area[4096];
    long want = sizeof area;
    if (p.fault != Fault::kNone && !p.met) want = std::min(want, p.at - p.forwarded);
    if (p.cutAt >= 0) want = std::min(want, p.cutAt - p.forwarded);
    if (want > 0) {
      const long n = net::receiveSome(p.client, area, static_cast<size_t>(want));
      if (n == 0) return false;
      if (n < 0) return net::lastFailure() == net::Failure::kRetry;
      if (!sendWhole(p.server, std::string(area, static_cast<size_t>(n)))) return false;
      p.forwarded += n;
    }
    if (p.cutAt >= 0 && p.forwarded >= p.cutAt) return false;
    if (p.fault == Fault::kNone || p.met || p.forwarded < p.at) return true;
    p.met = true;
    ++faults_;
    switch (p.fault) {
      case Fault::kCut:
        return false;
      case Fault::kStall:
        p.stallEnd = Clock::now() + std::chrono::milliseconds(p.stallMs);
        return true;
      case Fault::kAnswer451:
        return sendWhole(p.client, "451 4.3.0 proxy trouble\r\n");
      case Fault::kRepeatThenCut:
        p.repeatNext = true;
        p.cutAt = p.forwarded + p.later;
        return true;
      default:
        sendWhole(p.client, "451 4.3.0 proxy trouble\r\n");
        return false;
    }
  }

  bool fromServer(Pair& p) {
    char area[4096];
    const long n = net::receiveSome(p.server, area, sizeof area);
    if (n == 0) return false;
    if (n < 0) return net::lastFailure() == net::Failure::kRetry;
    const std::string bytes(area, static_cast<size_t>(n));
    if (p.repeatNext) {
      p.repeatNext = false;
      if (!sendWhole(p.client, bytes)) return false;
    }
    return sendWhole(p.client, bytes);
  }

  void run() {
    while (!stop_) {
      std::vector<net::Waited> waited{{wake_.waitable(), false, false}, {listen_, false, false}};
      std::vector<Pair*> order;
      const Clock::time_point now = Clock::now();
      for (auto& p : pairs_) {
        // A stalled pair moves nothing either way until the stall ends.
        if (p->fault == Fault::kStall && p->met && now < p->stallEnd) continue;
        order.push_back(p.get());
        waited.push_back({p->client, false, false});
        waited.push_back({p->server, false, false});
      }
      if (net::waitReady(waited.data(), waited.size(), 20) < 0) continue;
      if (waited[1].ready) accept();
      for (size_t i = 0; i < order.size(); ++i) {
        Pair& p = *order[i];
        bool goesOn = true;
        if (waited[2 + 2 * i].ready) goesOn = fromClient(p);
        if (goesOn && waited[3 + 2 * i].ready) goesOn = fromServer(p);
        if (!goesOn) closePair(p);
      }
      for (size_t i = pairs_.size(); i-- > 0;) {
        if (pairs_[i]->client == net::kNoHandle) pairs_.erase(pairs_.begin() + i);
      }
    }
  }

  int serverPort_;
  SoakSettings settings_;
  std::mt19937 random_;
  net::WakePair wake_;
  int port_ = 0;
  net::Handle listen_;
  std::atomic<bool> stop_{false};
  std::atomic<int> faults_{0};
  std::vector<std::unique_ptr<Pair>> pairs_;
  std::thread thread_;
};

// ---- The application ------------------------------------------------------------

struct ChannelRun {
  int32_t channel = 0;
  int next = 0;  // the next message of the channel
  enum class Doing { kNothing, kConnecting, kSending, kDone } doing = Doing::kNothing;
  bool connected = false;
  std::string id;  // the message being sent
};

}  // namespace

SoakReport runDeliverySoak(const SoakSettings& settings) {
  SoakReport report;
  StoreServer server;
  FaultProxy proxy(server.port(), settings);
  const std::string text(static_cast<size_t>(settings.textBytes), 'm');
  std::string body;
  for (size_t at = 0; at < text.size(); at += 70) body += text.substr(at, 70) + "\r\n";
  pelIntegerParam(0, PARAM_REPLY_LIMIT_MS, settings.limitMs);
  pelIntegerParam(0, PARAM_DATA_LIMIT_MS, settings.limitMs);
  pelIntegerParam(0, PARAM_CONNECT_LIMIT_MS, settings.limitMs);
  pelIntegerParam(0, PARAM_AFTER_SEND_PAUSE_MS, 0);
  pelIntegerParam(0, PARAM_POLL_SLEEP_MS, 0);
  std::vector<ChannelRun> runs;
  for (int32_t c = 0; c < settings.channels; ++c) {
    runs.emplace_back();
    runs.back().channel = c;
    pelIntegerParam(c, PARAM_SMTP_SERVER_PORT, proxy.port());
    pelIntegerParam(c, PARAM_FAST_MODE, 1);
    pelIntegerParam(c, PARAM_DRIVE_IN_CALL, 0);
  }
  std::set<std::string> sent;
  std::set<std::string> failed;
  std::mt19937 sessionEnds(settings.seed + 1);
  const Clock::time_point start = Clock::now();
  // Only a safety net against a hang: the run is bounded by its count.
  const long long safetyMs = 600000;
  for (;;) {
    bool allDone = true;
    bool anyDue = false;
    for (ChannelRun& r : runs) {
      if (r.doing == ChannelRun::Doing::kDone) continue;
      allDone = false;
      if (r.doing == ChannelRun::Doing::kNothing) {
        if (r.next == settings.messagesPerChannel) {
          r.doing = ChannelRun::Doing::kDone;
          if (r.connected) pelAbort(r.channel);
          continue;
        }
        r.id = "soak-" + std::to_string(r.channel) + "-" + std::to_string(r.next++);
        if (r.connected) {
          const int32_t s = pelSendEmail(r.channel, "Bob <bob@rcpt.test>", nullptr, nullptr,
                                         r.id.c_str(), body.c_str(), nullptr);
          r.doing = s < 0 ? ChannelRun::Doing::kNothing : ChannelRun::Doing::kSending;
          if (s < 0) {
            failed.insert(r.id);
            ++report.failures["start " + std::to_string(s)];
            pelAbort(r.channel);
            r.connected = false;
          }
        } else {
          const int32_t s =
              pelSmtpConnect(r.channel, "127.0.0.1", "Ann <ann@sender.test>", nullptr);
          r.doing = s < 0 ? ChannelRun::Doing::kNothing : ChannelRun::Doing::kConnecting;
          if (s < 0) {
            failed.insert(r.id);
            ++report.failures["connect start " + std::to_string(s)];
          }
        }
        anyDue = true;
        continue;
      }
      const int32_t d = pelDriver(r.channel);
      if (d == PEL_DRIVER_IDLE) continue;
      anyDue = true;
      if (d > 0) continue;
      if (r.doing == ChannelRun::Doing::kConnecting) {
        r.connected = d == 0;
        if (d == 0) {
          // The message this connection was made for goes now.
          --r.next;
        } else {
          failed.insert(r.id);
          ++report.failures["connect " + std::to_string(d)];
          pelAbort(r.channel);
        }
        r.doing = ChannelRun::Doing::kNothing;
        continue;
      }
      if (d == 0) {
        sent.insert(r.id);
        // Sessions of one to three messages: the faults of the next
        // connection meet the first messages and the later ones alike.
        if (sessionEnds() % 3 == 0) {
          pelAbort(r.channel);
          r.connected = false;
        }
      } else {
        failed.insert(r.id);
        ++report.failures["send " + std::to_string(d)];
        pelAbort(r.channel);
        r.connected = false;
      }
      r.doing = ChannelRun::Doing::kNothing;
    }
    if (allDone) break;
    if (msSince(start) > safetyMs) return report;
    if (!anyDue) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  report.finished = true;
  const std::set<std::string> stored = server.stored();
  report.reportedSent = static_cast<int>(sent.size());
  report.reportedFailed = static_cast<int>(failed.size());
  report.stored = static_cast<int>(stored.size());
  report.faultsMet = proxy.faultsMet();
  for (const std::string& id : sent) {
    if (stored.count(id) == 0) report.sentNotStored.push_back(id);
  }
  for (const std::string& id : failed) report.storedButFailed += stored.count(id) != 0 ? 1 : 0;
  return report;
}

}  // namespace pel::test
