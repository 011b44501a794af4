// bench_server: the mail server of the server case of bench/run.sh, fast
// enough that the clients, not the server, set the pace on loopback.
//
//   bench_server [--message FILE]... [--cert PEM --key KEY] [--SERVICE PORT]...
//   bench_server --drain HOST:PORT [--tls] [--ca-file PEM] [--piece BYTES]
//
// Services (PORT 0: one the system picks; TLS ones need --cert and --key):
//   pop3, pop3s    the messages from memory: CAPA, USER, PASS, AUTH PLAIN,
//                  STAT, LIST, UIDL, RETR, TOP, DELE (kept), RSET, NOOP,
//                  STLS, QUIT; every name and password is taken
//   imap, imaps    the same messages as INBOX: CAPABILITY, LOGIN,
//                  AUTHENTICATE PLAIN (with or without its first answer),
//                  SELECT, EXAMINE, STATUS, LIST, LSUB, SEARCH, FETCH and
//                  UID FETCH (UID, FLAGS, RFC822.SIZE, INTERNALDATE, BODY[],
//                  BODY.PEEK[], RFC822, the HEADER and TEXT sections), NOOP,
//                  CHECK, CLOSE, UNSELECT, EXPUNGE, STORE, ENABLE, ID,
//                  STARTTLS, LOGOUT; UIDs are the message numbers
//   smtp, smtps    a sink: EHLO (PIPELINING, SIZE, 8BITMIME, STARTTLS with a
//                  certificate), HELO, MAIL, RCPT, RSET, NOOP, DATA (read in
//                  large pieces, only the end-of-data line looked for),
//                  STARTTLS, QUIT
//   raw, raws      the first message's bytes alone, then the connection
//                  closes: with --drain, the loopback's own copy rate
// Each message file is served with CR LF line ends, whatever it has; the
// POP3 answer to RETR is made once, dot-stuffed, at the start. Prints
//   ready pop3=PORT imap=PORT ...
// once every service listens, then serves (a thread per connection) until
// it is ended.
//
// --drain connects to a raw service (with --tls: a raws one, checking its
// certificate against --ca-file when given), reads until the end in
// receives of --piece bytes (default 65536) and prints
//   bytes B wall W
// with the seconds from the connect to the end.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifdef BENCH_SERVER_TLS
#include <openssl/err.h>
#include <openssl/ssl.h>
#else
struct SSL;
struct SSL_CTX;
#endif

namespace {

struct Message {
  std::string text;     // CR LF line ends
  std::string retr;     // the whole POP3 answer to RETR
  size_t headerLength;  // the header with the blank line after it
};

std::vector<Message> messages;
SSL_CTX* serverContext = nullptr;

Message prepare(const std::string& raw) {
  Message m;
  m.text.reserve(raw.size() + raw.size() / 30);
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) m.text += '\r';
    m.text += raw[i];
  }
  if (m.text.size() < 2 || m.text.compare(m.text.size() - 2, 2, "\r\n") != 0) m.text += "\r\n";
  const size_t blank = m.text.find("\r\n\r\n");
  m.headerLength = blank == std::string::npos ? m.text.size() : blank + 4;
  m.retr = "+OK " + std::to_string(m.text.size()) + " octets\r\n";
  m.retr.reserve(m.retr.size() + m.text.size() + m.text.size() / 50 + 3);
  size_t start = 0;
  while (start < m.text.size()) {
    size_t end = m.text.find('\n', start);
    end = end == std::string::npos ? m.text.size() : end + 1;
    if (m.text[start] == '.') m.retr += '.';
    m.retr.append(m.text, start, end - start);
    start = end;
  }
  m.retr += ".\r\n";
  return m;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    size_t end = i;
    if (line[i] == '(') {
      // A parenthesised list is one word.
      int depth = 0;
      for (; end < line.size(); ++end) {
        if (line[end] == '(') ++depth;
        if (line[end] == ')' && --depth == 0) {
          ++end;
          break;
        }
      }
    } else {
      bool inBracket = false;
      while (end < line.size() && (line[end] != ' ' || inBracket)) {
        if (line[end] == '[') inBracket = true;
        if (line[end] == ']') inBracket = false;
        ++end;
      }
    }
    out.push_back(line.substr(i, end - i));
    i = end;
  }
  return out;
}

