/* pel32: a small e-mail client library with a flat C interface.
 *
 * SMTP sending and POP3 mailbox access on up to 128 numbered channels. Every
 * function returns a 32-bit integer: 0, 1 or a count on success, a negative
 * error code on failure (pelErrorText gives its text). */
#ifndef PEL32_H
#define PEL32_H

#include <stdint.h>

#if defined(_WIN32)
#define PELAPI __stdcall
#else
#define PELAPI
#endif

/* Windows: the library's own sources (and programs linking its objects
 * statically) define PEL32_BUILD; a caller of the DLL imports. */
#if defined(_WIN32) && defined(PEL32_BUILD)
#define PEL32_EXPORT __declspec(dllexport)
#elif defined(_WIN32)
#define PEL32_EXPORT __declspec(dllimport)
#else
#define PEL32_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Integer parameters (pelIntegerParam). */
#define PARAM_AFTER_SEND_PAUSE_MS 1
#define PARAM_REPLY_LIMIT_MS 2
#define PARAM_CONNECT_LIMIT_MS 3
#define PARAM_LINE_PAUSE_MS 5
#define PARAM_DATA_LIMIT_MS 6
#define PARAM_BODY_KIND 8
#define PARAM_DRIVE_IN_CALL 9
#define PARAM_NUMBER_SAVED_NAMES 10
#define PARAM_SMTP_DATA_LIMIT_MS 11
#define PARAM_POP3_DATA_LIMIT_MS 12
#define PARAM_POLL_SLEEP_MS 13
#define PARAM_SAVE_UNNAMED_PARTS 14
#define PARAM_SMTP_SERVER_PORT 15
#define PARAM_POP3_SERVER_PORT 16
#define PARAM_WRAP_LENGTH 17
#define PARAM_BLOCKING_CONNECT 18
#define PARAM_KEEP_CONTROL_CHARS 19
#define PARAM_NO_SAVED_NOTE 21
#define PARAM_OMIT_TO_LINE 22
#define PARAM_RECIPIENT_SEPARATOR 23
#define PARAM_RELEASE_WINSOCK 24
#define PARAM_LIST_SEPARATOR 25
#define PARAM_PATH_NAME_SEPARATOR 26
#define PARAM_IMAGE_TYPES 27

/* String parameters (pelStringParam). */
#define STRPARAM_OPEN_LOG 20
#define STRPARAM_SAVE_RETRIEVAL 41
#define STRPARAM_REPLY_ADDRESS 50
#define STRPARAM_HEADER_LINES 51
#define STRPARAM_LOG_NOTE 52
#define STRPARAM_SENDER_ADDRESS 53
#define STRPARAM_BODY_TYPE_LINE 54
#define STRPARAM_BODY_ENCODING_LINE 55
#define STRPARAM_APPEND_HEADER 56

/* ---- Extensions ----------------------------------------------------------
 * Codes added to the original set. Each is listed here once, with its
 * meaning, and a number is never reused: integer and string parameters,
 * statistics and debug codes take 100 to 199, error codes -200 to -299. */

/* Error codes (-200 to -299). */

/* "Address too long for a header line.": pelSendEmail: an item of the To or
 * CC list is too long to fit one header line of 998 characters on its own.
 * Long To and CC headers are folded between items, never cut; nothing has
 * been sent and the connection stays open. */
#define PEL_ERR_HEADER_ITEM_TOO_LONG (-200)

/* "Cannot write file.": writing to or closing the message file or an
 * attachment file of pelGetEmailFile failed (a full disk, a file size
 * limit). The retrieval ends at once: the message file keeps what was
 * written, and an attachment that could not be written whole is removed
 * and never reported as saved. */
#define PEL_ERR_CANNOT_WRITE_FILE (-201)

/* Integer parameters (100 to 199). */

/* Fast mode, per channel, off (0) by default; any other value turns it on.
 * It drops the fixed waits that pace a session whatever the parameters say:
 * the 500 ms before the reply to "PASS" is looked for (the reply is paced by
 * PARAM_AFTER_SEND_PAUSE_MS like any other), and the 500 ms pause after
 * every close of the channel's socket, which is then taken without the
 * process-wide lock, so a close holds up no other channel. The self-driving
 * loop and pelDriver also stop yielding the processor between steps. With
 * fast mode on and PARAM_AFTER_SEND_PAUSE_MS and PARAM_POLL_SLEEP_MS set to
 * 0, a channel runs as fast as the network allows. Bytes on the wire, log
 * lines and files are the same in both modes. */
#define PARAM_FAST_MODE 100

