// The mailbox functions: POP3's, or IMAP's on a channel that chose IMAP
// (integer parameter 130). The connect goes by the channel's choice; the
// functions after it by what the channel speaks.
#include "frame/channel.h"
#include "imap/imap.h"
#include "imap/imap_record.h"
#include "pel32.h"
#include "pop3/pop3.h"
#include "pop3/retrieve.h"

namespace pel {
namespace {

// Whether the channel speaks IMAP; a channel number the library does not
// have goes to POP3, whose functions give the code for it.
bool speaksImap(int32_t chan) { return checkChannel(chan) == 0 && blockOf(chan)->protocol == 'I'; }

bool choseImap(int32_t chan) { return checkChannel(chan) == 0 && imapOf(blockOf(chan)).chosen; }

}  // namespace
}  // namespace pel

using namespace pel;

int32_t PELAPI pelPop3Connect(int32_t chan, const char* server, const char* user,
                              const char* password) {
  if (choseImap(chan)) return imapConnect(chan, server, user, password);
  return pop3Connect(chan, server, user, password);
}

int32_t PELAPI pelGetEmailCount(int32_t chan) {
  return speaksImap(chan) ? imapGetEmailCount(chan) : pop3GetEmailCount(chan);
}

int32_t PELAPI pelGetEmailSize(int32_t chan, int32_t message) {
  return speaksImap(chan) ? imapGetEmailSize(chan, message) : pop3GetEmailSize(chan, message);
}

int32_t PELAPI pelGetEmailUID(int32_t chan, int32_t message, char* buffer, int32_t size) {
  if (speaksImap(chan)) return imapGetEmailUid(chan, message, buffer, size);
  return pop3GetEmailUid(chan, message, buffer, size);
}

int32_t PELAPI pelDeleteEmail(int32_t chan, int32_t message) {
  return speaksImap(chan) ? imapDeleteEmail(chan, message) : pop3DeleteEmail(chan, message);
}

int32_t PELAPI pelGetEmailLines(int32_t chan, int32_t message, int32_t lines, char* buffer,
                                int32_t size) {
  if (speaksImap(chan)) return imapGetEmailLines(chan, message, lines, buffer, size);
  return pop3GetEmailLines(chan, message, lines, buffer, size);
}

int32_t PELAPI pelGetEmailFile(int32_t chan, int32_t message, const char* fileName,
                               const char* emailDir, const char* attachDir) {
  if (speaksImap(chan)) return imapGetEmailFile(chan, message, fileName, emailDir, attachDir);
  return pop3GetEmailFile(chan, message, fileName, emailDir, attachDir);
}
