// pelmail send: connect, send one message, close, on channel 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "commands.h"
#include "drive_loop.h"
#include "errors.h"
#include "interrupt.h"
#include "library.h"
#include "pel32.h"
#include "progress.h"

namespace pelmail {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kFirstRefusalCode = 400;

// The size of the file, or 0 when it cannot be read.
int64_t fileBytes(const std::string& path) {
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

int64_t attachmentBytes(const std::vector<Attachment>& attachments) {
  int64_t total = 0;
  for (const Attachment& a : attachments) total += fileBytes(a.path);
  return total;
}

// The file a send reads that cannot be opened, in the order the library
// opens them (the text file, then the attachments); empty when all open.
std::string unopenableFile(const Options& o) {
  std::vector<std::string> files;
  if (!o.textFile.empty()) files.push_back(o.textFile);
  if (!o.htmlFile.empty()) files.push_back(o.htmlFile);
  for (const Attachment& a : o.inlineImages) files.push_back(a.path);
  for (const Attachment& a : o.attachments) files.push_back(a.path);
  for (const std::string& f : files) {
    if (!std::ifstream(f, std::ios::binary)) return f;
  }
  return "";
}

// Two bytes that occur in no path or name of the attachments, for the
// library's list separators (integer parameters 25 and 26): with them any
// file name can be attached, ',' and '|' included. Control characters are
// tried first; they are rarest in file names.
std::string separatorsFor(const std::vector<Attachment>& attachments) {
  std::string used;
  for (const Attachment& a : attachments) used += a.path + a.name;
  std::string chosen;
  for (int c = 0x1F; c > 0 && chosen.size() < 2; --c) {
    if (used.find(static_cast<char>(c)) == std::string::npos) chosen += static_cast<char>(c);
  }
  if (chosen.size() < 2) throw RunError{"the attachment names use every control character"};
  return chosen;
}

// The library's attachment list: the entries separated by the first
// separator, each path followed by the second and its name when it has one.
std::string attachmentList(const std::vector<Attachment>& attachments,
                           const std::string& separators) {
  std::string list;
  for (const Attachment& a : attachments) {
    if (!list.empty()) list += separators[0];
    list += a.path;
    if (!a.name.empty()) list += separators[1] + a.name;
  }
  return list;
}

// Writes the text into a new file in the system's temporary directory that
// only the user can read, and returns its path. Throws RunError.
std::string privateTextFile(const std::string& text) {
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path(ec);
  if (ec) throw RunError{"cannot find the temporary directory: " + ec.message()};
#ifdef _WIN32
  // The temporary directory of a Windows user is the user's own.
  std::random_device random;
  const std::string path = (dir / ("pelmail-text-" + std::to_string(random()) + ".txt")).string();
  std::ofstream out(path, std::ios::binary);
  if (!out) throw RunError{"cannot create " + path};
  out << text;
  if (!out.flush()) throw RunError{"cannot write " + path};
#else
  std::string path = (dir / "pelmail-text-XXXXXX").string();
  const int fd = ::mkstemp(path.data());
  if (fd < 0) throw RunError{"cannot create a file in " + dir.string()};
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ::close(fd);
      fs::remove(path, ec);
      throw RunError{"cannot write " + path};
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
#endif
  return path;
}

// A file made for one send, removed when the send ends.
class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(std::string path) : path_(std::move(path)) {}
  ~RemovedAtEnd() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove(path_, ec);
  }
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
  // The file, or empty when none was made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A text for --text that begins with '@' would name a file to the library:
// it goes out through a file of its own, readable by its owner only.
std::string fileForAtText(const std::string& text) {
  return !text.empty() && text[0] == '@' ? privateTextFile(text) : std::string();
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
  SendJob(const Options& o, const std::string& textFile) : Job(0), o_(o), textFile_(textFile) {
    attachTotal_ = attachmentBytes(o.attachments);
    if (!textFile_.empty()) textTotal_ = fileBytes(textFile_);
  }

  bool start() override {
    switch (step_) {
      case 0:
        setSigning();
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
    const int32_t reply = pelStatistics(chan_, STAT_REPLY_CODE);
    if (step_ > 1 || reply < kFirstRefusalCode) return;
    std::string line = serverLine(chan_);
    pelAbort(chan_);
    // Refused while connecting with a login: the login was refused
    // (RFC 4954's 530, 534 and 535).
    const bool login = step_ == 0 && logsIn(o_) && (reply == 530 || reply == 534 || reply == 535);
    throw RunError{what() + ": the server refused: " + line, login ? PEL_ERR_AUTH_REFUSED : 0,
                   reply};
  }

  [[noreturn]] void failed(int32_t code) override {
    std::string text = what() + ": " + errorText(chan_, code);
    if (code == PEL_ERR_CANNOT_OPEN_FILE) {
      std::string file = unopenableFile(o_);
      if (!file.empty()) text += ": " + file;
    }
    if (code == PEL_ERR_SENT_COPY) text += ": " + o_.sentCopy;
    // The library's text of some codes carries the server's line already.
    std::string line = serverLine(chan_);
    if (pelStatistics(chan_, STAT_REPLY_CODE) >= kFirstRefusalCode &&
        text.find(line) == std::string::npos) {
      text += "; server: " + line;
    }
    throw RunError{text, code, pelStatistics(chan_, STAT_REPLY_CODE)};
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

  // Whether the server has taken the message.
  bool accepted() const { return step_ > 1; }

  void report() const {
    std::printf("sent: %lld text bytes, %lld attachment bytes read, %lld encoded bytes sent\n",
                static_cast<long long>(textSent_), static_cast<long long>(attachRead_),
                static_cast<long long>(encodedSent_));
    std::printf("server: %s\n", serverReply_.c_str());
  }

 private:
  // The DKIM signatures, set before the connection so that a key the
  // library cannot use is refused before anything is sent.
  void setSigning() {
    if (o_.dkimKeys.empty()) return;
    int32_t r = pelStringParam(chan_, STRPARAM_DKIM_DOMAIN, o_.dkimDomain.c_str());
    if (r < 0) throw RunError{"--dkim-domain " + o_.dkimDomain + ": " + errorText(chan_, r), r};
    pelIntegerParam(chan_, PARAM_DKIM_CANON, o_.dkimCanon == "simple" ? 1 : 0);
    for (const Attachment& k : o_.dkimKeys) {
      r = pelStringParam(chan_, STRPARAM_DKIM_SELECTOR, k.name.c_str());
      if (r < 0) throw RunError{"--dkim-selector " + k.name + ": " + errorText(chan_, r), r};
      r = pelStringParam(chan_, STRPARAM_DKIM_KEY, k.path.c_str());
      if (r < 0) throw RunError{"--dkim-key " + k.path + ": " + errorText(chan_, r), r};
    }
  }

  void startSending() {
    if (o_.html) pelIntegerParam(chan_, PARAM_BODY_KIND, PEL_BODY_HTML);
    pelIntegerParam(chan_, PARAM_READY_MESSAGE, o_.readyMessage ? 1 : 0);
    if (pelStringParam(chan_, STRPARAM_HTML_FILE, o_.htmlFile.c_str()) < 0) {
      throw RunError{"--html-file " + o_.htmlFile + ": the path is too long"};
    }
    if (pelStringParam(chan_, STRPARAM_SENT_COPY, o_.sentCopy.c_str()) < 0) {
      throw RunError{"--sent-copy " + o_.sentCopy + ": the path is too long"};
    }
    std::string text = textFile_.empty() ? o_.text : "@" + textFile_;
    std::string list;
    std::string images;
    if (!o_.attachments.empty() || !o_.inlineImages.empty()) {
      std::vector<Attachment> named = o_.attachments;
      named.insert(named.end(), o_.inlineImages.begin(), o_.inlineImages.end());
      const std::string separators = separatorsFor(named);
      pelIntegerParam(chan_, PARAM_LIST_SEPARATOR, separators[0]);
      pelIntegerParam(chan_, PARAM_PATH_NAME_SEPARATOR, separators[1]);
      list = attachmentList(o_.attachments, separators);
      // An inline entry's Content-ID always follows a '|'.
      for (const Attachment& a : o_.inlineImages) {
        if (!images.empty()) images += separators[0];
        images += a.path + "|" + a.name;
      }
    }
    if (pelStringParam(chan_, STRPARAM_INLINE_IMAGES, images.c_str()) < 0) {
      throw RunError{"--inline: the list of images is too long"};
    }
    armed(pelSendEmail(chan_, o_.to.c_str(), optionalText(o_.cc), optionalText(o_.bcc),
                       optionalText(o_.subject), optionalText(text), optionalText(list)),
          what());
  }

  const Options& o_;
  // The file the text is read from: --text-file, or the file a text
  // beginning with '@' was written to.
  std::string textFile_;
  int step_ = 0;
  int64_t attachTotal_ = 0;
  int64_t textTotal_ = 0;
  int64_t textSent_ = 0, encodedSent_ = 0, attachRead_ = 0;
  std::string serverReply_;
};

int sendOnce(const Options& o);

// send --save-sent: the copy of the message sent appended to an IMAP folder,
// marked seen.
class SaveSentJob : public Job {
 public:
  SaveSentJob(const Options& im, const std::string& copy) : Job(0), im_(im), copy_(copy) {}

  bool start() override {
    switch (step_) {
      case 0:
        startPop3Connect(chan_, im_);
        return true;
      case 1:
        armed(pelImapAppend(chan_, im_.folder.c_str(), copy_.c_str(), "\\Seen"), what());
        return true;
      case 2:
        armed(pelClose(chan_), what());
        return true;
      default:
        return false;
    }
  }

  void finished() override { ++step_; }

  std::string what() const override {
    switch (step_) {
      case 0:
        return "the message is sent; connecting to IMAP server " + im_.host;
      case 1:
        return "the message is sent; appending it to " + im_.folder;
      default:
        return "closing the IMAP connection";
    }
  }

 private:
  const Options& im_;
  std::string copy_;
  int step_ = 0;
};

// The file the copy for --save-sent goes to when --sent-copy names none: a
// new name in the system's temporary directory.
std::string temporarySentCopy(const Options& o) {
  if (o.saveSent.empty() || !o.sentCopy.empty()) return std::string();
  std::error_code ec;
  std::random_device random;
  return (fs::temp_directory_path(ec) /
          ("pelmail-sent-" + std::to_string(random()) + "-" + std::to_string(random()) + ".eml"))
      .string();
}

// Appends the copy of the sent message to the --save-sent folder.
void saveSent(const Options& o, const std::string& copy) {
  const Options im = saveSentOptions(o);
  Progress progress(o.quiet);
  LoopStats stats;
  Library lib(1, im);
  DriveLoop loop(progress, stats);
  loop.add(std::make_unique<SaveSentJob>(im, copy));
  loop.run([] { return std::string("saving the copy ..."); });
  progress.finish();
  if (!o.quiet) std::printf("saved in %s\n", im.folder.c_str());
}

}  // namespace

int runSend(const Options& given) {
  RemovedAtEnd temporary(temporarySentCopy(given));
  Options withCopy;
  if (!temporary.path().empty()) {
    withCopy = given;
    withCopy.sentCopy = temporary.path();
  }
  const Options& o = temporary.path().empty() ? given : withCopy;
  if (!o.saveSent.empty()) saveSentOptions(o);
  {
    const int r = sendOnce(o);
    if (r != 0) return r;
  }
  if (!o.saveSent.empty()) saveSent(o, o.sentCopy);
  return 0;
}

namespace {

int sendOnce(const Options& o) {
  Progress progress(o.quiet);
  LoopStats stats;
  stats.timed = o.stats;
  Library lib(1, o);
  DriveLoop loop(progress, stats);
  RemovedAtEnd atText(fileForAtText(o.text));
  auto job = std::make_unique<SendJob>(o, o.textFile.empty() ? atText.path() : o.textFile);
  SendJob* send = job.get();
  loop.add(std::move(job));
  try {
    loop.run([send] { return send->progress(); });
  } catch (const Interrupted& i) {
    std::fprintf(stderr, "pelmail: interrupted: %s\n",
                 send->accepted() ? "the server had accepted the message; it is sent"
                                  : "the server did not confirm the message: it is not sent");
    return interruptedStatus(i);
  }
  progress.finish();
  if (!o.quiet) send->report();
  printStats(o, stats);
  return 0;
}

}  // namespace

}  // namespace pelmail
