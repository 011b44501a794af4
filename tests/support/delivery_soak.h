// A soak of message delivery through a faulty network: many SMTP channels
// on one thread, driven by the application's own loop, send numbered
// messages through a loopback proxy that cuts some connections at a random
// byte, stalls others past the time limits, answers "451" in the server's
// place, or repeats a reply of the server's and cuts a little later; behind it a small server
// stores each message whose data it received whole, before it answers "250". Every message reported
// sent must be one the server stored.
//
// The run is bounded by its count of messages, not by time: a short one runs
// in the test suite, a long one from scripts/delivery-soak.sh.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pel::test {

struct SoakSettings {
  int channels = 8;
  int messagesPerChannel = 6;
  uint32_t seed = 1;
  // Of the proxy's connections, the share (percent) that meets a fault.
  int faultPercent = 50;
  // The library's reply, data and connect limits; a stall lasts up to
  // 1.5 times this.
  int32_t limitMs = 2000;
  // Message text bytes (a fault comes anywhere in the first 12,000 bytes a
  // client sends on a connection: in the first messages of its session).
  int textBytes = 3000;
};

struct SoakReport {
  int reportedSent = 0;
  int reportedFailed = 0;
  int stored = 0;
  // Stored although reported failed: the reply was lost after the server
  // took the message (allowed: the application sends it again).
  int storedButFailed = 0;
  int faultsMet = 0;
  // The failures by code, and the stage (connect or send) they ended.
  std::map<std::string, int> failures;
  // The fault: messages reported sent that the server never stored.
  std::vector<std::string> sentNotStored;
  // False when the run did not end within its safety limit.
  bool finished = false;
};

SoakReport runDeliverySoak(const SoakSettings& settings);

}  // namespace pel::test
