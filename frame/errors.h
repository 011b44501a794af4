// Error codes and their texts.
#pragma once

#include <cstdint>

#include "pel32.h"

namespace pel {

// Library error codes used by name in the code.
enum ErrorCode : int32_t {
  kErrSocketClosed = PEL_ERR_SOCKET_CLOSED,
  kErrInvalidSocket = PEL_ERR_INVALID_SOCKET,
  kErrTimedOut = PEL_ERR_TIMED_OUT,
  kErrResponseOverflow = PEL_ERR_RESPONSE_OVERFLOW,
  kErrBadAddressChar = PEL_ERR_BAD_ADDRESS_CHAR,
  kErrCannotOpenFile = PEL_ERR_CANNOT_OPEN_FILE,
  kErrConnect = PEL_ERR_CONNECT,
  kErrEmptyAddress = PEL_ERR_EMPTY_ADDRESS,
  kErrFromNull = PEL_ERR_FROM_NULL,
  kErrMissingAt = PEL_ERR_MISSING_AT,
  kErrMissingFrom = PEL_ERR_MISSING_FROM,
  kErrMissingLess = PEL_ERR_MISSING_LESS,
  kErrMissingGreater = PEL_ERR_MISSING_GREATER,
  kErrNotConnected = PEL_ERR_NOT_CONNECTED,
  kErrNoRecipient = PEL_ERR_NO_RECIPIENT,
  kErrServerNotFound = PEL_ERR_SERVER_NOT_FOUND,
  kErrNullPointer = PEL_ERR_NULL_POINTER,
  kErrSmtpError = PEL_ERR_SMTP_ERROR,
  kErrNoServer = PEL_ERR_NO_SERVER,
  kErrSocketRead = PEL_ERR_SOCKET_READ,
  kErrSocketWrite = PEL_ERR_SOCKET_WRITE,
  kErrTooManyAt = PEL_ERR_TOO_MANY_AT,
  kErrNoMemory = PEL_ERR_NO_MEMORY,
  kErrIllegalServer = PEL_ERR_BAD_SERVER_NAME,
  kErrSmtpOnly = PEL_ERR_SMTP_ONLY,
  kErrPop3Only = PEL_ERR_POP3_ONLY,
  kErrNoUser = PEL_ERR_NO_USER,
  kErrNoPassword = PEL_ERR_NO_PASSWORD,
  kErrPop3Error = PEL_ERR_POP3_ERROR,
  kErrNoSuchMessage = PEL_ERR_NO_SUCH_MESSAGE,
  kErrNoFileName = PEL_ERR_NO_FILE_NAME,
  kErrNoEmailPath = PEL_ERR_NO_EMAIL_DIR,
  kErrCannotCreate = PEL_ERR_CANNOT_CREATE_FILE,
  kErrBufferNull = PEL_ERR_BUFFER_NULL,
  kErrBufferSmall = PEL_ERR_BUFFER_TOO_SMALL,
  kErrNoAttachPath = PEL_ERR_NO_ATTACH_DIR,
  kErrNotAttached = PEL_ERR_NOT_ATTACHED,
  kErrAlreadyAttached = PEL_ERR_ALREADY_ATTACHED,
  kErrChannelRange = PEL_ERR_BAD_CHANNEL,
  kErrHeaderItemTooLong = PEL_ERR_HEADER_ITEM_TOO_LONG,
  kErrCannotWrite = PEL_ERR_CANNOT_WRITE_FILE,
  kErrTlsHandshake = PEL_ERR_TLS_HANDSHAKE,
  kErrTlsUntrusted = PEL_ERR_TLS_UNTRUSTED,
  kErrTlsNameMismatch = PEL_ERR_TLS_NAME_MISMATCH,
  kErrTlsExpired = PEL_ERR_TLS_EXPIRED,
  kErrStartTlsNotOffered = PEL_ERR_STARTTLS_NOT_OFFERED,
  kErrAuthRefused = PEL_ERR_AUTH_REFUSED,
  kErrNoAuthMechanism = PEL_ERR_NO_AUTH_MECHANISM,
  kErrTlsUnavailable = PEL_ERR_TLS_UNAVAILABLE,
  kErrCaFile = PEL_ERR_CA_FILE,
  kErrNoCredentials = PEL_ERR_NO_CREDENTIALS,
  kErrParamTooLong = PEL_ERR_PARAM_TOO_LONG,
  kErrMessageTooLarge = PEL_ERR_MESSAGE_TOO_LARGE,
  kErrNeedsSmtpUtf8 = PEL_ERR_NEEDS_SMTPUTF8,
  kErrUtf8Address = PEL_ERR_UTF8_ADDRESS,
  kErrBadDomain = PEL_ERR_BAD_DOMAIN,
  kErrDsnValue = PEL_ERR_DSN_VALUE,
  kErrSentCopy = PEL_ERR_SENT_COPY,
  kErrInlineEntry = PEL_ERR_INLINE_ENTRY,
  kErrInlineWithoutHtml = PEL_ERR_INLINE_WITHOUT_HTML,
  kErrTextBufferSmall = PEL_ERR_TEXT_BUFFER_SMALL,
  kErrOauthTokenRefused = PEL_ERR_OAUTH_TOKEN_REFUSED,
  kErrPlainLoginRefused = PEL_ERR_PLAIN_LOGIN_REFUSED,
  kErrTlsPinMismatch = PEL_ERR_TLS_PIN_MISMATCH,
  kErrBadFingerprint = PEL_ERR_BAD_FINGERPRINT,
  kErrTlsVersion = PEL_ERR_TLS_VERSION,
  kErrPathTooLong = PEL_ERR_PATH_TOO_LONG,
  kErrCannotCreateDir = PEL_ERR_CANNOT_CREATE_DIR,
  kErrPathBufferSmall = PEL_ERR_PATH_BUFFER_SMALL,
  kErrImapError = PEL_ERR_IMAP_ERROR,
  kErrImapOnly = PEL_ERR_IMAP_ONLY,
  kErrImapResponse = PEL_ERR_IMAP_RESPONSE,
  kErrImapArgument = PEL_ERR_IMAP_ARGUMENT,
  kErrFileChanged = PEL_ERR_FILE_CHANGED,
  kErrImapNoFolder = PEL_ERR_IMAP_NO_FOLDER,
  kErrImapRefused = PEL_ERR_IMAP_REFUSED,
  kErrNotReplaced = PEL_ERR_NOT_REPLACED,
  kErrReplyBeforeDataEnd = PEL_ERR_REPLY_BEFORE_DATA_END,
  kErrLookupDescriptors = PEL_ERR_LOOKUP_DESCRIPTORS,
};

// The code's text, or null when the table has no row for it.
const char* errorText(int32_t code);
// Dotted decimal form of a host-order IPv4 address; 0 and nothing written
// when size is 16 or less.
int32_t formatDottedQuad(uint32_t value, char* buffer, int32_t size);

}  // namespace pel
