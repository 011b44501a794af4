// Fuzz target for the SMTP and POP3 reply readers: the input is what a server
// sends on a connection it then closes. Whatever arrives, the readers must
// stay within the bytes received and leave every text field terminated.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver/transport.h"
#include "frame/channel.h"
#include "pel32.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool terminated(const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; }

void checkFields(const pel::ChannelBlock* b) {
  check(terminated(b->replyText, sizeof b->replyText));
  check(terminated(b->lastReplyLine, sizeof b->lastReplyLine));
  check(terminated(b->readBuffer, sizeof b->readBuffer));
}

// Feeds the bytes through a connected socket pair whose far end is closed
// after writing, so every read ends instead of waiting.
template <typename Reader>
void feed(const uint8_t* data, size_t size, Reader read) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = write(pair[1], data + sent, size - sent);
    if (n <= 0) std::abort();
    sent += static_cast<size_t>(n);
  }
  close(pair[1]);
  pel::ChannelBlock* b = pel::blockOf(0);
  b->socket = static_cast<plat::Socket>(pair[0]);
  read(b);
  checkFields(b);
  // The socket is dropped here without closeChannelSocket (and its pause),
  // so what the reader left in the receive cache is dropped with it: the
  // next input starts with nothing received.
  pel::dropInput(b);
  b->socket = plat::kNoSocket;
  close(pair[0]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (pelAttach(1) != 1) std::abort();
  // Short waits: a reader that waits for a missing line gives up quickly.
  pelIntegerParam(0, PARAM_SMTP_DATA_LIMIT_MS, 5);
  pelIntegerParam(0, PARAM_POP3_DATA_LIMIT_MS, 5);
  pelIntegerParam(0, PARAM_POLL_SLEEP_MS, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep within what one socket pair buffers without a reader.
  if (size > 60000) return 0;
  feed(data, size, [](pel::ChannelBlock* b) {
    int32_t r = pel::readSmtpReply(b);
    check(r == 0 || r < 0);
    check(r != 0 || b->replyCode >= 0);
  });
  feed(data, size, [](pel::ChannelBlock* b) {
    int32_t r = pel::readPop3Reply(b);
    check(r == 0 || r < 0);
  });
  return 0;
}