// One connection, plain or over TLS.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() {
#ifdef BENCH_SERVER_TLS
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
#endif
    close(fd_);
  }

  bool startTls() {
#ifdef BENCH_SERVER_TLS
    if (serverContext == nullptr) return false;
    ssl_ = SSL_new(serverContext);
    SSL_set_fd(ssl_, fd_);
    have_ = used_ = 0;
    return SSL_accept(ssl_) == 1;
#else
    return false;
#endif
  }
  bool secure() const { return ssl_ != nullptr; }

  bool write(const char* data, size_t size) {
    while (size > 0) {
      long n;
#ifdef BENCH_SERVER_TLS
      if (ssl_ != nullptr) {
        n = SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(size, 1u << 30)));
      } else
#endif
      {
        n = send(fd_, data, size, MSG_NOSIGNAL);
      }
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  bool write(const std::string& s) { return write(s.data(), s.size()); }

  // One line without its CR LF; false at the end of the connection.
  bool readLine(std::string* line) {
    for (;;) {
      char* lf = static_cast<char*>(std::memchr(buffer_ + used_, '\n', have_ - used_));
      if (lf != nullptr) {
        size_t end = static_cast<size_t>(lf - buffer_);
        size_t cut = end > used_ && buffer_[end - 1] == '\r' ? end - 1 : end;
        line->assign(buffer_ + used_, cut - used_);
        used_ = end + 1;
        return true;
      }
      if (used_ > 0) {
        std::memmove(buffer_, buffer_ + used_, have_ - used_);
        have_ -= used_;
        used_ = 0;
      }
      if (have_ == sizeof buffer_) return false;  // a line longer than the buffer
      if (!fill()) return false;
    }
  }

  // Reads message data up to its end-of-data line, looking only at the
  // joins of the pieces; false when the connection ends first.
  bool sinkData() {
    // The DATA line's own CR LF comes before an empty message's dot.
    char tail[8] = {'\r', '\n'};
    size_t tailLength = 2;
    for (;;) {
      if (used_ == have_) {
        have_ = used_ = 0;
        if (!fill()) return false;
      }
      const char* piece = buffer_ + used_;
      const size_t size = have_ - used_;
      // The end of data across the join with the bytes before this piece.
      char join[16];
      const size_t head = std::min<size_t>(size, 4);
      std::memcpy(join, tail, tailLength);
      std::memcpy(join + tailLength, piece, head);
      const void* at = memmem(join, tailLength + head, "\r\n.\r\n", 5);
      if (at != nullptr) {
        used_ += static_cast<const char*>(at) - join + 5 - tailLength;
        return true;
      }
      at = memmem(piece, size, "\r\n.\r\n", 5);
      if (at != nullptr) {
        used_ += static_cast<const char*>(at) - piece + 5;
        return true;
      }
      // Keep the last four bytes seen.
      const size_t all = tailLength + size;
      const size_t keep = std::min<size_t>(all, 4);
      char joined[8];
      if (size >= keep) {
        std::memcpy(joined, piece + size - keep, keep);
      } else {
        std::memcpy(joined, tail + tailLength - (keep - size), keep - size);
        std::memcpy(joined + keep - size, piece, size);
      }
      std::memcpy(tail, joined, keep);
      tailLength = keep;
      used_ = have_;
    }
  }

 private:
  bool fill() {
    long n;
#ifdef BENCH_SERVER_TLS
    if (ssl_ != nullptr) {
      n = SSL_read(ssl_, buffer_ + have_, static_cast<int>(sizeof buffer_ - have_));
    } else
#endif
    {
      n = recv(fd_, buffer_ + have_, sizeof buffer_ - have_, 0);
    }
    if (n <= 0) return false;
    have_ += static_cast<size_t>(n);
    return true;
  }

  int fd_;
  SSL* ssl_ = nullptr;
  char buffer_[256 * 1024];
  size_t have_ = 0;
  size_t used_ = 0;
};

const Message* messageAt(const std::string& number) {
  const long n = std::atol(number.c_str());
  if (n < 1 || n > static_cast<long>(messages.size())) return nullptr;
  return &messages[static_cast<size_t>(n - 1)];
}

// ---- POP3

