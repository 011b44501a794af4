// Statistics and debug queries: read-only views of a channel.
#include "driver/transport.h"
#include "driver/waiting.h"
#include "frame/channel.h"
#include "frame/date_line.h"
#include "frame/errors.h"
#include "frame/net_address.h"
#include "frame/slots.h"
#include "frame/text.h"
#include "imap/imap_record.h"
#include "mime/attachment_sink.h"
#include "mime/description.h"
#include "mime/reader_record.h"
#include "pel32.h"
#include "pop3/pop3_record.h"
#include "secure/secure_params.h"
#include "secure/secure_record.h"
#include "secure/tls_step.h"
#include "smtp/dkim.h"
#include "smtp/extensions.h"
#include "smtp/smtp_record.h"

namespace pel {
namespace {

// Copies at most size - 1 characters of a text of at most `limit` bytes and
// terminates it; returns the characters placed.
int32_t placeText(char* buffer, int32_t size, const char* text, int32_t limit) {
  int32_t n = 0;
  while (n < size - 1 && n < limit && text[n] != 0) {
    buffer[n] = text[n];
    ++n;
  }
  buffer[n] = 0;
  return n;
}

// A folder is selected while the session that selected it stands.
bool imapSelected(const ChannelBlock* b) {
  return imapOf(b).selected && b->socket != plat::kNoSocket;
}

int32_t lastReplyLineQuery(ChannelBlock* b, char* buffer, int32_t size) {
  int32_t n = placeText(buffer, size, b->lastReplyLine, kTextField);
  // The length leaves out the line end, the text keeps it.
  if (n > 2 && buffer[n - 2] == '\r') return n - 2;
  return n;
}

// An IPv4 address is written as designed; an IPv6 one as its text.
int32_t localAddressQuery(ChannelBlock* b, char* buffer, int32_t size) {
  plat::NetAddress address;
  if (size <= 16 || plat::localAddress(b->socket, &address) != 0) return 0;
  if (address.family == plat::kIPv4) return formatDottedQuad(ipv4Value(address), buffer, size);
  return formatAddress(address, buffer, size);
}

int32_t retrievalBufferQuery(ChannelBlock* b, char* buffer, int32_t size) {
  int32_t id = b->channel * kSlotKinds + kSlotRetrieval;
  const char* text = slotAddress(id);
  if (text == nullptr) return kErrNullPointer;
  return placeText(buffer, size, text, slotSize(id));
}

// A count of 64 bits as a statistic, held at the largest 32-bit number.
int32_t heldInt32(int64_t value) {
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// A path placed whole, or not at all: a cut path would name another file.
int32_t wholePathQuery(const char* path, char* buffer, int32_t size) {
  if (path == nullptr) return 0;
  const int32_t length = textLength(path);
  if (length > size - 1) return kErrPathBufferSmall;
  return placeText(buffer, size, path, length);
}

int32_t savedPathQuery(ChannelBlock* b, char* buffer, int32_t size) {
  const int32_t r = savedPath(readerOf(b), readerOf(b).savedPathIndex, buffer, size);
  return r < 0 ? kErrPathBufferSmall : r;
}

// A text of the fetched message's description, whole or not at all.
int32_t describedText(const ChannelBlock* b, int32_t code, char* buffer, int32_t size) {
  const ReaderRecord& r = readerOf(b);
  const DescriptionRecord& d = r.description;
  int32_t placed;
  if (code <= DEBUG_DESCRIBED_REFERENCES) {
    static const int32_t kFields[] = {kFieldSubject,   kFieldDate,      kFieldDateUtc,
                                      kFieldMessageId, kFieldInReplyTo, kFieldReferences};
    placed = describedField(d, kFields[code - DEBUG_DESCRIBED_SUBJECT], buffer, size);
  } else if (code <= DEBUG_DESCRIBED_REPLY_TO_ADDRESS) {
    const int32_t item = code - DEBUG_DESCRIBED_FROM_NAME;
    placed = describedAddress(d, item / 2, r.describedIndex, item % 2 == 1, buffer, size);
  } else {
    placed = describedPartText(d, r.describedIndex, code - DEBUG_DESCRIBED_PART_TYPE, buffer, size);
  }
  return placed < 0 ? kErrTextBufferSmall : placed;
}

// The Date line query reports 0, whatever it placed.
int32_t dateLineQuery(ChannelBlock* b, char* buffer, int32_t size) {
  formatDateLine(b->logLine, kLineArea);
  placeText(buffer, size, b->logLine, kLineArea);
  return 0;
}

}  // namespace
}  // namespace pel

using namespace pel;

int32_t PELAPI pelStatistics(int32_t chan, int32_t code) {
  int32_t r = checkChannel(chan);
  if (r != 0) return r;
  const ChannelBlock* b = blockOf(chan);
  switch (code) {
    case STAT_STEP_COUNT:
      return b->stepCount;
    case STAT_REPLY_CODE:
      return b->replyCode;
    case STAT_SOCKET_ERROR:
      return b->socketError;
    case STAT_DATA_BYTES:
      return b->dataBytes;
    case STAT_FILE_BYTES:
      return b->fileBytes;
    case STAT_DATA_AND_FILE_BYTES:
      return b->dataBytes + b->fileBytes;
    case STAT_TEXT_BYTES_SENT:
      return smtpOf(b).textBytesSent;
    case STAT_ENCODED_BYTES_SENT:
      return smtpOf(b).encodedBytesSent;
    case STAT_BYTES_SENT:
      return smtpOf(b).textBytesSent + smtpOf(b).encodedBytesSent;
    case STAT_VERSION:
      return kVersion;
    case STAT_MAILBOX_COUNT:
      return b->protocol == 'I' ? imapOf(b).mailboxCount : pop3Of(b).mailboxCount;
    case STAT_MESSAGE_SIZE:
      return b->protocol == 'I' ? imapOf(b).messageSize : pop3Of(b).messageSize;
    case STAT_BUFFER_LENGTH:
      return b->protocol == 'I' ? imapOf(b).userBufferLength : pop3Of(b).userBufferLength;
    case STAT_CONNECTED:
      if (socketReady(b->socket, kException)) return kErrConnect;
      return socketReady(b->socket, kWritable);
    case STAT_ATTACHMENTS_SAVED:
      return b->attachmentsSaved;
    case STAT_VERIFY_RESULT:
      return smtpOf(b).verifyResult;
    case STAT_BUILD:
      return kBuild;
    case STAT_SOCKET:
      return static_cast<int32_t>(b->socket);
    case STAT_WAIT_SOCKET:
      return waitDescriptor(b);
    case STAT_WAIT_EVENT:
      return awaitedOn(b, plat::tickCount());
    case STAT_WAIT_DUE_MS:
      return msUntilDue(b, plat::tickCount());
    case STAT_TLS_ACTIVE:
      return b->tls != nullptr ? 1 : 0;
    case STAT_SMTP_EXTENSIONS:
      return smtpOf(b).offers;
    case STAT_SERVER_SIZE_LIMIT:
      return heldInt32(smtpOf(b).sizeLimit);
    case STAT_DECLARED_SIZE:
      return heldInt32(smtpOf(b).messageSize);
    case STAT_ENVELOPE_WRITES:
      return smtpOf(b).envelopeWrites;
    case STAT_DKIM_SIGNATURES:
      return signaturesMade(b);
    case STAT_SENT_COPY_BYTES:
      return heldInt32(smtpOf(b).copyBytes);
    case STAT_TLS_VERSION:
      return b->tls != nullptr ? secureOf(b).tlsVersion : 0;
    case STAT_TLS_UNVERIFIED:
      return b->tls != nullptr ? secureOf(b).tlsUnverified : 0;
    case STAT_TLS_RESUMED:
      return b->tls != nullptr && plat::tlsResumed(b->tls) ? 1 : 0;
    case STAT_TLS_FULL_HANDSHAKES:
      return handshakesCompleted(false);
    case STAT_TLS_RESUMED_HANDSHAKES:
      return handshakesCompleted(true);
    case STAT_AUTH_MECHANISM:
      return secureOf(b).authInUse;
    case STAT_SAVED_PATHS:
      return readerOf(b).saved.count;
    case STAT_SAVED_PATH_LENGTH:
      return savedPathLength(readerOf(b), readerOf(b).savedPathIndex);
    case STAT_IMAP_RESULT:
      return imapOf(b).result;
    case STAT_FAILED_STAGE:
      return b->failedStage;
    case STAT_CONNECT_ERROR:
      return channelTable[chan].connectError;
    case STAT_DESCRIBED:
      return described(readerOf(b).description) ? 1 : 0;
    case STAT_DESCRIBED_FROM:
    case STAT_DESCRIBED_TO:
    case STAT_DESCRIBED_CC:
    case STAT_DESCRIBED_REPLY_TO:
      return describedAddressCount(readerOf(b).description, code - STAT_DESCRIBED_FROM);
    case STAT_DESCRIBED_PARTS:
      return described(readerOf(b).description) ? readerOf(b).description.partCount : 0;
    case STAT_DESCRIBED_PART_SIZE: {
      const int64_t partSize =
          describedPartSize(readerOf(b).description, readerOf(b).describedIndex);
      return partSize < 0 ? -1 : heldInt32(partSize);
    }
    case STAT_DESCRIPTION_CUT:
      return described(readerOf(b).description) ? readerOf(b).description.cut : 0;
    case STAT_IMAP_UIDVALIDITY:
      return imapSelected(b) ? static_cast<int32_t>(imapOf(b).uidValidity) : 0;
    default:
      return -1;
  }
}

// Every code writes at most `size` bytes, terminator included.
int32_t PELAPI pelDebug(int32_t chan, int32_t code, char* buffer, int32_t size) {
  if (chan == PEL_DEBUG_CHECK_MEMORY) {
    checkAllSlots("pelDebug");
    return 0;
  }
  if (buffer == nullptr || size < 1) return 0;
  buffer[0] = 0;
  int32_t r = checkChannel(chan);
  if (r != 0) return r;
  ChannelBlock* b = blockOf(chan);
  switch (code) {
    case DEBUG_DATE_LINE:
      return dateLineQuery(b, buffer, size);
    case DEBUG_LAST_REPLY:
      return lastReplyLineQuery(b, buffer, size);
    case DEBUG_SERVER_ADDRESS:
      return formatDottedQuad(b->serverAddress, buffer, size);
    case DEBUG_LOCAL_ADDRESS:
      return localAddressQuery(b, buffer, size);
    case DEBUG_SAVED_NAMES:
      return placeText(buffer, size, readerOf(b).savedNames, sizeof readerOf(b).savedNames);
    case DEBUG_LAST_RECIPIENT:
      return placeText(buffer, size, smtpOf(b).lastRecipient, sizeof smtpOf(b).lastRecipient);
    case DEBUG_CONNECTED_ADDRESS:
      return formatAddress(b->connectedAddress, buffer, size);
    case DEBUG_MESSAGE_ID:
      return placeText(buffer, size, smtpOf(b).messageId, sizeof smtpOf(b).messageId);
    case DEBUG_DKIM_SIGNATURES:
      return signatureFieldsQuery(b, buffer, size);
    case DEBUG_RETRIEVAL_BUFFER:
      return retrievalBufferQuery(b, buffer, size);
    case DEBUG_TLS_FAILURE:
      return placeText(buffer, size, secureOf(b).tlsFailure, sizeof secureOf(b).tlsFailure);
    case DEBUG_ENHANCED_CODE:
      return enhancedCode(b, buffer, size);
    case DEBUG_AUTH_ERROR:
      return placeText(buffer, size, secureOf(b).authError, sizeof secureOf(b).authError);
    case DEBUG_TLS_FINGERPRINT: {
      char text[kFingerprintText];
      fingerprintText(b, text);
      return placeText(buffer, size, text, sizeof text);
    }
    case DEBUG_SAVED_PATH:
      return savedPathQuery(b, buffer, size);
    case DEBUG_UNIQUE_ID:
      if (b->protocol == 'I') {
        return placeText(buffer, size, imapOf(b).uniqueId, sizeof imapOf(b).uniqueId);
      }
      return placeText(buffer, size, pop3Of(b).uniqueId, sizeof pop3Of(b).uniqueId);
    case DEBUG_TEXT_FILE:
      return wholePathQuery(readableTextPath(readerOf(b).text), buffer, size);
    case DEBUG_IMAP_FOLDER:
      if (!imapSelected(b)) return 0;
      return placeText(buffer, size, imapOf(b).selectedName, sizeof imapOf(b).selectedName);
    case DEBUG_IMAP_CAPABILITIES:
      return placeText(buffer, size, imapOf(b).capabilityText, sizeof imapOf(b).capabilityText);
    case DEBUG_DESCRIBED_SUBJECT:
    case DEBUG_DESCRIBED_DATE:
    case DEBUG_DESCRIBED_DATE_UTC:
    case DEBUG_DESCRIBED_MESSAGE_ID:
    case DEBUG_DESCRIBED_IN_REPLY_TO:
    case DEBUG_DESCRIBED_REFERENCES:
    case DEBUG_DESCRIBED_FROM_NAME:
    case DEBUG_DESCRIBED_FROM_ADDRESS:
    case DEBUG_DESCRIBED_TO_NAME:
    case DEBUG_DESCRIBED_TO_ADDRESS:
    case DEBUG_DESCRIBED_CC_NAME:
    case DEBUG_DESCRIBED_CC_ADDRESS:
    case DEBUG_DESCRIBED_REPLY_TO_NAME:
    case DEBUG_DESCRIBED_REPLY_TO_ADDRESS:
    case DEBUG_DESCRIBED_PART_TYPE:
    case DEBUG_DESCRIBED_PART_CHARSET:
    case DEBUG_DESCRIBED_PART_NAME:
    case DEBUG_DESCRIBED_PART_CONTENT_ID:
    case DEBUG_DESCRIBED_PART_DISPOSITION:
    case DEBUG_DESCRIBED_PART_PATH:
      return describedText(b, code, buffer, size);
    default:
      placeText(buffer, size, "?", 1);
      return 0;
  }
}
