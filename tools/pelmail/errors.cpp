#include "errors.h"

#include <cctype>

#include "pel32.h"

namespace pelmail {
namespace {

ServerContext context;

// The library's own limits, which pelmail keeps without --timeout: a
// minute for the connect, 25 seconds for every other wait.
constexpr int kConnectSeconds = 60;
constexpr int kWaitSeconds = 25;

std::string where() { return context.host + " port " + std::to_string(context.port); }

// "no greeting from HOST port P within N s" for a time limit that passed.
std::string timeoutText(int32_t stage) {
  const int seconds = context.timeoutSeconds != 0  ? context.timeoutSeconds
                      : stage == PEL_STAGE_CONNECT ? kConnectSeconds
                                                   : kWaitSeconds;
  const std::string within = " within " + std::to_string(seconds) + " s";
  switch (stage) {
    case PEL_STAGE_CONNECT:
      return "no connection to " + where() + within;
    case PEL_STAGE_TLS:
      return "no TLS handshake with " + where() + within;
    case PEL_STAGE_GREETING:
      return "no greeting from " + where() + within;
    case PEL_STAGE_DATA:
      return context.sending ? where() + " took no data" + within
                             : "no data from " + where() + within;
    default:
      return "no reply from " + where() + within;
  }
}

// An IPv6 address given without brackets whose last group reads as a port
// ("::1:2525"): the address it is taken as is most likely not the one meant.
std::string ipv6PortHint() {
  const std::string& g = context.given;
  if (g.empty() || g[0] == '[' || g.find(':') == g.rfind(':')) return "";
  const size_t last = g.rfind(':');
  const std::string group = g.substr(last + 1);
  if (group.empty()) return "";
  for (char c : group) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return "";
  }
  return "; " + g + " is read as an IPv6 address without a port: to give port " + group +
         ", write [" + g.substr(0, last) + "]:" + group;
}

// The library's texts name "SMTP/POP3" and "POP3" where the channel speaks
// IMAP: the protocol in use is named instead.
std::string ownProtocol(std::string text) {
  if (context.protocol != "IMAP") return text;
  for (const char* name : {"SMTP/POP3", "POP3"}) {
    const size_t at = text.find(name);
    if (at != std::string::npos) text.replace(at, std::string(name).size(), "IMAP");
  }
  return text;
}

}  // namespace

void setServerContext(const ServerContext& c) { context = c; }

std::string trimLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

std::string errorText(int32_t chan, int32_t code) {
  const std::string number = " (" + std::to_string(code) + ")";
  if (context.port != 0) {
    if (code == PEL_ERR_TIMED_OUT) {
      const int32_t stage = pelStatistics(chan, STAT_FAILED_STAGE);
      return timeoutText(stage) + number + (stage == PEL_STAGE_CONNECT ? ipv6PortHint() : "");
    }
    if (code == PEL_ERR_CONNECT &&
        pelStatistics(chan, STAT_CONNECT_ERROR) == PEL_ERR_WSAECONNREFUSED) {
      return "connection refused by " + where() + number + ipv6PortHint();
    }
  }
  char buffer[512];
  int32_t n = pelErrorText(chan, code, buffer, static_cast<int32_t>(sizeof buffer));
  std::string text = n > 0 ? trimLineEnd(std::string(buffer, static_cast<size_t>(n))) : "";
  if (text.empty()) text = "unknown error";
  text = ownProtocol(text) + number;
  if (context.port == 0) return text;
  if (code == PEL_ERR_SERVER_NOT_FOUND || code == PEL_ERR_CONNECT) text += ipv6PortHint();
  if (code == PEL_ERR_TLS_UNTRUSTED) {
    text +=
        "; give the CA that signed the server's certificate with --ca-file FILE, or skip the "
        "check with --insecure (for tests only), or use no TLS with --plain";
  }
  return text;
}

void failWith(int32_t chan, const std::string& what, int32_t code) {
  throw RunError{what + ": " + errorText(chan, code)};
}

}  // namespace pelmail