void servePop3(Connection& c) {
  if (!c.write("+OK bench ready\r\n")) return;
  std::string line;
  while (c.readLine(&line)) {
    const std::vector<std::string> w = words(line);
    const std::string verb = w.empty() ? "" : upper(w[0]);
    std::string reply;
    if (verb == "CAPA") {
      reply = "+OK\r\nUSER\r\nUIDL\r\nTOP\r\nSASL PLAIN\r\n";
      if (serverContext != nullptr && !c.secure()) reply += "STLS\r\n";
      reply += ".\r\n";
    } else if (verb == "USER" || verb == "PASS" || verb == "NOOP" || verb == "RSET" ||
               verb == "DELE") {
      reply = "+OK\r\n";
    } else if (verb == "AUTH") {
      // Whatever the client answers is taken.
      if (w.size() < 3) {
        if (!c.write("+ \r\n") || !c.readLine(&line)) return;
      }
      reply = "+OK logged in\r\n";
    } else if (verb == "STLS" && serverContext != nullptr && !c.secure()) {
      if (!c.write("+OK begin TLS\r\n") || !c.startTls()) return;
      continue;
    } else if (verb == "STAT") {
      size_t total = 0;
      for (const Message& m : messages) total += m.text.size();
      reply = "+OK " + std::to_string(messages.size()) + " " + std::to_string(total) + "\r\n";
    } else if ((verb == "LIST" || verb == "UIDL") && w.size() > 1) {
      const Message* m = messageAt(w[1]);
      if (m == nullptr) {
        reply = "-ERR no such message\r\n";
      } else {
        reply = "+OK " + w[1] + " " +
                (verb == "LIST" ? std::to_string(m->text.size()) : "bench-" + w[1]) + "\r\n";
      }
    } else if (verb == "LIST" || verb == "UIDL") {
      reply = "+OK " + std::to_string(messages.size()) + " messages\r\n";
      for (size_t i = 0; i < messages.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        reply += n + " " +
                 (verb == "LIST" ? std::to_string(messages[i].text.size()) : "bench-" + n) + "\r\n";
      }
      reply += ".\r\n";
    } else if (verb == "RETR" && w.size() > 1 && messageAt(w[1]) != nullptr) {
      if (!c.write(messageAt(w[1])->retr)) return;
      continue;
    } else if (verb == "TOP" && w.size() > 2 && messageAt(w[1]) != nullptr) {
      const Message* m = messageAt(w[1]);
      long lines = std::atol(w[2].c_str());
      size_t end = m->headerLength;
      while (lines-- > 0 && end < m->text.size()) {
        const size_t lf = m->text.find('\n', end);
        end = lf == std::string::npos ? m->text.size() : lf + 1;
      }
      reply = "+OK\r\n";
      size_t start = 0;
      while (start < end) {
        size_t lf = m->text.find('\n', start);
        lf = lf == std::string::npos ? end : lf + 1;
        if (m->text[start] == '.') reply += '.';
        reply.append(m->text, start, lf - start);
        start = lf;
      }
      reply += ".\r\n";
    } else if (verb == "QUIT") {
      c.write("+OK bye\r\n");
      return;
    } else {
      reply = "-ERR unknown command\r\n";
    }
    if (!c.write(reply)) return;
  }
}

// ---- IMAP

const char kImapCapabilities[] = "IMAP4rev1 SASL-IR LITERAL+ ID ENABLE IDLE AUTH=PLAIN";

std::string capabilities(const Connection& c) {
  std::string caps = kImapCapabilities;
  if (serverContext != nullptr && !c.secure()) caps += " STARTTLS";
  return caps;
}

