// pelmail send: connect, send one message, close, on channel 0.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "drive_loop.h"
#include "errors.h"
#include "library.h"
#include "pel32.h"
#include "progress.h"

namespace pelmail {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kFirstRefusalCode = 400;

// The paths of an attachment list, without the names to announce.
std::vector<std::string> attachmentPaths(const std::string& list) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string entry =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    paths.push_back(entry.substr(0, entry.find('|')));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return paths;
}

// The size of the file, or 0 when it cannot be read.
int64_t fileBytes(const std::string& path) {
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

int64_t attachmentBytes(const std::string& list) {
  int64_t total = 0;
  for (const std::string& path : attachmentPaths(list)) total += fileBytes(path);
  return total;
}

// The file a send reads that cannot be opened, in the order the library
// opens them (the text file, then the attachments); empty when all open.
std::string unopenableFile(const Options& o) {
  std::vector<std::string> files;
  if (!o.textFile.empty()) files.push_back(o.textFile);
  if (o.text.size() > 1 && o.text[0] == '@') files.push_back(o.text.substr(1));
  if (!o.attach.empty()) {
    std::vector<std::string> paths = attachmentPaths(o.attach);
    files.insert(files.end(), paths.begin(), paths.end());
  }
  for (const std::string& f : files) {
    if (!std::ifstream(f, std::ios::binary)) return f;
  }
  return "";
}

// The last reply line the server sent on the channel.
std::string serverLine(int32_t chan) {
  char reply[256] = {};
  pelDebug(chan, DEBUG_LAST_REPLY, reply, static_cast<int32_t>(sizeof reply));
  return trimLineEnd(reply);
}

// The argument the library takes for an optional text: null when it is empty.
const char* optionalText(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

class SendJob : public Job {
 public:
  explicit SendJob(const Options& o) : Job(0), o_(o) {
    if (!o.attach.empty()) attachTotal_ = attachmentBytes(o.attach);
    if (!o.textFile.empty()) textTotal_ = fileBytes(o.textFile);
  }

  bool start() override {
    switch (step_) {
      case 0:
        freshToken(chan_, o_);
        pelIntegerParam(chan_, PARAM_SMTP_SERVER_PORT, o_.port ? o_.port : defaultPort(o_));
        armed(pelSmtpConnect(chan_, o_.host.c_str(), o_.from.c_str(), nullptr), what());
        return true;
      case 1:
        startSending();
        return true;
      case 2:
        armed(pelClose(chan_), what());
        return true;
      default:
        return false;
    }
  }

  // Any reply of 400 or above before the message is accepted ends the
  // session at once, before another command goes out, and is reported with
  // the server's line: a message a server put off (or a recipient it
  // refused for now) is not sent.
  void stepped() override {
    if (step_ > 1 || pelStatistics(chan_, STAT_REPLY_CODE) < kFirstRefusalCode) return;
    std::string line = serverLine(chan_);
    pelAbort(chan_);
    throw RunError{what() + ": the server refused: " + line};
  }

  [[noreturn]] void failed(int32_t code) override {
    std::string text = what() + ": " + errorText(chan_, code);
    if (code == PEL_ERR_CANNOT_OPEN_FILE) {
      std::string file = unopenableFile(o_);
      if (!file.empty()) text += ": " + file;
    }
    // The library's text of some codes carries the server's line already.
    std::string line = serverLine(chan_);
    if (pelStatistics(chan_, STAT_REPLY_CODE) >= kFirstRefusalCode &&
        text.find(line) == std::string::npos) {
      text += "; server: " + line;
    }
    throw RunError{text};
  }

  void finished() override {
    if (step_ == 1) {
      serverReply_ = serverLine(chan_);
      textSent_ = pelStatistics(chan_, STAT_TEXT_BYTES_SENT);
      encodedSent_ = pelStatistics(chan_, STAT_ENCODED_BYTES_SENT);
      attachRead_ = pelStatistics(chan_, STAT_FILE_BYTES);
    }
    ++step_;
  }

  std::string what() const override {
    switch (step_) {
      case 0:
        return "connecting to SMTP server " + o_.host;
      case 1:
        return "sending the message";
      default:
        return "closing the SMTP connection";
    }
  }

  std::string progress() const override {
    if (step_ == 0) return "connecting to " + o_.host + " ...";
    if (step_ != 1) return "closing ...";
    int64_t text = pelStatistics(chan_, STAT_DATA_BYTES);
    int64_t files = pelStatistics(chan_, STAT_FILE_BYTES);
    if (attachTotal_ > 0 && (files > 0 || text >= textTotal_)) {
      return "sending attachments: " + percentText(files, attachTotal_);
    }
    if (textTotal_ > 0) return "sending text: " + percentText(text, textTotal_);
    return "sending: " + humanBytes(static_cast<double>(pelStatistics(chan_, STAT_BYTES_SENT))) +
           " sent";
  }

  void report() const {
    std::printf("sent: %lld text bytes, %lld attachment bytes read, %lld encoded bytes sent\n",
                static_cast<long long>(textSent_), static_cast<long long>(attachRead_),
                static_cast<long long>(encodedSent_));
    std::printf("server: %s\n", serverReply_.c_str());
  }

 private:
  void startSending() {
    if (o_.html) pelIntegerParam(chan_, PARAM_BODY_KIND, PEL_BODY_HTML);
    std::string text = o_.textFile.empty() ? o_.text : "@" + o_.textFile;
    armed(pelSendEmail(chan_, o_.to.c_str(), optionalText(o_.cc), optionalText(o_.bcc),
                       optionalText(o_.subject), optionalText(text), optionalText(o_.attach)),
          what());
  }

  const Options& o_;
  int step_ = 0;
  int64_t attachTotal_ = 0;
  int64_t textTotal_ = 0;
  int64_t textSent_ = 0, encodedSent_ = 0, attachRead_ = 0;
  std::string serverReply_;
};

}  // namespace

int runSend(const Options& o) {
  Progress progress(o.quiet);
  LoopStats stats;
  stats.timed = o.stats;
  Library lib(1, o);
  DriveLoop loop(progress, stats);
  auto job = std::make_unique<SendJob>(o);
  SendJob* send = job.get();
  loop.add(std::move(job));
  loop.run([send] { return send->progress(); });
  progress.finish();
  send->report();
  printStats(o, stats);
  return 0;
}

}  // namespace pelmail
