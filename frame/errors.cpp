// The error table and pelErrorText.
#include "frame/errors.h"

#include "frame/channel.h"
#include "pel32.h"

namespace pel {
namespace {

struct ErrorRow {
  int32_t code;
  const char* text;
};

const ErrorRow errorTable[] = {
    {0, "Cannot comply"},
    {-1, "Socket has been closed."},
    {-4, "WINSOCK is currently blocking."},
    {-5, "Bad status flag passed to pelStatus."},
    {-7, "Invalid socket."},
    {-8, "Socket timed out."},
    {-9, "No available sockaddr structures."},
    {-12, "No host name."},
    {-18, "Cannot create socket."},
    {-31, "Response buffer has overflowed."},
    {-32, "Bad character in email address."},
    {-34, "Cannot access WINSOCK"},
    {-35, "Cannot open file."},
    {-36, "Error attempting to connect."},
    {-37, "EMPTY email address."},
    {-38, "FromPtr is NULL."},
    {-39, "Missing '@' character in email address."},
    {-40, "Missing FROM email address."},
    {-41, "Missing '<' delimiter in email address."},
    {-43, "Missing '>' terminating email address."},
    {-44, "Not connected to server"},
    {-45, "Must have at least one recipient."},
    {-46, "Cannot find SMTP/POP3 server."},
    {-47, "Unexpected NULL pointer."},
    {-48, "ToPtr is NULL."},
    {-49, "SMTP returned error."},
    {-50, "SMTP/POP3 server not specified."},
    {-51, "Socket read error."},
    {-52, "Socket write error."},
    {-53, "Too many '@' symbols in email address."},
    {-54, "Found unexpected '>' character in email address."},
    {-55, "Cannot allocate memory."},
    {-56, "Illegal chars in server name."},
    {-58, "SMTP function ONLY."},
    {-59, "POP3 function ONLY."},
    {-61, "USER name not specified."},
    {-62, "PASSWORD not specified."},
    {-63, "POP3 returned error."},
    {-64, "No such message number."},
    {-65, "Missing filename."},
    {-66, "Missing email path."},
    {-67, "Cannot create file."},
    {-68, "Buffer is NULL."},
    {-69, "Buffer size < 128."},
    {-70, "Missing path for attachments."},
    {-71, "Must call pelAttach first."},
    {-72, "Already attached."},
    {-73, "Channel out of range."},
    // Extensions.
    {PEL_ERR_HEADER_ITEM_TOO_LONG, "Address too long for a header line."},
    {PEL_ERR_CANNOT_WRITE_FILE, "Cannot write file."},
    {PEL_ERR_TLS_HANDSHAKE, "TLS handshake failed."},
    {PEL_ERR_TLS_UNTRUSTED, "Server certificate not trusted."},
    {PEL_ERR_TLS_NAME_MISMATCH, "Server certificate name mismatch."},
    {PEL_ERR_TLS_EXPIRED, "Server certificate expired or not yet valid."},
    {PEL_ERR_STARTTLS_NOT_OFFERED, "STARTTLS/STLS not offered by server."},
    {PEL_ERR_AUTH_REFUSED, "Authentication refused."},
    {PEL_ERR_NO_AUTH_MECHANISM, "No common AUTH mechanism."},
    {PEL_ERR_TLS_UNAVAILABLE, "TLS not available."},
    {PEL_ERR_CA_FILE, "Cannot read CA file."},
    {PEL_ERR_NO_CREDENTIALS, "Login credentials not specified."},
    {PEL_ERR_PARAM_TOO_LONG, "Parameter text too long."},
    {PEL_ERR_MESSAGE_TOO_LARGE, "Message larger than the server accepts."},
    {PEL_ERR_NEEDS_SMTPUTF8, "Message has UTF-8 header fields and the server offers no SMTPUTF8."},
    {PEL_ERR_UTF8_ADDRESS, "Address outside ASCII and no SMTPUTF8."},
    {PEL_ERR_BAD_DOMAIN, "Address domain has no A-label."},
    {PEL_ERR_DSN_VALUE, "Invalid DSN parameter."},
    {PEL_ERR_SENT_COPY, "Cannot create the copy of the sent message."},
    {PEL_ERR_INLINE_ENTRY, "Inline image entry is not PATH|CID."},
    {PEL_ERR_INLINE_WITHOUT_HTML, "Inline images need an HTML file in modern mail mode."},
    {PEL_ERR_TEXT_BUFFER_SMALL, "Buffer too small for the text."},
    {PEL_ERR_DKIM_KEY_UNREADABLE, "Cannot read the DKIM key."},
    {PEL_ERR_DKIM_KEY_TYPE, "DKIM key is neither RSA of 1024 to 4096 bits nor Ed25519."},
    {PEL_ERR_DKIM_SETTING, "DKIM domain, selector or identity is missing or not valid."},
    {PEL_ERR_DKIM_SPOOL, "Cannot write the temporary file of the message to sign."},
    {PEL_ERR_DKIM_TOO_MANY, "At most three DKIM signatures."},
    {PEL_ERR_DKIM_UNAVAILABLE, "This build cannot sign with that DKIM key."},
    {PEL_ERR_DKIM_SIGN, "DKIM signing failed."},
    {PEL_ERR_OAUTH_TOKEN_REFUSED, "OAuth token expired or invalid."},
    {PEL_ERR_PLAIN_LOGIN_REFUSED, "Login refused on an unencrypted connection."},
    {PEL_ERR_TLS_PIN_MISMATCH, "Server certificate does not match the pinned fingerprint."},
    {PEL_ERR_BAD_FINGERPRINT, "Certificate fingerprint is not 64 hex digits."},
    {PEL_ERR_TLS_VERSION, "TLS version below the lowest allowed."},
    {PEL_ERR_PATH_TOO_LONG, "Path too long."},
    {PEL_ERR_CANNOT_CREATE_DIR, "Cannot create directory."},
    {PEL_ERR_PATH_BUFFER_SMALL, "Buffer too small for the path."},
    {PEL_ERR_IMAP_ERROR, "IMAP returned error."},
    {PEL_ERR_IMAP_ONLY, "IMAP function ONLY."},
    {PEL_ERR_IMAP_RESPONSE, "IMAP response not understood."},
    {PEL_ERR_IMAP_ARGUMENT, "IMAP argument not valid."},
    {PEL_ERR_FILE_CHANGED, "Message file changed while it was sent."},
    {PEL_ERR_IMAP_NO_FOLDER, "IMAP folder not found."},
    {PEL_ERR_IMAP_REFUSED, "IMAP refused; connection closed."},
    {PEL_ERR_NOT_REPLACED, "File exists and is not replaced."},
    {PEL_ERR_REPLY_BEFORE_DATA_END, "Server replied before the end of the message data."},
    {PEL_ERR_LOOKUP_DESCRIPTORS, "No descriptor left for the name lookup."},
    {-10004, "Interrupted system call."},
    {-10009, "Bad file number."},
    {-10013, "Access denied."},
    {-10014, "Bad address."},
    {-10022, "Invalid argument."},
    {-10024, "Too many open files."},
    {-10035, "Would block socket in non-blocking mode."},
    {-10036, "Blocking call already in progress."},
    {-10037, "Operation already completed."},
    {-10038, "Not a valid socket"},
    {-10039, "Destination address required."},
    {-10040, "Message too big for buffer."},
    {-10041, "Protocol mismatch."},
    {-10042, "Protocol option invalid."},
    {-10043, "Protocol not supported."},
    {-10044, "Socket type not supported."},
    {-10045, "Socket operation not supported."},
    {-10047, "Socket address family not supported."},
    {-10048, "Socket address already in use."},
    {-10049, "Socket address not available."},
    {-10050, "Network error."},
    {-10051, "Cannot reach network."},
    {-10052, "Connection dropped."},
    {-10053, "Connection timed-out or aborted."},
    {-10054, "Connection reset by remote host."},
    {-10055, "Out of buffer space."},
    {-10056, "Socket already connected."},
    {-10057, "Socket not connected."},
    {-10058, "Socket functionality shut down."},
    {-10060, "Timed-out attempting to connect."},
    {-10061, "Connection refused by remote host."},
    {-10064, "Host is down"},
    {-10065, "No route to host"},
    {-10091, "Network not yet ready."},
    {-10092, "WINSOCK doesn't support requested version."},
    {-10093, "Sockets not initialized. Call WSAStartup."},
    {-11001, "Host does not exist."},
    {-11002, "Host not found. Try again."},
    {-11003, "Non-recoverable error has occurred."},
    {-11004, "No data is available."},
    {999, nullptr},
};

// Codes whose text is followed by the server's last reply.
bool carriesReply(int32_t code) {
  return code == kErrPop3Error || code == kErrSmtpError || code == kErrConnect ||
         code == kErrAuthRefused || code == kErrOauthTokenRefused || code == kErrImapError ||
         code == kErrImapNoFolder || code == kErrImapRefused;
}

}  // namespace

const char* errorText(int32_t code) {
  for (const ErrorRow* row = errorTable; row->code != 999; ++row) {
    if (row->code == code) return row->text;
  }
  return nullptr;
}

int32_t formatDottedQuad(uint32_t value, char* buffer, int32_t size) {
  if (size <= 16) return 0;
  return plat::formatText(buffer, static_cast<size_t>(size), "%1d.%1d.%1d.%1d",
                          static_cast<int>((value >> 24) & 0xFF),
                          static_cast<int>((value >> 16) & 0xFF),
                          static_cast<int>((value >> 8) & 0xFF), static_cast<int>(value & 0xFF));
}

}  // namespace pel

using namespace pel;

int32_t PELAPI pelErrorText(int32_t chan, int32_t code, char* buffer, int32_t size) {
  int32_t r = checkChannel(chan);
  if (r != 0) return r;
  // Without room for the terminator nothing can be written.
  if (buffer == nullptr || size < 1) return 0;
  const char* text = errorText(code);
  int32_t placed = 0;
  if (text != nullptr) {
    while (placed < size - 1 && text[placed] != 0) {
      buffer[placed] = text[placed];
      ++placed;
    }
    if (carriesReply(code) && placed < size - 1) {
      buffer[placed++] = ' ';
      const char* reply = blockOf(chan)->replyText;
      for (int32_t i = 0; placed < size - 1 && i < kLineArea && reply[i] != 0; ++i) {
        buffer[placed++] = reply[i];
      }
    }
  }
  buffer[placed] = 0;
  return placed;
}