// The message numbers of a sequence set ("1", "2:4", "1:*", "1,3").
std::vector<size_t> sequenceSet(const std::string& set) {
  std::vector<size_t> out;
  const size_t count = messages.size();
  size_t start = 0;
  while (start <= set.size()) {
    size_t comma = set.find(',', start);
    if (comma == std::string::npos) comma = set.size();
    const std::string item = set.substr(start, comma - start);
    const size_t colon = item.find(':');
    auto value = [&](const std::string& s) {
      return s == "*" ? count : static_cast<size_t>(std::atol(s.c_str()));
    };
    size_t low = value(item.substr(0, colon));
    size_t high = colon == std::string::npos ? low : value(item.substr(colon + 1));
    if (low > high) std::swap(low, high);
    for (size_t n = std::max<size_t>(low, 1); n <= std::min(high, count); ++n) out.push_back(n);
    start = comma + 1;
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Answers one FETCH for message `n`: the items asked for that it knows.
bool fetchOne(Connection& c, size_t n, const std::string& itemText, bool byUid) {
  const Message& m = messages[n - 1];
  std::string items = upper(itemText);
  if (!items.empty() && items.front() == '(') items = items.substr(1, items.size() - 2);
  // The macros of the protocol.
  if (items == "ALL" || items == "FAST" || items == "FULL")
    items = "FLAGS INTERNALDATE RFC822.SIZE";
  std::string head = "* " + std::to_string(n) + " FETCH (";
  std::vector<std::string> asked = words(items);
  bool uidGiven = false;
  for (const std::string& a : asked) uidGiven = uidGiven || a == "UID";
  if (byUid && !uidGiven) asked.insert(asked.begin(), "UID");
  bool first = true;
  auto item = [&](const std::string& text) {
    head += (first ? "" : " ") + text;
    first = false;
  };
  for (const std::string& a : asked) {
    std::string section;
    const char* body = nullptr;
    size_t size = 0;
    if (a == "UID") {
      item("UID " + std::to_string(n));
    } else if (a == "FLAGS") {
      item("FLAGS (\\Seen)");
    } else if (a == "RFC822.SIZE") {
      item("RFC822.SIZE " + std::to_string(m.text.size()));
    } else if (a == "INTERNALDATE") {
      item("INTERNALDATE \"01-Jan-2024 00:00:00 +0000\"");
    } else if (a == "BODY[]" || a == "BODY.PEEK[]" || a == "RFC822" || a == "BINARY[]" ||
               a == "BINARY.PEEK[]") {
      section = a == "RFC822" ? "RFC822" : a.rfind("BINARY", 0) == 0 ? "BINARY[]" : "BODY[]";
      body = m.text.data();
      size = m.text.size();
    } else if (a == "BODY[HEADER]" || a == "BODY.PEEK[HEADER]" || a == "RFC822.HEADER") {
      section = a == "RFC822.HEADER" ? "RFC822.HEADER" : "BODY[HEADER]";
      body = m.text.data();
      size = m.headerLength;
    } else if (a == "BODY[TEXT]" || a == "BODY.PEEK[TEXT]" || a == "RFC822.TEXT") {
      section = a == "RFC822.TEXT" ? "RFC822.TEXT" : "BODY[TEXT]";
      body = m.text.data() + m.headerLength;
      size = m.text.size() - m.headerLength;
    }
    if (body != nullptr) {
      // The literal goes out as it is, between the text before and after.
      item(section + " {" + std::to_string(size) + "}\r\n");
      if (!c.write(head) || !c.write(body, size)) return false;
      // What follows the literal starts after it, with a space before a
      // next item.
      head.clear();
    }
  }
  head += ")\r\n";
  return c.write(head);
}

void serveImap(Connection& c) {
  if (!c.write("* OK [CAPABILITY " + capabilities(c) + "] bench ready\r\n")) return;
  std::string line;
  while (c.readLine(&line)) {
    const std::vector<std::string> w = words(line);
    if (w.size() < 2) {
      if (!c.write("* BAD empty command\r\n")) return;
      continue;
    }
    const std::string& tag = w[0];
    std::string verb = upper(w[1]);
    size_t arg = 2;
    const bool byUid = verb == "UID" && w.size() > 2;
    if (byUid) {
      verb = upper(w[2]);
      arg = 3;
    }
    std::string reply;
    const std::string ok = tag + " OK " + verb + " completed\r\n";
    if (verb == "CAPABILITY") {
      reply = "* CAPABILITY " + capabilities(c) + "\r\n" + ok;
    } else if (verb == "LOGIN") {
      reply = tag + " OK [CAPABILITY " + kImapCapabilities + "] Logged in\r\n";
    } else if (verb == "AUTHENTICATE") {
      // Whatever the client answers is taken.
      if (w.size() < 4) {
        if (!c.write("+ \r\n") || !c.readLine(&line)) return;
      }
      reply = tag + " OK [CAPABILITY " + kImapCapabilities + "] Logged in\r\n";
    } else if (verb == "STARTTLS" && serverContext != nullptr && !c.secure()) {
      if (!c.write(tag + " OK begin TLS\r\n") || !c.startTls()) return;
      continue;
    } else if (verb == "SELECT" || verb == "EXAMINE") {
      const std::string n = std::to_string(messages.size());
      reply =
          "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
          "* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Flags permitted\r\n* " +
          n + " EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 1] UIDs valid\r\n* OK [UIDNEXT " +
          std::to_string(messages.size() + 1) + "] Predicted next UID\r\n" + tag + " OK [" +
          (verb == "SELECT" ? "READ-WRITE" : "READ-ONLY") + "] " + verb + " completed\r\n";
    } else if (verb == "STATUS") {
      reply = "* STATUS INBOX (MESSAGES " + std::to_string(messages.size()) + " UIDNEXT " +
              std::to_string(messages.size() + 1) + " UIDVALIDITY 1 UNSEEN 0 RECENT 0)\r\n" + ok;
    } else if (verb == "LIST" || verb == "LSUB") {
      reply = "* " + verb + " (\\HasNoChildren) \"/\" INBOX\r\n" + ok;
    } else if (verb == "SEARCH") {
      reply = "* SEARCH";
      for (size_t i = 1; i <= messages.size(); ++i) reply += " " + std::to_string(i);
      reply += "\r\n" + ok;
    } else if (verb == "FETCH" && w.size() > arg + 1) {
      for (size_t n : sequenceSet(w[arg])) {
        if (!fetchOne(c, n, w[arg + 1], byUid)) return;
      }
      reply = ok;
    } else if (verb == "STORE") {
      reply = ok;
    } else if (verb == "ID") {
      reply = "* ID NIL\r\n" + ok;
    } else if (verb == "NOOP" || verb == "CHECK" || verb == "CLOSE" || verb == "UNSELECT" ||
               verb == "EXPUNGE" || verb == "ENABLE" || verb == "IDLE") {
      reply = ok;
    } else if (verb == "LOGOUT") {
      c.write("* BYE bench logging out\r\n" + ok);
      return;
    } else {
      reply = tag + " BAD unknown command\r\n";
    }
    if (!c.write(reply)) return;
  }
}

// ---- SMTP

void serveSmtp(Connection& c) {
  if (!c.write("220 bench ESMTP ready\r\n")) return;
  std::string line;
  while (c.readLine(&line)) {
    const std::string verb = upper(line.substr(0, line.find(' ')));
    std::string reply;
    if (verb == "EHLO") {
      reply = "250-bench\r\n250-PIPELINING\r\n250-SIZE 0\r\n250-8BITMIME\r\n";
      if (serverContext != nullptr && !c.secure()) reply += "250-STARTTLS\r\n";
      reply += "250 ENHANCEDSTATUSCODES\r\n";
    } else if (verb == "HELO") {
      reply = "250 bench\r\n";
    } else if (verb == "MAIL" || verb == "RCPT" || verb == "RSET" || verb == "NOOP") {
      reply = "250 2.0.0 OK\r\n";
    } else if (verb == "DATA") {
      if (!c.write("354 End data with <CR><LF>.<CR><LF>\r\n") || !c.sinkData()) return;
      reply = "250 2.0.0 dropped\r\n";
    } else if (verb == "STARTTLS" && serverContext != nullptr && !c.secure()) {
      if (!c.write("220 2.0.0 go ahead\r\n") || !c.startTls()) return;
      continue;
    } else if (verb == "QUIT") {
      c.write("221 2.0.0 bye\r\n");
      return;
    } else {
      reply = "500 5.5.2 unknown command\r\n";
    }
    if (!c.write(reply)) return;
  }
}

// ---- Raw copy

void serveRaw(Connection& c) {
  if (!messages.empty()) c.write(messages[0].text);
}

// ---- Listening

enum class Service { Pop3, Imap, Smtp, Raw };

struct Listener {
  std::string name;
  Service service;
  bool tls;
  int fd = -1;
  int port = 0;
};

void serveConnection(int fd, Service service, bool tls) {
  Connection c(fd);
  if (tls && !c.startTls()) return;
  switch (service) {
    case Service::Pop3:
      servePop3(c);
      break;
    case Service::Imap:
      serveImap(c);
      break;
    case Service::Smtp:
      serveSmtp(c);
      break;
    case Service::Raw:
      serveRaw(c);
      break;
  }
}

int listenOn(int port, int* chosen) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 128) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    close(fd);
    return -1;
  }
  *chosen = ntohs(a.sin_port);
  return fd;
}

