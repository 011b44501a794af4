// Error codes and their texts.
#pragma once

#include <cstdint>

#include "pel32.h"

namespace pel {

// Library error codes used by name in the code.
enum ErrorCode : int32_t {
  kErrSocketClosed = -1,
  kErrInvalidSocket = -7,
  kErrTimedOut = -8,
  kErrResponseOverflow = -31,
  kErrBadAddressChar = -32,
  kErrCannotOpenFile = -35,
  kErrConnect = -36,
  kErrEmptyAddress = -37,
  kErrFromNull = -38,
  kErrMissingAt = -39,
  kErrMissingFrom = -40,
  kErrMissingLess = -41,
  kErrMissingGreater = -43,
  kErrNotConnected = -44,
  kErrNoRecipient = -45,
  kErrServerNotFound = -46,
  kErrNullPointer = -47,
  kErrSmtpError = -49,
  kErrNoServer = -50,
  kErrSocketRead = -51,
  kErrSocketWrite = -52,
  kErrTooManyAt = -53,
  kErrNoMemory = -55,
  kErrIllegalServer = -56,
  kErrSmtpOnly = -58,
  kErrPop3Only = -59,
  kErrNoUser = -61,
  kErrNoPassword = -62,
  kErrPop3Error = -63,
  kErrNoSuchMessage = -64,
  kErrNoFileName = -65,
  kErrNoEmailPath = -66,
  kErrCannotCreate = -67,
  kErrBufferNull = -68,
  kErrBufferSmall = -69,
  kErrNoAttachPath = -70,
  kErrNotAttached = -71,
  kErrAlreadyAttached = -72,
  kErrChannelRange = -73,
  // Extensions (declared in pel32.h).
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
};

// The code's text, or null when the table has no row for it.
const char* errorText(int32_t code);
// Dotted decimal form of a host-order IPv4 address; 0 and nothing written
// when size is 16 or less.
int32_t formatDottedQuad(uint32_t value, char* buffer, int32_t size);

}  // namespace pel
