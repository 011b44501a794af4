// A plain IMAP client of the test's own, apart from the library, for what a
// test prepares on the real server and checks there: folders made and
// removed, and the messages a folder holds. One command at a time, each
// read to its tagged answer; a failure throws, so the test fails.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "support/mail_servers.h"
#include "support/sockets.h"

namespace pel::test {

class ImapPeer {
 public:
  ImapPeer() {
    const MailServers& servers = mailServers();
    socket_ = net::openStream(false);
    if (socket_ == net::kNoHandle || !net::connectLoopback(socket_, servers.imapPort)) {
      throw std::runtime_error(net::failureText("the test's IMAP client cannot connect"));
    }
    net::setReceiveTimeout(socket_, 5000);
    line();  // the greeting
    command("LOGIN " + servers.user + " " + servers.password);
  }
  ~ImapPeer() {
    try {
      command("LOGOUT");
    } catch (const std::exception&) {
    }
    net::closeHandle(socket_);
  }
  ImapPeer(const ImapPeer&) = delete;
  ImapPeer& operator=(const ImapPeer&) = delete;

  // Sends the command and returns the untagged lines of its answer, without
  // their line ends; throws when the answer is not OK.
  std::vector<std::string> command(const std::string& text) {
    const std::string tag = "t" + std::to_string(++count_);
    const std::string out = tag + " " + text + "\r\n";
    if (net::sendSome(socket_, out.data(), out.size()) != static_cast<long>(out.size())) {
      throw std::runtime_error("the test's IMAP client cannot send");
    }
    std::vector<std::string> untagged;
    for (;;) {
      const std::string reply = line();
      if (reply.compare(0, tag.size() + 1, tag + " ") != 0) {
        untagged.push_back(reply);
        continue;
      }
      if (reply.compare(tag.size() + 1, 2, "OK") != 0) {
        throw std::runtime_error("the server refused \"" + text + "\": " + reply);
      }
      return untagged;
    }
  }

  // Every folder but INBOX is removed, with the messages it holds.
  void removeFolders() {
    for (const std::string& listed : command("LIST \"\" \"*\"")) {
      // "* LIST (...) "." name": the name after the delimiter.
      const size_t close = listed.find(") ");
      if (close == std::string::npos) continue;
      const std::string name = listed.substr(close + 6);
      if (name != "INBOX") command("DELETE " + name);
    }
  }

  // The count of messages in the folder (a name as the server names it).
  int messages(const std::string& folder) {
    for (const std::string& status : command("STATUS " + folder + " (MESSAGES)")) {
      const size_t at = status.find("(MESSAGES ");
      if (at != std::string::npos) return std::stoi(status.substr(at + 10));
    }
    throw std::runtime_error("no STATUS for " + folder);
  }

 private:
  std::string line() {
    std::string text;
    char c;
    for (;;) {
      if (net::receiveSome(socket_, &c, 1) != 1) {
        throw std::runtime_error("the test's IMAP client lost the server after: " + text);
      }
      if (c == '\n') break;
      if (c != '\r') text += c;
    }
    return text;
  }

  net::Handle socket_ = net::kNoHandle;
  int count_ = 0;
};

}  // namespace pel::test