void acceptLoop(Listener l) {
  for (;;) {
    const int fd = accept(l.fd, nullptr, nullptr);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::thread(serveConnection, fd, l.service, l.tls).detach();
  }
}

// ---- The drain client

int drain(const std::string& where, bool tls, const std::string& caFile, size_t piece) {
  const size_t colon = where.rfind(':');
  if (colon == std::string::npos) return 2;
  const std::string host = where.substr(0, colon);
  const auto t0 = std::chrono::steady_clock::now();
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), where.c_str() + colon + 1, &hints, &found) != 0) return 1;
  const int fd = socket(found->ai_family, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    std::perror("bench_server --drain: connect");
    return 1;
  }
  freeaddrinfo(found);
  std::vector<char> buffer(piece);
  size_t total = 0;
  if (tls) {
#ifdef BENCH_SERVER_TLS
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!caFile.empty()) {
      SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr);
      SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    }
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) {
      ERR_print_errors_fp(stderr);
      return 1;
    }
    int n;
    while ((n = SSL_read(ssl, buffer.data(), static_cast<int>(piece))) > 0) {
      total += static_cast<size_t>(n);
    }
    SSL_free(ssl);
    SSL_CTX_free(context);
#else
    (void)caFile;
    std::fprintf(stderr, "bench_server: built without TLS\n");
    return 1;