/* Modern mail mode, per channel, off (0) by default; any other value turns
 * it on for both directions: what is sent follows today's standards (UTF-8
 * text, encoded headers and names, a Message-ID) and what is fetched is kept
 * whole and read by a complete MIME parser. */
#define PARAM_MODERN_MAIL 110

/* Statistics (pelStatistics, 100 to 199): waiting for many channels.
 *
 * A loop that drives channels itself (PARAM_DRIVE_IN_CALL 0) can sleep in
 * its own poll, select or epoll instead of calling pelDriver over and over:
 * for each channel with work, wait for STAT_WAIT_EVENT on the descriptor of
 * STAT_WAIT_SOCKET, with the smallest STAT_WAIT_DUE_MS of all channels as
 * the time-out; then call pelDriver on the channels again. The answers hold
 * until the next pelDriver call or operation on the channel. */

/* The channel's socket descriptor, or -1 when it has none. */
#define STAT_WAIT_SOCKET 100
/* What the channel's next step waits for on that socket: 1 data to read
 * (a reply or a line has not arrived yet), 2 room to send (a connect under
 * way, or data held back until the socket takes more), 0 nothing (the step
 * waits for time only, is due at once, or the channel is idle). */
#define STAT_WAIT_EVENT 101
/* Milliseconds until pelDriver must be called even if the socket shows
 * nothing: 0 call it now (also when the data a step reads has already
 * arrived), a positive count until the channel's pacing lets the next step
 * run or its time limit ends the wait, -1 no time (an idle channel, or a
 * socket wait without a time limit: wait for the socket alone). */
#define STAT_WAIT_DUE_MS 102

/* ---- Extensions: modern mail mode, fetching ---- */

/* What pelGetEmailFile does on a channel with PARAM_MODERN_MAIL on (see
 * docs/modern-fetching.md):
 * - The message file is the message exactly as the server sent it, with
 *   the server's doubled dots taken away again and CR LF line ends: a
 *   complete .eml file. Nothing is decoded in it, dropped from it or added
 *   to it (no "[Attachment saved to ...]" notes: they go to the log only).
 * - Attachments are found by a MIME parser: any multipart at any depth,
 *   quoted, unquoted and RFC 2231 boundaries. A part is saved when it has a
 *   file name or "Content-Disposition: attachment" (with
 *   PARAM_SAVE_UNNAMED_PARTS, any part that is not text); a saved message
 *   part is saved whole (".eml", "noname.eml" without a name), one not saved
 *   is read on for its own attachments. Bodies are decoded exactly (base64,
 *   quoted-printable).
 * - Names (RFC 2231 with charset and continuations, RFC 2047 B and Q, in
 *   the charsets the system converts: UTF-8, ISO-8859-x, Windows-125x,
 *   KOI8-R, Shift_JIS, ISO-2022-JP, GB2312, Big5 and more) become UTF-8 file
 *   names (wide names on Windows). An unknown charset, or bytes the charset
 *   does not have, are read as ISO-8859-1 unless they already are UTF-8.
 *   Names are then made safe as in the default mode (no directories, no
 *   control characters, "noname" for an empty or dots-only name, "name(2)"
 *   rather than replacing a file), and cut as whole characters, keeping a
 *   short extension, to fit the 128-character attachment path.
 * - pelDebug 29 and pelStatistics 22 report the saved files as in the
 *   default mode. PARAM_NUMBER_SAVED_NAMES applies too. pelStatistics 10
 *   counts every byte received for the message (all of it is in the
 *   message file), 11 the decoded bytes written to attachment files. */

/* ---- Extensions: modern mail mode when sending ---- */

/* With PARAM_MODERN_MAIL on, pelSendEmail sends what today's mail programs
 * read as it was meant:
 * - the text (from memory or a file, plain or HTML) is declared UTF-8
 *   ("Content-Type: text/plain; charset=utf-8", text/html and text/enriched
 *   alike; PARAM_BODY_KIND 4 keeps its ISO-8859-1) and sent quoted-printable
 *   in lines of at most 76 characters, every byte kept: tabs, zero bytes,
 *   blanks at line ends; CR LF and LF are line breaks. A message without
 *   attachments is a single text part, whatever PARAM_BODY_KIND says; with
 *   attachments it is multipart/mixed as in the designed mode;
 * - a Subject and the display names of To, CC, From and Reply-To that are
 *   not plain ASCII go out as UTF-8 encoded words (RFC 2047, B or Q, the
 *   shorter); addresses themselves are sent as given;
 * - attachment names that are not plain ASCII (or too long for a line) go
 *   out as RFC 2231 filename*= parameters, in sections when long, with a
 *   plain ASCII stand-in as the Content-Type name= parameter; names are cut
 *   to 255 bytes on a character boundary;
 * - a Message-ID header follows the Date;
 * - header lines are folded to 78 characters wherever a break is possible;
 *   an address item whose encoded form is too long for one send step is
 *   refused with PEL_ERR_HEADER_ITEM_TOO_LONG before anything is sent.
 * The server needs no SMTPUTF8 or 8BITMIME: every line the library composes
 * is ASCII (the addresses and extra header lines are the application's). */