#endif
  } else {
    long n;
    while ((n = recv(fd, buffer.data(), piece, 0)) > 0) total += static_cast<size_t>(n);
  }
  close(fd);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("bytes %zu wall %.6f\n", total, wall);
  return 0;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: bench_server [--message FILE]... [--cert PEM --key KEY] "
               "[--pop3|--pop3s|--imap|--imaps|--smtp|--smtps|--raw|--raws PORT]...\n"
               "       bench_server --drain HOST:PORT [--tls] [--ca-file PEM] [--piece BYTES]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string cert, key, drainFrom, caFile;
  bool drainTls = false;
  size_t piece = 65536;
  std::vector<Listener> listeners;
  const std::map<std::string, std::pair<Service, bool>> services = {
      {"--pop3", {Service::Pop3, false}}, {"--pop3s", {Service::Pop3, true}},
      {"--imap", {Service::Imap, false}}, {"--imaps", {Service::Imap, true}},
      {"--smtp", {Service::Smtp, false}}, {"--smtps", {Service::Smtp, true}},
      {"--raw", {Service::Raw, false}},   {"--raws", {Service::Raw, true}}};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--tls") {
      drainTls = true;
      continue;
    }
    if (i + 1 >= argc) usage();
    const std::string v = argv[++i];
    if (a == "--message") {
      std::ifstream in(v, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "bench_server: cannot read %s\n", v.c_str());
        return 1;
      }
      messages.push_back(prepare(
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())));
    } else if (a == "--cert") {
      cert = v;
    } else if (a == "--key") {
      key = v;
    } else if (a == "--drain") {
      drainFrom = v;
    } else if (a == "--ca-file") {
      caFile = v;
    } else if (a == "--piece") {
      piece = static_cast<size_t>(std::max(1L, std::atol(v.c_str())));
    } else if (services.count(a) != 0) {
      Listener l;
      l.name = a.substr(2);
      l.service = services.at(a).first;
      l.tls = services.at(a).second;
      l.port = std::atoi(v.c_str());
      listeners.push_back(l);
    } else {
      usage();
    }
  }
  if (!drainFrom.empty()) return drain(drainFrom, drainTls, caFile, piece);
  if (listeners.empty()) usage();

  if (!cert.empty()) {
#ifdef BENCH_SERVER_TLS
    serverContext = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(serverContext, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(serverContext, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      ERR_print_errors_fp(stderr);
      return 1;
    }
#else
    std::fprintf(stderr, "bench_server: built without TLS\n");
    return 1;
#endif
  }
  std::string ready = "ready";
  for (Listener& l : listeners) {
    if (l.tls && serverContext == nullptr) {
      std::fprintf(stderr, "bench_server: --%s needs --cert and --key\n", l.name.c_str());
      return 1;
    }
    l.fd = listenOn(l.port, &l.port);
    if (l.fd < 0) {
      std::fprintf(stderr, "bench_server: cannot listen for %s: %s\n", l.name.c_str(),
                   std::strerror(errno));
      return 1;
    }
    ready += " " + l.name + "=" + std::to_string(l.port);
  }
  for (const Listener& l : listeners) std::thread(acceptLoop, l).detach();
  std::printf("%s\n", ready.c_str());
  std::fflush(stdout);
  for (;;) pause();
}