/* pelDebug, per channel: the Message-ID of the last message sent in modern
 * mail mode on the channel, with its angle brackets (for an application
 * that threads replies to it); empty before the first. */
#define DEBUG_MESSAGE_ID 115

PEL32_EXPORT int32_t PELAPI pelAttach(int32_t channels);
PEL32_EXPORT int32_t PELAPI pelRelease(void);
PEL32_EXPORT int32_t PELAPI pelDriver(int32_t chan);
PEL32_EXPORT int32_t PELAPI pelClose(int32_t chan);
PEL32_EXPORT int32_t PELAPI pelAbort(int32_t chan);
PEL32_EXPORT int32_t PELAPI pelIntegerParam(int32_t chan, int32_t code, int32_t value);
PEL32_EXPORT int32_t PELAPI pelStringParam(int32_t chan, int32_t code, const char *text);
PEL32_EXPORT int32_t PELAPI pelErrorText(int32_t chan, int32_t code, char *buffer, int32_t size);
PEL32_EXPORT int32_t PELAPI pelStatistics(int32_t chan, int32_t code);
PEL32_EXPORT int32_t PELAPI pelDebug(int32_t chan, int32_t code, char *buffer, int32_t size);
PEL32_EXPORT int32_t PELAPI pelSmtpConnect(int32_t chan, const char *server, const char *from,
                                           const char *replyTo);
PEL32_EXPORT int32_t PELAPI pelSendEmail(int32_t chan, const char *to, const char *cc,
                                         const char *bcc, const char *subject,
                                         const char *message, const char *attachments);
PEL32_EXPORT int32_t PELAPI pelVerifyUser(int32_t chan, const char *addresses);
PEL32_EXPORT int32_t PELAPI pelVerifyFormat(const char *address);
PEL32_EXPORT int32_t PELAPI pelPop3Connect(int32_t chan, const char *server, const char *user,
                                           const char *password);
PEL32_EXPORT int32_t PELAPI pelGetEmailCount(int32_t chan);
PEL32_EXPORT int32_t PELAPI pelGetEmailSize(int32_t chan, int32_t message);
PEL32_EXPORT int32_t PELAPI pelGetEmailUID(int32_t chan, int32_t message, char *buffer,
                                           int32_t size);
PEL32_EXPORT int32_t PELAPI pelDeleteEmail(int32_t chan, int32_t message);
PEL32_EXPORT int32_t PELAPI pelCommand(int32_t chan, const char *text);
PEL32_EXPORT int32_t PELAPI pelGetEmailLines(int32_t chan, int32_t message, int32_t lines,
                                             char *buffer, int32_t size);
/* Fetches message `message` into the file emailDir + fileName and saves the
 * attachments it carries into attachDir. An existing file is never replaced:
 * when an attachment's name is taken (by an earlier attachment of the same
 * message, an earlier retrieval, or the message file itself), the file is
 * saved under the first free name of the form "name(2).ext", "name(3).ext"
 * and so on ("name(2)" for a name without an extension), and that name is
 * the one reported in the message file's note, the log and pelDebug code 29.
 * Control characters (bytes below 0x20, and 0x7F) are removed from the names
 * a message gives. Returns 0 once the message's closing line has arrived;
 * a message cut short (the connection closed: -1, or no line in time: -8)
 * or a file that could not be written (PEL_ERR_CANNOT_WRITE_FILE) is a
 * failure, and only attachments written whole are reported as saved. */
PEL32_EXPORT int32_t PELAPI pelGetEmailFile(int32_t chan, int32_t message, const char *fileName,
                                            const char *emailDir, const char *attachDir);
PEL32_EXPORT int32_t PELAPI pelEncodeBuffer(const char *source, char *target, int32_t length);
PEL32_EXPORT int32_t PELAPI pelDecodeBuffer(const char *source, char *target, int32_t length);
PEL32_EXPORT int32_t PELAPI pelExtractText(const char *text, const char *pattern, char *buffer,
                                           int32_t size);
PEL32_EXPORT int32_t PELAPI pelExtractLine(const char *text, int32_t lineNumber, char *buffer,
                                           int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* PEL32_H */
