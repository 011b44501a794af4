/* pel32: a small e-mail client library with a flat C interface.
 *
 * SMTP sending, and POP3 mailbox or IMAP folder access, on up to 128
 * numbered channels: the POP3 functions read an IMAP folder once PARAM_IMAP
 * is set, and the pelImap functions are IMAP's own (folders, search, flags,
 * copy and move, append, waiting for new mail). TLS and logins with a
 * password or an OAuth 2.0 token serve all three protocols. A few functions
 * need no channel (address test, base64, line extraction). Every function returns a 32-bit integer:
 * 0, 1 or a count on success, a negative error code (PEL_ERR_*) on failure; pelErrorText gives a
 * code's text. Nothing is thrown. Texts are copied: no function keeps a caller's pointer after it
 * returns, with one exception kept as designed: with PARAM_DRIVE_IN_CALL 0, pelGetEmailUID and
 * pelGetEmailLines keep the caller's buffer and fill it during pelDriver, so it must live until the
 * operation ends (with the current profile they keep their result in the
 * channel instead: see PARAM_PROFILE).
 *
 * Life of a program: pelAttach(n) once; channels 0 to n-1; pelRelease()
 * at the end. Every function taking a channel first returns
 * PEL_ERR_NOT_ATTACHED (-71) before pelAttach and PEL_ERR_BAD_CHANNEL (-73)
 * for a number not below n; those two are not repeated below.
 *
 * Driving: by default (PARAM_DRIVE_IN_CALL 1) an operation runs its channel
 * to the end before it returns. With PARAM_DRIVE_IN_CALL 0 it only records
 * its arguments and returns 0; the caller then calls pelDriver until it
 * returns PEL_DRIVER_DONE (0) or an error, so that many channels progress
 * side by side from one thread (see the STAT_WAIT_* statistics to sleep in
 * the system's poll between steps). One channel is used by one thread at a
 * time; different channels may be driven from different threads.
 *
 * Texts are 8-bit characters ending in a zero byte. A channel's fixed text
 * fields hold at most 128 characters: longer texts are cut, not refused. */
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

/* ---- Integer parameters: pelIntegerParam(chan, code, value) --------------
 * "Process-wide" parameters are set through any valid channel and apply to
 * every channel at once, from the next step on (also in the middle of an
 * exchange); they keep their values across pelRelease and a new pelAttach.
 * "Per channel" parameters belong to the channel named and are back at their
 * defaults after pelAttach. Times are milliseconds. No value is range-tested:
 * only the bits named are kept. */

/* BEGIN PARAM codes: written by codes/generate.py from codes/codes.txt */
/* -- the designed set -- */
/* Process-wide, default 20: after a command is sent, and after a connect
 * starts and once it is made, the channel takes no step for this long (twice
 * as long after "HELO"). */
#define PARAM_AFTER_SEND_PAUSE_MS 1
/* Process-wide, default 25000: time allowed for the server's greeting, for
 * each reply, for each line of message text read from a file, and in a
 * retrieval for each next line; past it the step fails with PEL_ERR_TIMED_OUT. */
#define PARAM_REPLY_LIMIT_MS 2
/* Process-wide, default 60000: time allowed for a connect to complete. */
#define PARAM_CONNECT_LIMIT_MS 3
/* Process-wide, default 0: pause after each line of message text or
 * attachment data sent. */
#define PARAM_LINE_PAUSE_MS 5
/* Process-wide: sets PARAM_SMTP_DATA_LIMIT_MS and PARAM_POP3_DATA_LIMIT_MS
 * both to the value. */
#define PARAM_DATA_LIMIT_MS 6
/* Per channel, default PEL_BODY_PLAIN (0), low 4 bits kept: the kind of the
 * message text part, one of PEL_BODY_* below. Any kind but PEL_BODY_PLAIN
 * makes the message MIME and sends its text quoted-printable; another value
 * (5 to 8, 10 to 15) sends the part header of PEL_BODY_PLAIN with
 * quoted-printable text. */
#define PARAM_BODY_KIND 8
/* Per channel, default 1, bit 0 kept: 1 operations drive the channel to the
 * end themselves; 0 they return at once and the caller calls pelDriver.
 * Setting it, either way, also clears the channel's pending pause and time
 * limit. */
#define PARAM_DRIVE_IN_CALL 9
/* Per channel, default 0: non-zero, attachment files saved by
 * pelGetEmailFile get a running number and a hyphen before their name. */
#define PARAM_NUMBER_SAVED_NAMES 10
/* Process-wide, default 25000: SMTP, time allowed for each line of message
 * text from memory and each attachment line; four times it is the wait for
 * the rest of a reply line. */
#define PARAM_SMTP_DATA_LIMIT_MS 11
/* Process-wide, default 25000: POP3, wait for a reply line or a retrieved
 * line to begin; four times it is the wait for the rest of the line. */
#define PARAM_POP3_DATA_LIMIT_MS 12
/* Process-wide (although set through a channel), default 100: sleep between
 * two looks of every waiting loop (socket readiness, name lookup, socket
 * close) and of the login states that wait for a reply. */
#define PARAM_POLL_SLEEP_MS 13
/* Per channel, default 0: non-zero, a base64 part of a retrieved message
 * that announces no file name is saved as an attachment too. */
#define PARAM_SAVE_UNNAMED_PARTS 14
/* Per channel, default 25, low 16 bits kept: port of the SMTP server, taken
 * by the next pelSmtpConnect. */
#define PARAM_SMTP_SERVER_PORT 15
/* Per channel, default 110, low 16 bits kept: port of the POP3 server, taken
 * by the next pelPop3Connect. */
#define PARAM_POP3_SERVER_PORT 16
/* Process-wide, default 78: longest line of message text sent (plain text:
 * hard break; quoted-printable: soft break). */
#define PARAM_WRAP_LENGTH 17
/* Per channel, default 0: non-zero connects with a blocking socket; 0
 * connects without blocking and makes the socket blocking once connected. */
#define PARAM_BLOCKING_CONNECT 18
/* Process-wide, default 0, low 8 bits kept: non-zero, plain message text
 * (PEL_BODY_PLAIN) passes every character unchanged instead of sending '~'
 * for each character outside 32-126. */
#define PARAM_KEEP_CONTROL_CHARS 19
/* Process-wide, default 0, low 8 bits kept: non-zero, the "[Attachment saved
 * to ...]" line is not written into a retrieved message file (the log still
 * gets it). */
#define PARAM_NO_SAVED_NOTE 21
/* Process-wide, default 0, low 8 bits kept: non-zero, no "To:" header line
 * is sent. */
#define PARAM_OMIT_TO_LINE 22
/* Process-wide, default ',' (44), low 8 bits kept: the character between
 * the addresses of the To, CC and BCC lists and of pelVerifyUser's list. */
#define PARAM_RECIPIENT_SEPARATOR 23
/* Process-wide, default 1, low 8 bits kept: non-zero, pelRelease ends the
 * library's own start-up of the system's socket library (Windows). */
#define PARAM_RELEASE_WINSOCK 24
/* Process-wide, default ',' (44), low 8 bits kept: the character between the
 * entries of an attachment list, and between the names of DEBUG_SAVED_NAMES. */
#define PARAM_LIST_SEPARATOR 25
/* Process-wide, default '|' (124), low 8 bits kept: the character that
 * separates, in one attachment entry, the file's path from the name under
 * which it is announced ("report.pdf|Report.pdf"). */
#define PARAM_PATH_NAME_SEPARATOR 26
/* Per channel, default 1, low 8 bits kept: non-zero, attachments named
 * *.gif, *.bmp, *.tif or *.jpg are sent with an image content type. */
#define PARAM_IMAGE_TYPES 27

/* -- fast mode -- */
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

/* -- TLS and login -- */
/* Security: 0 none (default, as designed); 1 STARTTLS for SMTP, STLS for
 * POP3, required: when the server does not offer it the connect fails with
 * PEL_ERR_STARTTLS_NOT_OFFERED before any credential is sent; 2 implicit TLS
 * from the first byte (ports 465 and 995; set the port with
 * PARAM_SMTP_SERVER_PORT / PARAM_POP3_SERVER_PORT); 3
 * (PEL_SECURITY_WHEN_OFFERED) STARTTLS or STLS when the server offers it,
 * else the plain connection (see "logins as providers take them" below).
 * With 1, 2 or 3, or with an SMTP login user set, SMTP greets with "EHLO"
 * (again after STARTTLS) and reads the server's capabilities; otherwise
 * "HELO" as designed. */
#define PARAM_SECURITY 101
/* Certificate checks: 0 (default) checks the chain against the trusted
 * roots, the server name given to the connect operation (also sent as SNI)
 * and the validity dates; any other value turns every check off, which the
 * log notes at each handshake. For tests and private servers only. */
#define PARAM_TLS_NO_VERIFY 102
/* With STRPARAM_CA_FILE: 0 (default) trusts that file in addition to the
 * system's roots; any other value trusts that file only. */
#define PARAM_CA_FILE_ONLY 103
/* Login mechanism: 0 (default) chooses. SMTP: with a token XOAUTH2, else
 * OAUTHBEARER; with a password PLAIN, else LOGIN; from what "EHLO" offers
 * (PEL_ERR_NO_AUTH_MECHANISM when none fits). POP3: "USER"/"PASS" as
 * designed, or with a token XOAUTH2, else OAUTHBEARER, from what "CAPA"
 * offers (XOAUTH2 when it offers nothing). 1 PLAIN, 2 LOGIN (SMTP only), 3
 * XOAUTH2, 4 OAUTHBEARER (PEL_AUTH_OAUTHBEARER): that mechanism, whatever
 * the server announces. */
#define PARAM_AUTH_MECHANISM 104

/* -- logins as providers take them, and the TLS policy -- */
/* Integer parameter, per channel, off (0) by default: non-zero allows a
 * login on an unencrypted connection (a private server on a trusted
 * network); the log notes each such login. */
#define PARAM_ALLOW_PLAIN_LOGIN 105
/* Integer parameter, per channel: the lowest TLS version the channel takes,
 * 0 (default) for TLS 1.2, or one of PEL_TLS_1_0 to PEL_TLS_1_3; any other
 * value is refused (-1). A server that offers none at or above it fails the
 * handshake with PEL_ERR_TLS_VERSION. A value below TLS 1.2, for an old
 * private server, is noted in the log at each handshake. */
#define PARAM_TLS_MIN_VERSION 106

/* -- modern mail mode -- */
/* Modern mail mode, per channel, off (0) by default; any other value turns
 * it on for both directions: what is sent follows today's standards (UTF-8
 * text, encoded headers and names, a Message-ID) and what is fetched is kept
 * whole and read by a complete MIME parser. */
#define PARAM_MODERN_MAIL 110

/* -- connecting -- */
/* Integer parameter, per channel, off (0) by default: the attempts overlap
 * as RFC 8305 describes: the addresses alternate between the families in
 * the system's order, a further attempt starts 250 ms after the one before
 * while it is still under way, the first to connect is kept and the others
 * are closed. While several attempts are under way, STAT_WAIT_DUE_MS is at
 * most 50. */
#define PARAM_HAPPY_EYEBALLS 111

/* -- SMTP service extensions -- */
/* Integer parameter, per channel, default 0: the PEL_EXT_* bits of the
 * extensions the channel does not use even when the server offers them. */
#define PARAM_SMTP_EXTENSIONS_OFF 112

/* -- the profile -- */
/* Integer parameter, process-wide: PEL_PROFILE_DESIGNED (0, the default) or
 * PEL_PROFILE_CURRENT (1); any other value is refused (-1).
 * Unlike the other process-wide parameters, a change reaches an operation
 * under way only where it has not chosen yet: an operation chooses its ways
 * (how its steps wait, a message's style, envelope and sending, how
 * attachment files are made) as it starts, and the next takes the new
 * profile whole. */
#define PARAM_PROFILE 120

/* -- long paths and names -- */
/* Integer parameter, per channel: 0 off, any other value on; by default on
 * exactly while modern mail mode is (PARAM_MODERN_MAIL, or the current
 * profile). With long paths, pelGetEmailFile takes paths and names as
 * people have them:
 * - the directories and the message file's name together, and each
 *   attachment path, may hold up to 4,095 bytes (POSIX's limit of 4,096
 *   with the terminator), on Windows too, beyond its 260 characters (the
 *   library uses the "\\?\" form there); paths are UTF-8 (on Windows a
 *   path that is not UTF-8 is read in the system's code page), and the
 *   system's separator joins a directory and a name;
 * - missing directories (of the message file and of the attachments) are
 *   made, readable by their owner only (mode 0700; on Windows an access
 *   list that names the user alone); existing ones are left as they are;
 * - the message file is made when pelGetEmailFile is called, before
 *   anything is sent: a path that is too long (PEL_ERR_PATH_TOO_LONG), a
 *   directory that cannot be made (PEL_ERR_CANNOT_CREATE_DIR) or a file
 *   that cannot be created (PEL_ERR_CANNOT_CREATE_FILE) is returned at once
 *   and the connection stays;
 * - an attachment name found by the MIME reader is cut only at the file
 *   system's limit of 255 bytes, as whole characters, keeping its
 *   extension; the number prefix of PARAM_NUMBER_SAVED_NAMES and a "(2)"
 *   fit within it too (the designed reader keeps its 128-character names);
 * - every saved file's path is readable in full: set
 *   PARAM_SAVED_PATH_INDEX and read DEBUG_SAVED_PATH. A name that holds the
 *   list separator is whole there (DEBUG_SAVED_NAMES stays as designed).
 * The channel keeps the paths of one retrieval in an area of 8 KiB: the
 * attachment directory once, and each name; the names that no longer fit
 * are saved and reported in the log as always, but not kept for
 * DEBUG_SAVED_PATH (STAT_SAVED_PATHS counts the ones kept). */
#define PARAM_LONG_PATHS 121

/* -- the profile -- */
/* Integer parameter, per channel, off (0) by default, on with the current
 * profile; any other value turns it on. Every reply is judged by the strict
 * rule that the replies a message or a login depend on always have: an SMTP
 * reply of 400 or above is PEL_ERR_SMTP_ERROR (a greeting "421" included),
 * and a connection closed in place of a reply (SMTP or POP3) is
 * PEL_ERR_SOCKET_CLOSED instead of an accepted reply. Where a refusal is an
 * answer (pelGetEmailCount, pelGetEmailSize, pelDeleteEmail,
 * pelVerifyUser), it stays one, but a reply that never came (a closed
 * connection, PEL_ERR_TIMED_OUT) fails the operation. The status line of
 * "RETR" and "TOP" is judged too: "-ERR" ends pelGetEmailFile and
 * pelGetEmailLines at once with PEL_ERR_POP3_ERROR (the empty message file
 * is removed) instead of waiting for lines that never come. The reply to
 * "QUIT" stays lenient: the session ends either way. In every mode, a
 * greeting that is not the protocol's (a POP3 server answering
 * pelSmtpConnect, an SMTP server answering pelPop3Connect) fails at once. */
#define PARAM_STRICT_REPLIES 122

/* -- readable text -- */
/* Integer parameter, per channel, off (0) by default; any other value turns
 * it on. With modern mail mode (the MIME reader), pelGetEmailFile writes the
 * message's text beside the message file as UTF-8, for a reader without a
 * MIME parser: "N.txt" from the first text/plain part that is not an
 * attachment, or "N.html" from the first text/html part when the message
 * has no such plain part ("N" is the message file's name without its
 * extension: "1.eml" gives "1.txt"). The text is decoded from its transfer
 * encoding (base64, quoted-printable) and converted from its charset (as
 * names are: an unknown charset, or bytes the charset does not have, are
 * read as ISO-8859-1 unless they already are UTF-8); its line ends are the
 * message's. An existing file of that name is replaced, as the message file
 * is. A text file that cannot be written fails the retrieval with
 * PEL_ERR_CANNOT_WRITE_FILE. The designed reader writes no text file. */
#define PARAM_READABLE_TEXT 123

/* -- long paths and names -- */
/* Integer parameter, per channel, default 1: which saved file
 * DEBUG_SAVED_PATH and STAT_SAVED_PATH_LENGTH give, from 1 (the first file
 * the last pelGetEmailFile saved) to STAT_SAVED_PATHS. */
#define PARAM_SAVED_PATH_INDEX 124

/* -- IMAP -- */
/* Default 0; 1: pelPop3Connect and the mailbox functions speak IMAP on the
 * channel (from the next pelPop3Connect on). Only bit 0 is kept. */
#define PARAM_IMAP 130
/* Default 0: the port of the IMAP server, 0 for the standard one (993 with
 * PARAM_SECURITY 2, else 143). Low 16 bits kept. */
#define PARAM_IMAP_SERVER_PORT 131
/* Default 0; any other value: pelGetEmailFile marks the message \Seen
 * (BODY[] instead of BODY.PEEK[]). */
#define PARAM_IMAP_MARK_SEEN 132
/* Default 30000: with a server that has no IDLE, pelImapIdle asks "NOOP"
 * at this interval (values below 100 count as 100). */
#define PARAM_IMAP_POLL_MS 133

/* -- opportunistic encryption -- */
/* Integer parameter, per channel: 1 takes an unverified certificate as
 * "Extensions: opportunistic encryption" says, 0 never; unset, the profile
 * chooses: 1 under PEL_PROFILE_CURRENT, 0 under the designed profile. */
#define PARAM_OPPORTUNISTIC_TLS 145

/* -- files of their owner's alone -- */
/* Integer parameter, per channel, off (0) by default, on with the current
 * profile; any other value turns it on. pelGetEmailFile (POP3 and IMAP)
 * makes every file it writes (the message file, each attachment, the
 * readable text) as a new file readable and writable by its owner alone
 * (mode 0600; on Windows an access list naming the user alone), whatever
 * the process's umask:
 * - a file or link already at the message file's path is neither replaced
 *   nor followed: the call fails with PEL_ERR_NOT_REPLACED and writes
 *   nothing (the designed call empties the file, through a link too);
 * - a link at the message file's directory (on Windows any reparse point)
 *   is not passed through: PEL_ERR_NOT_REPLACED; nor one at the attachment
 *   directory: no attachment is saved through it, as when that directory
 *   cannot be made (STAT_ATTACHMENTS_SAVED counts none);
 * - an attachment whose name is taken goes to the next free numbered name,
 *   as always: a link there counts as taken;
 * - a text file (PARAM_READABLE_TEXT) whose name is taken fails the
 *   retrieval with PEL_ERR_CANNOT_WRITE_FILE, the file left as it is;
 * - a retrieval that fails (the connection dropped, a time limit) removes
 *   the message file the call made, as it removes the attachment cut short.
 * Directories the call makes are its owner's alone in every mode. */
#define PARAM_PRIVATE_FILES 150

/* -- a ready message -- */
/* Integer parameter, per channel, default 0: 1 makes pelSendEmail send its
 * message text (or the file it names with '@') as a ready message, headers
 * and body as they stand, with only the envelope taken from the call (its
 * To, CC and BCC lists): no header is added, the subject and attachments
 * are ignored; Bcc header lines (and their continuation lines) are left
 * out of what is sent, a lone LF ends a line as CR LF does, a line of more
 * than 998 characters is broken there, and a period that starts a line is
 * doubled on the wire. STRPARAM_SENT_COPY gets the message as sent.
 * A ready message takes the envelope's extended form whatever the greeting
 * was (parameters only where the server announced them; its addresses in
 * ASCII unless SMTPUTF8 is used, as in modern mail mode), and before
 * "MAIL FROM" it is read once (the same reading that counts it for SIZE) for
 * what it needs of the server:
 * - a byte outside ASCII anywhere in what is sent: "BODY=8BITMIME" on
 *   "MAIL FROM" when the server offers 8BITMIME. Without it the message
 *   still goes, as it stands (the log says so): servers that do not
 *   announce 8BITMIME take 8-bit text nearly everywhere today, and a
 *   message a program hands over is expected to go rather than fail;
 * - a byte outside ASCII in a header line that is sent (a Bcc line left
 *   out does not count), or in an envelope address: "SMTPUTF8" on
 *   "MAIL FROM" when the server offers it; without it such a header cannot
 *   be carried, and pelSendEmail fails with PEL_ERR_NEEDS_SMTPUTF8 before
 *   "MAIL FROM" (the connection stays ready for another message). */
#define PARAM_READY_MESSAGE 160

/* -- DKIM signatures -- */
/* Integer parameters, per channel: the canonicalization, 0 (default)
 * relaxed/relaxed, 1 simple/simple; and the signature's lifetime in
 * seconds (x= after t=), 0 (default) for none. */
#define PARAM_DKIM_CANON 170
#define PARAM_DKIM_EXPIRY 171

/* -- TLS session resumption -- */
/* Integer parameter, process-wide: 1 (the default) keeps and offers
 * sessions as "Extensions: TLS session resumption" says, 0 neither keeps
 * nor offers any. */
#define PARAM_TLS_RESUMPTION 182

/* -- the fetched message described -- */
/* Integer parameter, per channel, default 1: the address (of the list the
 * debug code names) or the part, from 1, that the debug codes and
 * STAT_DESCRIBED_PART_SIZE below give. */
#define PARAM_DESCRIBED_INDEX 190
/* END PARAM codes */

/* ---- String parameters: pelStringParam(chan, code, text) -----------------
 * A missing text gives PEL_ERR_NULL_POINTER; an unknown code -1. */

/* BEGIN STRPARAM codes: written by codes/generate.py from codes/codes.txt */
/* -- the designed set -- */
/* Per channel: create (or empty) the file named by the text and make it the
 * channel's log; a file that cannot be created leaves the channel without a
 * log. The log holds the POP3 password: it is made readable by its owner
 * only. Result: the file's handle (positive), or -1. */
#define STRPARAM_OPEN_LOG 20
/* Per channel: write the text of the retrieval buffer (pelGetEmailLines
 * with no buffer of the caller's) to a new file named by the text. Result:
 * bytes written; PEL_ERR_NULL_POINTER when there is no retrieval buffer,
 * PEL_ERR_CANNOT_CREATE_FILE. */
#define STRPARAM_SAVE_RETRIEVAL 41
/* Per channel: the Reply-To address of messages sent (empty: none). Result:
 * characters stored (at most 128). */
#define STRPARAM_REPLY_ADDRESS 50
/* Per channel: extra header lines sent after Subject, replacing any set
 * before (lines joined by CR LF, no line end after the last); an empty text
 * removes them. Result: 0 when removed, else a positive count. */
#define STRPARAM_HEADER_LINES 51
/* Per channel: write the text and CR LF to the channel's log. Result: the
 * log's handle, or 0 when the channel has no log. */
#define STRPARAM_LOG_NOTE 52
/* Per channel: the sender address for the messages sent after it. A text
 * with a line break is refused with PEL_ERR_BAD_ADDRESS_CHAR. Result:
 * characters stored (at most 128). */
#define STRPARAM_SENDER_ADDRESS 53
/* Process-wide: the Content-Type line of PEL_BODY_CUSTOM. Result: characters
 * stored (at most 128). */
#define STRPARAM_BODY_TYPE_LINE 54
/* Process-wide: a line sent instead of the quoted-printable transfer-encoding
 * line of the text part; an empty text brings that line back. Result:
 * characters stored (at most 128). */
#define STRPARAM_BODY_ENCODING_LINE 55
/* Per channel: one more extra header line after those set before. Result: a
 * positive count, 0 when the combined text is empty, -1 when it would exceed
 * 2048 characters (the lines set before stay). */
#define STRPARAM_APPEND_HEADER 56

/* -- TLS and login -- */
/* A PEM file of root certificates to trust (see PARAM_CA_FILE_ONLY); "" for
 * none. At most 259 characters (else PEL_ERR_PARAM_TOO_LONG). */
#define STRPARAM_CA_FILE 100
/* SMTP login user (at most 128 characters); set, it makes pelSmtpConnect log
 * in with AUTH. POP3 takes its user from pelPop3Connect. */
#define STRPARAM_AUTH_USER 101
/* SMTP login password (at most 128 characters). POP3 takes its password from
 * pelPop3Connect. */
#define STRPARAM_AUTH_PASSWORD 102
/* An OAuth 2.0 access token the application obtained (at most 4095
 * characters, else PEL_ERR_PARAM_TOO_LONG): logs in with XOAUTH2, as the
 * SMTP login user or the POP3 user. "" removes it. */
#define STRPARAM_OAUTH_TOKEN 103

/* -- logins as providers take them, and the TLS policy -- */
/* String parameter, per channel: the SHA-256 fingerprint of the one server
 * certificate to accept, 64 hex digits, with or without ':' between the
 * pairs (as DEBUG_TLS_FINGERPRINT gives it, or "openssl x509 -fingerprint
 * -sha256" prints it); "" removes it. For a private server with a
 * certificate of its own making, instead of PARAM_TLS_NO_VERIFY: with a pin
 * the certificate must be that one (else PEL_ERR_TLS_PIN_MISMATCH), and its
 * chain, name and dates are not checked, whatever PARAM_TLS_NO_VERIFY says.
 * Result: 32 (the fingerprint's bytes), 0 when removed, or
 * PEL_ERR_BAD_FINGERPRINT (the pin set before stays). */
#define STRPARAM_TLS_PIN_SHA256 104

/* -- SMTP service extensions -- */
/* NOTIFY on every "RCPT TO": "NEVER", or a list of SUCCESS, FAILURE and
 * DELAY separated by commas (any case; stored in capitals). */
#define STRPARAM_DSN_NOTIFY 110
/* RET on "MAIL FROM": "FULL" or "HDRS" (any case; stored in capitals). */
#define STRPARAM_DSN_RET 111
/* ENVID on "MAIL FROM": 1 to 100 characters of printable ASCII (32 to 126),
 * sent as xtext ('+', '=' and the blank as "+2B", "+3D", "+20"). */
#define STRPARAM_DSN_ENVID 112

/* -- the X-Mailer line -- */
/* String parameter, per channel: the text of the X-Mailer header line of
 * the messages sent on the channel ("X-Mailer: " and the text), in place of
 * the designed line, in either mail mode; "" (the default) brings the
 * designed line back. At most 128 characters of printable ASCII (32 to
 * 126): a longer text is refused with PEL_ERR_PARAM_TOO_LONG, one with any
 * other byte (a line break, a control character, an 8-bit byte) with
 * PEL_ERR_BAD_ADDRESS_CHAR, as STRPARAM_SENDER_ADDRESS refuses a line
 * break; the text set before stays. Result: characters stored. */
#define STRPARAM_X_MAILER 128

/* -- IMAP -- */
/* String parameter, per channel: the folder pelPop3Connect selects, in
 * UTF-8 ("INBOX" by default). Result: characters stored;
 * PEL_ERR_PARAM_TOO_LONG above 128, PEL_ERR_IMAP_ARGUMENT for a text that
 * is not UTF-8 or holds a line break. */
#define STRPARAM_IMAP_FOLDER 130

/* -- a copy of the sent message -- */
/* String parameter, per channel: a file that each message pelSendEmail
 * sends on the channel is copied into, made anew (or emptied) as the send
 * starts: the bytes of the message exactly as the server receives them
 * between "DATA" and the end of the data, before the periods SMTP
 * transparency doubles, ready for pelImapAppend to a Sent folder. "" (the
 * default) for none. At most 1023 characters (else PEL_ERR_PARAM_TOO_LONG).
 * Result: characters stored. */
#define STRPARAM_SENT_COPY 160

/* -- HTML with its plain-text alternative -- */
/* String parameter, per channel: the file that holds the HTML of the
 * messages pelSendEmail sends in modern mail mode (PARAM_MODERN_MAIL), with
 * the message text as its plain-text alternative: the text goes as
 * text/plain and the file as text/html, both UTF-8 and quoted-printable, in
 * a multipart/alternative part, the text first, before any attachments. A
 * file that does not open fails the message with PEL_ERR_CANNOT_OPEN_FILE.
 * "" (the default) for none; the designed mode ignores it. At most 1023
 * characters (else PEL_ERR_PARAM_TOO_LONG). Result: characters stored. */
#define STRPARAM_HTML_FILE 161

/* -- reply headers -- */
/* String parameters, per channel: the In-Reply-To and References header
 * texts of the messages pelSendEmail sends in modern mail mode (the
 * Message-IDs of the message answered, and of the thread, each with its
 * angle brackets, separated by blanks), placed after the Message-ID and
 * folded between the identifiers. "" (the default) for none; the designed
 * mode ignores them. At most 1023 characters of printable ASCII (32 to
 * 126): a longer text is refused with PEL_ERR_PARAM_TOO_LONG, one with any
 * other byte with PEL_ERR_BAD_ADDRESS_CHAR, the text set before kept.
 * Result: characters stored. The Message-ID made for a message is
 * DEBUG_MESSAGE_ID after the send. */
#define STRPARAM_IN_REPLY_TO 162
#define STRPARAM_REFERENCES 163

/* -- inline images -- */
/* String parameter, per channel: the images the HTML of STRPARAM_HTML_FILE
 * shows by "cid:" references, as a list of entries PATH|CID separated by
 * the list separator (PARAM_LIST_SEPARATOR), the Content-ID after the last
 * '|'. With them the HTML goes in a multipart/related part after the text
 * alternative, each image after it with "Content-Disposition: inline" and
 * "Content-ID: <CID>" (its type from the file's extension: png, jpg/jpeg,
 * gif, webp, svg; else application/octet-stream); each file is read once.
 * "" (the default) for none. At most 4095 characters (else
 * PEL_ERR_PARAM_TOO_LONG). Result: characters stored. */
#define STRPARAM_INLINE_IMAGES 164

/* -- DKIM signatures -- */
/* String parameters, per channel. The signing domain (d=) and the selector
 * (s=) of the next key: letters, digits, '-', '.' and '_', at most 253 and
 * 63 characters. Result: characters stored. */
#define STRPARAM_DKIM_DOMAIN 170
#define STRPARAM_DKIM_SELECTOR 171
/* Adds a signature with the selector set last and this key: its PEM text
 * (PKCS#8 "PRIVATE KEY" or "RSA PRIVATE KEY", unencrypted) or the path of
 * its file. At most three signatures (an RSA and an Ed25519 one, say); ""
 * removes them all. The key is read and checked here, so that a bad key is
 * refused before anything connects; its text never reaches the log.
 * Result: the signatures now set. */
#define STRPARAM_DKIM_KEY 172
/* The identity (i=), "user@domain" with the signing domain or one below it;
 * "" (the default) for none. */
#define STRPARAM_DKIM_IDENTITY 173
/* END STRPARAM codes */

/* ---- Statistics: pelStatistics(chan, code) --------------------------------
 * One number about a channel; an unknown code gives -1. The byte counters
 * are zeroed at "HELO" for sending and at the start of each retrieval. */

/* BEGIN STAT codes: written by codes/generate.py from codes/codes.txt */
/* -- the designed set -- */
/* driver steps performed on the channel */
#define STAT_STEP_COUNT 2
/* last reply: SMTP its number; POP3 100 "+", 500 "-" */
#define STAT_REPLY_CODE 3
/* system socket code of the last failed step, 0 none */
#define STAT_SOCKET_ERROR 4
/* Sending: bytes of message text read. Fetching: bytes of the lines written
 * to the message file (pelGetEmailFile), or of every line received
 * (pelGetEmailLines). */
#define STAT_DATA_BYTES 10
/* Sending: bytes of attachment files read. Fetching: bytes of the encoded
 * attachment lines saved into files. */
#define STAT_FILE_BYTES 11
/* STAT_DATA_BYTES + STAT_FILE_BYTES */
#define STAT_DATA_AND_FILE_BYTES 12
/* message text bytes sent, line ends included */
#define STAT_TEXT_BYTES_SENT 13
/* base64 attachment bytes sent, line ends included */
#define STAT_ENCODED_BYTES_SENT 14
/* STAT_TEXT_BYTES_SENT + STAT_ENCODED_BYTES_SENT */
#define STAT_BYTES_SENT 15
/* the version, one hex digit a part: 0x332 (3.3.2) */
#define STAT_VERSION 16
/* messages in the mailbox, from pelGetEmailCount */
#define STAT_MAILBOX_COUNT 17
/* the size from the last pelGetEmailSize */
#define STAT_MESSAGE_SIZE 18
/* bytes placed by pelGetEmailLines or pelGetEmailUID */
#define STAT_BUFFER_LENGTH 19
/* The connection test: PEL_ERR_CONNECT when the socket reports a failed
 * connect, 1 when it is connected (writable), else 0. */
#define STAT_CONNECTED 20
/* attachments saved by the last pelGetEmailFile */
#define STAT_ATTACHMENTS_SAVED 22
/* pelVerifyUser: 1 the last address confirmed (250) */
#define STAT_VERIFY_RESULT 24
/* the build number, 2 */
#define STAT_BUILD 26
/* the channel's socket handle */
#define STAT_SOCKET 27

/* -- waiting for many channels -- */
/* The channel's socket descriptor, or -1 when it has none. */
#define STAT_WAIT_SOCKET 100
/* What the channel's next step waits for on that socket: 1 data to read
 * (a reply or a line has not arrived yet), 2 room to send (a connect under
 * way, or data held back until the socket takes more), 0 nothing (the step
 * waits for time only, is due at once, or the channel is idle). */
#define STAT_WAIT_EVENT 101
/* Milliseconds until pelDriver must be called even if the socket shows
 * nothing: 0 call it now (also when the data a step reads has already
 * arrived; in fast mode and with the current profile, when the channel has
 * already taken it in: data on the socket alone is left to the wait on the
 * socket), a positive count until the channel's pacing lets the next step
 * run or its time limit ends the wait, -1 no time (an idle channel, or a
 * socket wait without a time limit: wait for the socket alone). */
#define STAT_WAIT_DUE_MS 102

/* -- TLS and login -- */
/* 1 while the channel's connection is encrypted, else 0. */
#define STAT_TLS_ACTIVE 103

/* -- logins as providers take them, and the TLS policy -- */
/* The TLS version of the channel's connection, PEL_TLS_1_0 to PEL_TLS_1_3;
 * 0 while it is not encrypted. */
#define STAT_TLS_VERSION 104
/* The mechanism of the login on the channel's last connection, as
 * PARAM_AUTH_MECHANISM numbers them; 0 for none or "USER"/"PASS". */
#define STAT_AUTH_MECHANISM 105

/* -- SMTP service extensions -- */
/* The PEL_EXT_* bits the server announced in its last "EHLO" reply; 0 after
 * "HELO". Set at each connect. */
#define STAT_SMTP_EXTENSIONS 106
/* The limit the server announced with SIZE; 0 when it announced none (or
 * no SIZE). Held at 2147483647. */
#define STAT_SERVER_SIZE_LIMIT 107
/* The size of the last message counted for SIZE (declared, or refused with
 * PEL_ERR_MESSAGE_TOO_LARGE); 0 when it was not counted. Held at
 * 2147483647. */
#define STAT_DECLARED_SIZE 108
/* The writes that carried the envelope commands ("MAIL FROM" to "DATA") of
 * the last message, each followed by a wait for the replies: one per command
 * without pipelining, one per batch with it. */
#define STAT_ENVELOPE_WRITES 109

/* -- long paths and names -- */
/* pelStatistics, per channel: the saved files whose paths DEBUG_SAVED_PATH
 * gives (at most STAT_ATTACHMENTS_SAVED). */
#define STAT_SAVED_PATHS 110
/* pelStatistics, per channel: the length in bytes of the path of saved file
 * PARAM_SAVED_PATH_INDEX, its terminator not counted; 0 for none. */
#define STAT_SAVED_PATH_LENGTH 111

/* -- IMAP -- */
/* The result of the last IMAP function of the channel (a count, 0, or an
 * error code), for a channel the application drives. */
#define STAT_IMAP_RESULT 115
/* The selected folder's UIDVALIDITY (its 32 bits), 0 when none. */
#define STAT_IMAP_UIDVALIDITY 116

/* -- the stage of a failure -- */
/* One of PEL_STAGE_* below; PEL_STAGE_NONE when the last step did not fail. */
#define STAT_FAILED_STAGE 120
/* Why the channel's last connect attempt failed: the system's socket code
 * (negated Windows Sockets number, PEL_ERR_WSAECONNREFUSED for a port on
 * which nothing listens), 0 when none failed. Kept until the next attempt. */
#define STAT_CONNECT_ERROR 121

/* -- opportunistic encryption -- */
/* Statistic: 1 while the channel's connection is encrypted with a
 * certificate that failed its checks (taken as "Extensions: opportunistic
 * encryption" says), else 0. */
#define STAT_TLS_UNVERIFIED 123

/* -- DKIM signatures -- */
/* Statistic: the signatures on the last message signed, 0 for none. */
#define STAT_DKIM_SIGNATURES 127

/* -- a copy of the sent message -- */
/* Statistic: the bytes written to the copy of the last message; 0 when it
 * had none, or when writing it failed (the partial file is removed, and
 * the send itself goes on). */
#define STAT_SENT_COPY_BYTES 132

/* -- TLS session resumption -- */
/* Statistic: 1 while the channel's connection is encrypted by a resumed
 * session (an abbreviated handshake), else 0. */
#define STAT_TLS_RESUMED 150
/* Statistics, process-wide (any channel): the TLS handshakes completed
 * since the process started, full and resumed. */
#define STAT_TLS_FULL_HANDSHAKES 151
#define STAT_TLS_RESUMED_HANDSHAKES 152

/* -- the fetched message described -- */
/* pelStatistics, per channel: 1 when the last pelGetEmailFile's message is
 * described, else 0. */
#define STAT_DESCRIBED 200
/* pelStatistics, per channel: the addresses of the From, To, Cc and
 * Reply-To lists, and the parts. */
#define STAT_DESCRIBED_FROM 201
#define STAT_DESCRIBED_TO 202
#define STAT_DESCRIBED_CC 203
#define STAT_DESCRIBED_REPLY_TO 204
#define STAT_DESCRIBED_PARTS 205
/* pelStatistics, per channel: the decoded size in bytes of part
 * PARAM_DESCRIBED_INDEX (the bytes of its saved file when it was saved;
 * held at 2,147,483,647), -1 for no such part. */
#define STAT_DESCRIBED_PART_SIZE 206
/* pelStatistics, per channel: what the description had to leave out, as
 * the sum of: 1, a top header field longer than 16 KiB (read up to there);
 * 2, addresses past the 512 kept over the four lists; 4, parts past the 128
 * kept; 8, texts past the 32 KiB the texts share, a Content-ID of 1,000
 * bytes or more, or a display name or address of 2,048 or more. 0 when the
 * description is whole. */
#define STAT_DESCRIPTION_CUT 207
/* END STAT codes */

/* ---- Debug texts: pelDebug(chan, code, buffer, size) ----------------------
 * Copies one text about a channel into the buffer, at most size bytes with
 * the terminator. A missing buffer or a size below 1 gives 0 and writes
 * nothing; an unknown code the text "?" and 0. */

/* BEGIN DEBUG codes: written by codes/generate.py from codes/codes.txt */
/* -- the designed set -- */
/* the "Date: " line as it would be sent now; result 0 */
#define DEBUG_DATE_LINE (-12)
/* the last reply line with its CR LF; result without it */
#define DEBUG_LAST_REPLY 23
/* the server's IPv4 address, dotted; needs size >= 17 */
#define DEBUG_SERVER_ADDRESS 25
/* the socket's local IPv4 address; needs size >= 17 */
#define DEBUG_LOCAL_ADDRESS 28
/* attachment files saved by the last pelGetEmailFile */
#define DEBUG_SAVED_NAMES 29
/* the last recipient the server accepted (32 chars) */
#define DEBUG_LAST_RECIPIENT 30
/* the retrieval buffer; PEL_ERR_NULL_POINTER if none */
#define DEBUG_RETRIEVAL_BUFFER 40

/* -- TLS and login -- */
/* The reason the last TLS handshake of the channel failed, as the TLS
 * library gave it ("" when none failed). */
#define DEBUG_TLS_FAILURE 100

/* -- modern mail mode when sending -- */
/* pelDebug, per channel: the Message-ID of the last message sent in modern
 * mail mode on the channel, with its angle brackets (for an application
 * that threads replies to it); empty before the first. */
#define DEBUG_MESSAGE_ID 115

/* -- connecting -- */
/* pelDebug, per channel: the address the channel connected to, dotted or
 * IPv6 text ("::1"), kept after the connection ends; empty before the first
 * connect. On an IPv6 connection DEBUG_SERVER_ADDRESS gives "0.0.0.0" and
 * DEBUG_LOCAL_ADDRESS the local address's IPv6 text. */
#define DEBUG_CONNECTED_ADDRESS 116

/* -- logins as providers take them, and the TLS policy -- */
/* pelDebug, per channel: the decoded error challenge of the last refused
 * token login (the server's JSON, such as {"status":"401",...}; characters
 * that are not printable ASCII shown as '?'); "" when there was none. */
#define DEBUG_AUTH_ERROR 117
/* pelDebug, per channel: the SHA-256 fingerprint of the certificate the
 * server showed in the last handshake, as 32 hex pairs with ':' between them
 * (95 characters), also when the checks refused it; "" before the first. */
#define DEBUG_TLS_FINGERPRINT 118

/* -- SMTP service extensions -- */
/* pelDebug: the enhanced status code ("5.7.30") of the last reply when the
 * server announced ENHANCEDSTATUSCODES (and PARAM_SMTP_EXTENSIONS_OFF leaves
 * it on), kept after the connection ends; empty otherwise. Result: its
 * length, 0 when it does not fit the buffer. */
#define DEBUG_ENHANCED_CODE 120

/* -- long paths and names -- */
/* pelDebug, per channel: the whole path of saved file PARAM_SAVED_PATH_INDEX
 * of the last pelGetEmailFile, in any mode; its length as the result, or
 * an empty text and 0 when there is no such file. A buffer too small for
 * the whole path gets an empty text and PEL_ERR_PATH_BUFFER_SMALL: a cut
 * path would name another file. */
#define DEBUG_SAVED_PATH 125

/* -- unique ids -- */
/* pelDebug, per channel: the unique id of the message that the last
 * pelGetEmailUID of one message (a number above 0) named, as the server gave
 * it and without the rest of its line ("+OK 1 " and the line end); an empty
 * text when the server refused, for a listing of every message, and before
 * the first. Kept in the channel, so it is there with the current profile
 * and PARAM_DRIVE_IN_CALL 0 too. Over IMAP the id is the folder's
 * UIDVALIDITY, '.' and the message's UID, as pelGetEmailUID gives it. */
#define DEBUG_UNIQUE_ID 126

/* -- readable text -- */
/* pelDebug, per channel: the path of the text file the last pelGetEmailFile
 * wrote (".txt" or ".html"), or an empty text and 0 when it wrote none. A
 * buffer too small gets an empty text and PEL_ERR_PATH_BUFFER_SMALL. */
#define DEBUG_TEXT_FILE 127

/* -- IMAP -- */
/* The folder selected, in UTF-8; empty when none. */
#define DEBUG_IMAP_FOLDER 135
/* The capabilities the server announced last, as it listed them. */
#define DEBUG_IMAP_CAPABILITIES 136

/* -- DKIM signatures -- */
/* The DKIM-Signature fields of the last message signed, as sent. */
#define DEBUG_DKIM_SIGNATURES 140

/* -- the fetched message described -- */
/* pelDebug, per channel: the Subject; the Date as written; the Date as a
 * UTC time ("2003-07-01T08:52:37Z", empty when the Date is no date; a zone
 * that is not known is UTC); the Message-ID; the In-Reply-To; the
 * References. */
#define DEBUG_DESCRIBED_SUBJECT 200
#define DEBUG_DESCRIBED_DATE 201
#define DEBUG_DESCRIBED_DATE_UTC 202
#define DEBUG_DESCRIBED_MESSAGE_ID 203
#define DEBUG_DESCRIBED_IN_REPLY_TO 204
#define DEBUG_DESCRIBED_REFERENCES 205
/* pelDebug, per channel: the display name (empty for none) and the address
 * of address PARAM_DESCRIBED_INDEX of each list. */
#define DEBUG_DESCRIBED_FROM_NAME 206
#define DEBUG_DESCRIBED_FROM_ADDRESS 207
#define DEBUG_DESCRIBED_TO_NAME 208
#define DEBUG_DESCRIBED_TO_ADDRESS 209
#define DEBUG_DESCRIBED_CC_NAME 210
#define DEBUG_DESCRIBED_CC_ADDRESS 211
#define DEBUG_DESCRIBED_REPLY_TO_NAME 212
#define DEBUG_DESCRIBED_REPLY_TO_ADDRESS 213
/* pelDebug, per channel, of part PARAM_DESCRIBED_INDEX: its content type in
 * lower case ("text/plain" when it names none); its charset in lower case;
 * its name (the Content-Disposition filename, else the Content-Type name);
 * its Content-ID; its disposition in lower case ("inline", "attachment");
 * the whole path it was saved to, empty when it was not saved. */
#define DEBUG_DESCRIBED_PART_TYPE 214
#define DEBUG_DESCRIBED_PART_CHARSET 215
#define DEBUG_DESCRIBED_PART_NAME 216
#define DEBUG_DESCRIBED_PART_CONTENT_ID 217
#define DEBUG_DESCRIBED_PART_DISPOSITION 218
#define DEBUG_DESCRIBED_PART_PATH 219
/* END DEBUG codes */

/* ---- Values ------------------------------------------------------------------
 * The values that parameters take and that functions and statistics give,
 * each list under the code or function it belongs to. */

/* BEGIN VALUE codes: written by codes/generate.py from codes/codes.txt */
/* -- values of PARAM_BODY_KIND -- */
/* plain text, MIME only with attachments */
#define PEL_BODY_PLAIN 0
/* "Content-Type: text/plain" */
#define PEL_BODY_TEXT 1
/* "Content-Type: text/html" */
#define PEL_BODY_HTML 2
/* "Content-Type: text/enriched" */
#define PEL_BODY_ENRICHED 3
/* text/plain with charset iso-8859-1 */
#define PEL_BODY_TEXT_LATIN1 4
/* the line of STRPARAM_BODY_TYPE_LINE */
#define PEL_BODY_CUSTOM 9

/* -- values of pelDebug -- */
/* pelDebug with this channel number runs the library's memory check and
 * returns 0; code, buffer and size are not used, and no pelAttach is needed. */
#define PEL_DEBUG_CHECK_MEMORY (-2)

/* -- values of pelDriver -- */
/* PEL_DRIVER_DONE: the work is finished, the channel is idle. PEL_DRIVER_IDLE:
 * nothing was due yet (a pause or a socket not yet ready); call again later.
 * Any other positive value: a step was made and there is more to do, call
 * again. Negative: the step failed with that error code; the channel is
 * idle and its connection closed. */
#define PEL_DRIVER_DONE 0
#define PEL_DRIVER_IDLE 9999

/* -- values of STAT_WAIT_EVENT -- */
/* nothing on the socket: time only, due now, or idle */
#define PEL_WAIT_NONE 0
/* data to read */
#define PEL_WAIT_READ 1
/* room to send */
#define PEL_WAIT_WRITE 2

/* -- values of PARAM_PROFILE -- */
#define PEL_PROFILE_DESIGNED 0
#define PEL_PROFILE_CURRENT 1

/* -- values of PARAM_SECURITY -- */
/* PARAM_SECURITY: STARTTLS or STLS when the server offers it, else the
 * plain connection, on which no login goes out unless
 * PARAM_ALLOW_PLAIN_LOGIN allows it. */
#define PEL_SECURITY_WHEN_OFFERED 3

/* -- values of PARAM_AUTH_MECHANISM -- */
/* PARAM_AUTH_MECHANISM: OAUTHBEARER (RFC 7628) with STRPARAM_OAUTH_TOKEN. */
#define PEL_AUTH_OAUTHBEARER 4

/* -- values of PARAM_TLS_MIN_VERSION -- */
#define PEL_TLS_1_0 10
#define PEL_TLS_1_1 11
#define PEL_TLS_1_2 12
#define PEL_TLS_1_3 13

/* -- values of PARAM_SMTP_EXTENSIONS_OFF -- */
/* The extensions, as bits of PARAM_SMTP_EXTENSIONS_OFF and
 * STAT_SMTP_EXTENSIONS. Every line the library composes is ASCII: 8BITMIME
 * is asked for only by a ready message with 8-bit bytes (PARAM_READY_MESSAGE). */
#define PEL_EXT_PIPELINING 1
#define PEL_EXT_SIZE 2
#define PEL_EXT_ENHANCED_CODES 4
#define PEL_EXT_SMTPUTF8 8
#define PEL_EXT_DSN 16
#define PEL_EXT_8BITMIME 32

/* -- values of STAT_FAILED_STAGE -- */
#define PEL_STAGE_NONE 0
/* the name lookup or the connect */
#define PEL_STAGE_CONNECT 1
/* the TLS handshake */
#define PEL_STAGE_TLS 2
/* the server's greeting */
#define PEL_STAGE_GREETING 3
/* a reply to a command */
#define PEL_STAGE_REPLY 4
/* a message's text or file, sent or received */
#define PEL_STAGE_DATA 5
/* END VALUE codes */

/* ---- Error codes -------------------------------------------------------------
 * Each code with its text as pelErrorText gives it. The texts of
 * PEL_ERR_CONNECT, PEL_ERR_SMTP_ERROR and PEL_ERR_POP3_ERROR are followed by a
 * blank and the server's last reply line. A step that fails closes the
 * channel's connection; the system's socket code (negated: the Windows
 * Sockets numbers, on every system) is then STAT_SOCKET_ERROR. */

/* BEGIN ERROR codes: written by codes/generate.py from codes/codes.txt */
/* -- the designed set -- */
/* "Socket has been closed." */
#define PEL_ERR_SOCKET_CLOSED (-1)
/* "WINSOCK is currently blocking." (not raised) */
#define PEL_ERR_WINSOCK_BLOCKING (-4)
/* "Bad status flag passed to pelStatus." (not raised) */
#define PEL_ERR_BAD_STATUS_FLAG (-5)
/* "Invalid socket." */
#define PEL_ERR_INVALID_SOCKET (-7)
/* "Socket timed out." */
#define PEL_ERR_TIMED_OUT (-8)
/* "No available sockaddr structures." (not raised) */
#define PEL_ERR_NO_SOCKADDR (-9)
/* "No host name." (not raised) */
#define PEL_ERR_NO_HOST_NAME (-12)
/* "Cannot create socket." (not raised) */
#define PEL_ERR_CANNOT_CREATE_SOCKET (-18)
/* "Response buffer has overflowed." */
#define PEL_ERR_RESPONSE_OVERFLOW (-31)
/* "Bad character in email address." */
#define PEL_ERR_BAD_ADDRESS_CHAR (-32)
/* "Cannot access WINSOCK" (not raised) */
#define PEL_ERR_CANNOT_ACCESS_WINSOCK (-34)
/* "Cannot open file." */
#define PEL_ERR_CANNOT_OPEN_FILE (-35)
/* "Error attempting to connect." */
#define PEL_ERR_CONNECT (-36)
/* "EMPTY email address." */
#define PEL_ERR_EMPTY_ADDRESS (-37)
/* "FromPtr is NULL." */
#define PEL_ERR_FROM_NULL (-38)
/* "Missing '@' character in email address." */
#define PEL_ERR_MISSING_AT (-39)
/* "Missing FROM email address." */
#define PEL_ERR_MISSING_FROM (-40)
/* "Missing '<' delimiter in email address." */
#define PEL_ERR_MISSING_LESS (-41)
/* "Missing '>' terminating email address." */
#define PEL_ERR_MISSING_GREATER (-43)
/* "Not connected to server" */
#define PEL_ERR_NOT_CONNECTED (-44)
/* "Must have at least one recipient." */
#define PEL_ERR_NO_RECIPIENT (-45)
/* "Cannot find SMTP/POP3 server." */
#define PEL_ERR_SERVER_NOT_FOUND (-46)
/* "Unexpected NULL pointer." */
#define PEL_ERR_NULL_POINTER (-47)
/* "ToPtr is NULL." (not raised) */
#define PEL_ERR_TO_NULL (-48)
/* "SMTP returned error." */
#define PEL_ERR_SMTP_ERROR (-49)
/* "SMTP/POP3 server not specified." */
#define PEL_ERR_NO_SERVER (-50)
/* "Socket read error." */
#define PEL_ERR_SOCKET_READ (-51)
/* "Socket write error." */
#define PEL_ERR_SOCKET_WRITE (-52)
/* "Too many '@' symbols in email address." */
#define PEL_ERR_TOO_MANY_AT (-53)
/* "Found unexpected '>' character in email address." */
#define PEL_ERR_UNEXPECTED_GREATER (-54)
/* "Cannot allocate memory." */
#define PEL_ERR_NO_MEMORY (-55)
/* "Illegal chars in server name." */
#define PEL_ERR_BAD_SERVER_NAME (-56)
/* "SMTP function ONLY." */
#define PEL_ERR_SMTP_ONLY (-58)
/* "POP3 function ONLY." */
#define PEL_ERR_POP3_ONLY (-59)
/* "USER name not specified." */
#define PEL_ERR_NO_USER (-61)
/* "PASSWORD not specified." */
#define PEL_ERR_NO_PASSWORD (-62)
/* "POP3 returned error." */
#define PEL_ERR_POP3_ERROR (-63)
/* "No such message number." */
#define PEL_ERR_NO_SUCH_MESSAGE (-64)
/* "Missing filename." */
#define PEL_ERR_NO_FILE_NAME (-65)
/* "Missing email path." */
#define PEL_ERR_NO_EMAIL_DIR (-66)
/* "Cannot create file." */
#define PEL_ERR_CANNOT_CREATE_FILE (-67)
/* "Buffer is NULL." */
#define PEL_ERR_BUFFER_NULL (-68)
/* "Buffer size < 128." */
#define PEL_ERR_BUFFER_TOO_SMALL (-69)
/* "Missing path for attachments." */
#define PEL_ERR_NO_ATTACH_DIR (-70)
/* "Must call pelAttach first." */
#define PEL_ERR_NOT_ATTACHED (-71)
/* "Already attached." */
#define PEL_ERR_ALREADY_ATTACHED (-72)
/* "Channel out of range." */
#define PEL_ERR_BAD_CHANNEL (-73)

/* -- long header lines -- */
/* "Address too long for a header line.": pelSendEmail: an item of the To or
 * CC list is too long to fit one header line of 998 characters on its own.
 * Long To and CC headers are folded between items, never cut; nothing has
 * been sent and the connection stays open. */
#define PEL_ERR_HEADER_ITEM_TOO_LONG (-200)

/* -- failed writes -- */
/* "Cannot write file.": writing to or closing the message file or an
 * attachment file of pelGetEmailFile failed (a full disk, a file size
 * limit). The retrieval ends at once: the message file keeps what was
 * written, and an attachment that could not be written whole is removed
 * and never reported as saved. */
#define PEL_ERR_CANNOT_WRITE_FILE (-201)

/* -- TLS and login -- */
/* "TLS handshake failed.": a protocol error, no common version or cipher,
 * or the server closed the connection during the handshake. */
#define PEL_ERR_TLS_HANDSHAKE (-202)
/* "Server certificate not trusted.": its chain leads to no trusted root. */
#define PEL_ERR_TLS_UNTRUSTED (-203)
/* "Server certificate name mismatch.": the certificate is not for the name
 * given to the connect operation. */
#define PEL_ERR_TLS_NAME_MISMATCH (-204)
/* "Server certificate expired or not yet valid." */
#define PEL_ERR_TLS_EXPIRED (-205)
/* "STARTTLS/STLS not offered by server.": PARAM_SECURITY 1 and the server
 * does not announce STARTTLS (SMTP) or refuses "STLS" (POP3). */
#define PEL_ERR_STARTTLS_NOT_OFFERED (-206)
/* "Authentication refused.": the server refused the login (the reply stays
 * readable through pelDebug 23 and pelStatistics 3, and follows the text in
 * pelErrorText). */
#define PEL_ERR_AUTH_REFUSED (-207)
/* "No common AUTH mechanism.": the server announces none of the mechanisms
 * the channel can use with its credentials, or LOGIN was asked for POP3. */
#define PEL_ERR_NO_AUTH_MECHANISM (-208)
/* "TLS not available.": this build has no TLS, or no session could be made. */
#define PEL_ERR_TLS_UNAVAILABLE (-209)
/* "Cannot read CA file.": STRPARAM_CA_FILE names no readable file. */
#define PEL_ERR_CA_FILE (-210)
/* "Login credentials not specified.": a login needs a password or a token
 * that is not set. */
#define PEL_ERR_NO_CREDENTIALS (-211)
/* "Parameter text too long.": a CA file path or token longer than its
 * limit; nothing was stored. */
#define PEL_ERR_PARAM_TOO_LONG (-212)

/* -- logins as providers take them, and the TLS policy -- */
/* "OAuth token expired or invalid.": the server refused the token login and
 * says the token expired or is invalid (see "Extensions: logins as
 * providers take them"): fetch a new token and connect again. The
 * server's reply follows the text in pelErrorText. */
#define PEL_ERR_OAUTH_TOKEN_REFUSED (-213)
/* "Login refused on an unencrypted connection.": see "No credential in the
 * clear" in "Extensions: logins as providers take them". */
#define PEL_ERR_PLAIN_LOGIN_REFUSED (-214)
/* "Server certificate does not match the pinned fingerprint." */
#define PEL_ERR_TLS_PIN_MISMATCH (-215)
/* "Certificate fingerprint is not 64 hex digits.": STRPARAM_TLS_PIN_SHA256
 * was given another text; nothing was stored. */
#define PEL_ERR_BAD_FINGERPRINT (-216)
/* "TLS version below the lowest allowed.": the server offers no TLS version
 * at or above PARAM_TLS_MIN_VERSION (TLS 1.2 by default). */
#define PEL_ERR_TLS_VERSION (-217)

/* -- SMTP service extensions -- */
/* "Message larger than the server accepts.": pelSendEmail: the message
 * (STAT_DECLARED_SIZE) is larger than the limit the server announced with
 * SIZE (STAT_SERVER_SIZE_LIMIT). */
#define PEL_ERR_MESSAGE_TOO_LARGE (-220)
/* "Address outside ASCII and no SMTPUTF8.": pelSendEmail in modern mail
 * mode: the local part of an envelope address (the sender's or a
 * recipient's) has bytes outside ASCII and the server does not offer
 * SMTPUTF8 (or PARAM_SMTP_EXTENSIONS_OFF turns it off). */
#define PEL_ERR_UTF8_ADDRESS (-221)
/* "Address domain has no A-label.": pelSendEmail in modern mail mode: the
 * domain of an envelope address is not UTF-8, or a label of it is too long
 * for an A-label (63 characters). */
#define PEL_ERR_BAD_DOMAIN (-222)
/* "Invalid DSN parameter.": STRPARAM_DSN_NOTIFY, STRPARAM_DSN_RET or
 * STRPARAM_DSN_ENVID was given a value RFC 3461 does not allow. */
#define PEL_ERR_DSN_VALUE (-223)

/* -- long paths and names -- */
/* "Path too long.": with long paths, a directory and file name longer than
 * 4,095 bytes together; nothing was sent and the connection stays. */
#define PEL_ERR_PATH_TOO_LONG (-230)
/* "Cannot create directory.": with long paths, a missing directory of the
 * message file could not be made; nothing was sent and the connection
 * stays. */
#define PEL_ERR_CANNOT_CREATE_DIR (-231)
/* "Buffer too small for the path.": DEBUG_SAVED_PATH or DEBUG_TEXT_FILE with
 * a buffer that cannot take the whole path and its terminator. */
#define PEL_ERR_PATH_BUFFER_SMALL (-232)

/* -- IMAP -- */
/* "IMAP returned error.": the server refused a command of one of the
 * functions below (NO or BAD); the connection stays, and its answer
 * follows the text in pelErrorText. */
#define PEL_ERR_IMAP_ERROR (-240)
/* "IMAP function ONLY.": the channel does not speak IMAP. */
#define PEL_ERR_IMAP_ONLY (-241)
/* "IMAP response not understood.": a response that does not follow the
 * protocol (a tag of no command, a byte out of place, a list not closed);
 * the connection is closed. */
#define PEL_ERR_IMAP_RESPONSE (-242)
/* "IMAP argument not valid.": a folder name, flag list or search text that
 * is not UTF-8 (flags: not ASCII), holds a line break or a parenthesis
 * (flags), or is too long; nothing was sent. */
#define PEL_ERR_IMAP_ARGUMENT (-243)
/* "Message file changed while it was sent.": pelImapAppend's file is not
 * the length it had when its literal was announced; the connection is
 * closed. */
#define PEL_ERR_FILE_CHANGED (-244)
/* "IMAP folder not found.": the server refused to select the folder asked
 * for (SELECT answered NO), at the connect (STRPARAM_IMAP_FOLDER; the
 * connection is closed) or by pelImapSelect (the connection stays, no
 * folder selected); its answer follows the text in pelErrorText. */
#define PEL_ERR_IMAP_NO_FOLDER (-254)
/* "IMAP refused; connection closed.": the server refused the greeting, a
 * command of the session (CAPABILITY, CLOSE) or the fetch or store of a
 * mailbox function (where POP3 gives PEL_ERR_POP3_ERROR); the connection is
 * closed, and the answer follows the text in pelErrorText. A refused LOGIN
 * is PEL_ERR_AUTH_REFUSED. */
#define PEL_ERR_IMAP_REFUSED (-255)

/* -- a ready message -- */
/* "Message has UTF-8 header fields and the server offers no SMTPUTF8.":
 * pelSendEmail with PARAM_READY_MESSAGE, see there; nothing of the message
 * has been sent. */
#define PEL_ERR_NEEDS_SMTPUTF8 (-256)

/* -- files of their owner's alone -- */
/* "File exists and is not replaced.": with PARAM_PRIVATE_FILES, a file or
 * link at the message file's path, or a link at its directory; nothing was
 * sent or written and the connection stays. */
#define PEL_ERR_NOT_REPLACED (-260)

/* -- the stage of a failure -- */
/* "Server replied before the end of the message data.": input came from the
 * server before the end-of-data line had all been sent, so no reply to it can
 * have been read; the message is not taken and the connection is closed. */
#define PEL_ERR_REPLY_BEFORE_DATA_END (-265)
/* "No descriptor left for the name lookup.": the process has no descriptors
 * to spare for a lookup beside the driver; the connect fails instead of
 * looking the name up inside the step. */
#define PEL_ERR_LOOKUP_DESCRIPTORS (-266)

/* -- a copy of the sent message -- */
/* "Cannot create the copy of the sent message.": pelSendEmail: the file
 * STRPARAM_SENT_COPY names cannot be made; nothing has been sent and the
 * connection stays open. */
#define PEL_ERR_SENT_COPY (-270)

/* -- inline images -- */
/* "Inline image entry is not PATH|CID.": pelSendEmail: an entry of
 * STRPARAM_INLINE_IMAGES has no '|', an empty path, or a Content-ID that is
 * empty, longer than 250 characters, or holds a blank, a control character,
 * '<', '>' or an 8-bit byte; nothing has been sent. */
#define PEL_ERR_INLINE_ENTRY (-271)
/* "Inline images need an HTML file in modern mail mode.": pelSendEmail:
 * STRPARAM_INLINE_IMAGES is set without STRPARAM_HTML_FILE, or in the
 * designed mode; nothing has been sent. */
#define PEL_ERR_INLINE_WITHOUT_HTML (-272)

/* -- DKIM signatures -- */
/* "Cannot read the DKIM key.": STRPARAM_DKIM_KEY names no readable file, or
 * its text holds no unencrypted private key. */
#define PEL_ERR_DKIM_KEY_UNREADABLE (-273)
/* "DKIM key is neither RSA of 1024 to 4096 bits nor Ed25519.": such as an EC
 * P-256 key. */
#define PEL_ERR_DKIM_KEY_TYPE (-274)
/* "DKIM domain, selector or identity is missing or not valid.": a text of
 * other characters, a key set before its selector, or pelSendEmail with
 * keys set but no domain, or an identity outside the domain; nothing has
 * been sent. */
#define PEL_ERR_DKIM_SETTING (-275)
/* "Cannot write the temporary file of the message to sign.": pelSendEmail,
 * before anything is sent when the file cannot be made. */
#define PEL_ERR_DKIM_SPOOL (-276)
/* "At most three DKIM signatures.": STRPARAM_DKIM_KEY. */
#define PEL_ERR_DKIM_TOO_MANY (-277)
/* "This build cannot sign with that DKIM key.": a build without TLS. */
#define PEL_ERR_DKIM_UNAVAILABLE (-278)
/* "DKIM signing failed.": the key did not sign; nothing has been sent. */
#define PEL_ERR_DKIM_SIGN (-279)

/* -- the fetched message described -- */
/* "Buffer too small for the text.": a debug code of the fetched message's
 * description with a buffer that cannot take the whole text and its
 * terminator. */
#define PEL_ERR_TEXT_BUFFER_SMALL (-283)

/* -- the system's socket errors, by their Windows Sockets numbers, negated -- */
/* "Interrupted system call." */
#define PEL_ERR_WSAEINTR (-10004)
/* "Bad file number." */
#define PEL_ERR_WSAEBADF (-10009)
/* "Access denied." */
#define PEL_ERR_WSAEACCES (-10013)
/* "Bad address." */
#define PEL_ERR_WSAEFAULT (-10014)
/* "Invalid argument." */
#define PEL_ERR_WSAEINVAL (-10022)
/* "Too many open files." */
#define PEL_ERR_WSAEMFILE (-10024)
/* "Would block socket in non-blocking mode." */
#define PEL_ERR_WSAEWOULDBLOCK (-10035)
/* "Blocking call already in progress." */
#define PEL_ERR_WSAEINPROGRESS (-10036)
/* "Operation already completed." */
#define PEL_ERR_WSAEALREADY (-10037)
/* "Not a valid socket" */
#define PEL_ERR_WSAENOTSOCK (-10038)
/* "Destination address required." */
#define PEL_ERR_WSAEDESTADDRREQ (-10039)
/* "Message too big for buffer." */
#define PEL_ERR_WSAEMSGSIZE (-10040)
/* "Protocol mismatch." */
#define PEL_ERR_WSAEPROTOTYPE (-10041)
/* "Protocol option invalid." */
#define PEL_ERR_WSAENOPROTOOPT (-10042)
/* "Protocol not supported." */
#define PEL_ERR_WSAEPROTONOSUPPORT (-10043)
/* "Socket type not supported." */
#define PEL_ERR_WSAESOCKTNOSUPPORT (-10044)
/* "Socket operation not supported." */
#define PEL_ERR_WSAEOPNOTSUPP (-10045)
/* "Socket address family not supported." */
#define PEL_ERR_WSAEAFNOSUPPORT (-10047)
/* "Socket address already in use." */
#define PEL_ERR_WSAEADDRINUSE (-10048)
/* "Socket address not available." */
#define PEL_ERR_WSAEADDRNOTAVAIL (-10049)
/* "Network error." */
#define PEL_ERR_WSAENETDOWN (-10050)
/* "Cannot reach network." */
#define PEL_ERR_WSAENETUNREACH (-10051)
/* "Connection dropped." */
#define PEL_ERR_WSAENETRESET (-10052)
/* "Connection timed-out or aborted." */
#define PEL_ERR_WSAECONNABORTED (-10053)
/* "Connection reset by remote host." */
#define PEL_ERR_WSAECONNRESET (-10054)
/* "Out of buffer space." */
#define PEL_ERR_WSAENOBUFS (-10055)
/* "Socket already connected." */
#define PEL_ERR_WSAEISCONN (-10056)
/* "Socket not connected." */
#define PEL_ERR_WSAENOTCONN (-10057)
/* "Socket functionality shut down." */
#define PEL_ERR_WSAESHUTDOWN (-10058)
/* "Timed-out attempting to connect." */
#define PEL_ERR_WSAETIMEDOUT (-10060)
/* "Connection refused by remote host." */
#define PEL_ERR_WSAECONNREFUSED (-10061)
/* "Host is down" */
#define PEL_ERR_WSAEHOSTDOWN (-10064)
/* "No route to host" */
#define PEL_ERR_WSAEHOSTUNREACH (-10065)
/* "Network not yet ready." */
#define PEL_ERR_WSASYSNOTREADY (-10091)
/* "WINSOCK doesn't support requested version." */
#define PEL_ERR_WSAVERNOTSUPPORTED (-10092)
/* "Sockets not initialized. Call WSAStartup." */
#define PEL_ERR_WSANOTINITIALISED (-10093)
/* "Host does not exist." */
#define PEL_ERR_WSAHOST_NOT_FOUND (-11001)
/* "Host not found. Try again." */
#define PEL_ERR_WSATRY_AGAIN (-11002)
/* "Non-recoverable error has occurred." */
#define PEL_ERR_WSANO_RECOVERY (-11003)
/* "No data is available." */
#define PEL_ERR_WSANO_DATA (-11004)
/* END ERROR codes */

/* ---- Extensions ----------------------------------------------------------
 * Codes added to the original set are listed above with the others, by
 * number, each under the feature it belongs to; the sections below say
 * what a feature does as a whole. A number is never reused: integer and
 * string parameters, statistics and debug codes take 100 and above, error
 * codes -200 and below. */

/* ---- Extensions: waiting for many channels --------------------------------
 * A loop that drives channels itself (PARAM_DRIVE_IN_CALL 0) can sleep in
 * its own poll, select or epoll instead of calling pelDriver over and over:
 * for each channel with work, wait for STAT_WAIT_EVENT on the descriptor of
 * STAT_WAIT_SOCKET, with the smallest STAT_WAIT_DUE_MS of all channels as
 * the time-out; then call pelDriver on the channels again. The answers hold
 * until the next pelDriver call or operation on the channel. */

/* ---- Extensions: the profile ---------------------------------------------
 * One switch for today's behaviour. PEL_PROFILE_DESIGNED (the default)
 * leaves every channel as designed. PEL_PROFILE_CURRENT makes every
 * channel behave as a new caller expects:
 * - modern mail mode (PARAM_MODERN_MAIL) for sending and fetching, with
 *   long paths and names (PARAM_LONG_PATHS);
 * - fast mode (PARAM_FAST_MODE);
 * - the strict reply rule at every stage (PARAM_STRICT_REPLIES): a greeting
 *   or reply that refuses, or a connection closed in place of a reply,
 *   fails the operation at once;
 * - no step waits inside itself (see "Steps and waiting" below), also when
 *   the library drives the channel itself;
 * - with PARAM_DRIVE_IN_CALL 0, pelGetEmailUID and pelGetEmailLines keep
 *   their result in the channel (read it with DEBUG_RETRIEVAL_BUFFER once
 *   pelDriver has returned PEL_DRIVER_DONE) and never write the caller's
 *   buffer after they return;
 * - SMTP and POP3 channels use STARTTLS or STLS when the server offers it
 *   (PARAM_SECURITY PEL_SECURITY_WHEN_OFFERED), and no login, POP3's
 *   "USER"/"PASS" included, goes over an unencrypted connection unless
 *   PARAM_ALLOW_PLAIN_LOGIN allows it (see "logins as providers take them"
 *   below); an SMTP channel without a login takes STARTTLS also with a
 *   certificate that fails its checks (PARAM_OPPORTUNISTIC_TLS).
 * Each setting stays individually settable after it: a value the
 * application gives a channel with pelIntegerParam wins over the profile,
 * whichever of the two is set first, until the next pelAttach. A change of
 * the profile reaches every channel at once. */

/* ---- Steps and waiting -----------------------------------------------------
 * A channel the library drives itself (PARAM_DRIVE_IN_CALL 1, the default)
 * keeps the designed waits inside its steps: for the rest of a reply line,
 * for the lines of an answer, for room to send. When the application drives
 * the channel (PARAM_DRIVE_IN_CALL 0), in fast mode and with the current
 * profile, no step ever waits: a pelDriver call does what the connection
 * allows now and returns; what it waits for becomes a wait between steps,
 * and the waiting hooks (STAT_WAIT_SOCKET, STAT_WAIT_EVENT, STAT_WAIT_DUE_MS)
 * give the descriptor, the event and the time until its limit. Every time
 * limit keeps its length and result, measured from the start of its wait
 * (four times PARAM_SMTP_DATA_LIMIT_MS or PARAM_POP3_DATA_LIMIT_MS for the
 * rest of a line begun). A stalled server holds only its own channel.
 *
 * In every mode, a reply line that a time limit ends before its line end
 * is PEL_ERR_TIMED_OUT, never read as a reply, and an SMTP reply line that
 * does not begin with a code of three digits is PEL_ERR_SMTP_ERROR. */

/* ---- Extensions: connecting ----------------------------------------------
 * How a connect finds its server. The name is looked up beside the driver,
 * on a thread of the library's own, so that a slow name server holds up no
 * other channel: while the lookup runs, pelDriver returns PEL_DRIVER_IDLE
 * and the waiting hooks give a descriptor that turns readable when it ends
 * (STAT_WAIT_SOCKET, STAT_WAIT_EVENT 1, STAT_WAIT_DUE_MS until the connect
 * limit). PARAM_CONNECT_LIMIT_MS covers the lookup and the connect.
 * pelAbort, pelClose and pelRelease never wait for a lookup: one still
 * running is given up, its answer dropped when it comes. With
 * PARAM_BLOCKING_CONNECT the lookup runs inside the step, as the connect
 * then blocks too.
 *
 * Every address of the name is tried, IPv6 and IPv4: first the first IPv4
 * address, as designed, then the others in the system's order, the next
 * when a connect fails or its share of the connect limit has passed (the
 * time left divided among the addresses left). A server name may be a
 * dotted quad or an IPv6 literal ("::1" or "[::1]"); any other text is a
 * name and is looked up ("127.0.0.1.example.test" included). */

/* ---- Extensions: TLS and login ----------------------------------------
 * Encryption and authentication for today's providers. With none of these
 * set, a channel behaves exactly as without them. A channel that uses any of
 * them (any of its codes given to pelIntegerParam or pelStringParam)
 * writes every credential to its log as "********": the AUTH lines and the
 * "PASS" line. The secrets are overwritten in memory by pelClose and
 * pelRelease. */

/* Its integer and string parameters are per channel; each string parameter
 * returns the characters stored, or a negative code. Each of its error codes
 * ends the connect operation through the error exit (the connection is
 * closed); nothing of the login has been sent for -202 to -206 and -209 to
 * -211. */

/* ---- Extensions: logins as providers take them, and the TLS policy ------
 * What the TLS and login parameters above do, as today's providers expect:
 *
 * - An initial response goes on the AUTH line only when the whole command
 *   line, CR LF included, fits the protocol's limit: 255 octets for POP3,
 *   512 for SMTP. A longer one (an OAuth token, as a rule) is sent after
 *   the server's first challenge: "AUTH XOAUTH2", the server's "+" (POP3) or
 *   "334" (SMTP), then the response on a line of its own.
 * - OAUTHBEARER (RFC 7628) beside XOAUTH2, for SMTP and POP3. A token
 *   login's error challenge (base64 JSON) is answered as the mechanism asks
 *   (XOAUTH2 an empty line, OAUTHBEARER the byte 0x01, "AQ==") and kept
 *   decoded (DEBUG_AUTH_ERROR); the server then ends the login.
 * - A refused token login gives PEL_ERR_OAUTH_TOKEN_REFUSED, so that the
 *   application fetches a new token and connects again, when the server
 *   says the token expired or is invalid: its error challenge's "status" is
 *   "401" or "invalid_token"; or, when no error challenge gave a status, its
 *   refusal is SMTP's 535 with the enhanced code 5.7.3 or 5.7.8, or POP3's
 *   "-ERR [AUTH]" or "-ERR Authentication failure". Any other refusal (a
 *   status such as "400" or "403", a password refused) is
 *   PEL_ERR_AUTH_REFUSED.
 * - No credential in the clear: a SASL login (SMTP AUTH, POP3 AUTH, with a
 *   password or a token), a login on a channel that asks for TLS
 *   (PARAM_SECURITY 1 to 3, of which only 3 can reach its login
 *   unencrypted) and every login under PEL_PROFILE_CURRENT (POP3's
 *   "USER"/"PASS" too) goes out on an encrypted connection only: on a plain
 *   one it fails with PEL_ERR_PLAIN_LOGIN_REFUSED before any of it is sent,
 *   unless PARAM_ALLOW_PLAIN_LOGIN allows it (the log notes each such
 *   login). A POP3 channel with PARAM_SECURITY 0 under the designed profile
 *   logs in with "USER"/"PASS" as ever.
 * - POP3 channels with PARAM_SECURITY 1 to 3 or a SASL login (a token, or
 *   PARAM_AUTH_MECHANISM) ask "CAPA" after the greeting, and again inside
 *   TLS after STLS: its "STLS" tells whether STLS is offered (with
 *   PARAM_SECURITY 1 and no STLS announced, the connect fails with
 *   PEL_ERR_STARTTLS_NOT_OFFERED without sending "STLS"), its "SASL" line
 *   which mechanisms are. A server that answers "-ERR" announces nothing: 1
 *   then sends "STLS" and judges its answer, 3 stays plain.
 * - TLS: TLS 1.2 or later unless PARAM_TLS_MIN_VERSION lowers it (noted in
 *   the log at each handshake); a certificate name with a partial wildcard
 *   ("f*.example.test") matches no server name, a whole "*" left-most label
 *   matches one label; a host name is sent as SNI also with the checks off;
 *   STRPARAM_TLS_PIN_SHA256 accepts a server certificate by its SHA-256
 *   fingerprint. The same on every system. */

/* -213, -214, -215 and -217 end the connect through the error exit (the
 * connection is closed); nothing of the login has been sent for -214, -215
 * and -217. */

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
 *   Names are then made safe as in the default mode (see "Extensions: safe
 *   names" below; "name(2)" rather than replacing a file), and cut as whole
 *   characters, keeping a short extension, to fit the 128-character
 *   attachment path (with long paths, the file system's 255 bytes: see
 *   "Extensions: long paths and names").
 * - pelDebug 29 and pelStatistics 22 report the saved files as in the
 *   default mode. PARAM_NUMBER_SAVED_NAMES applies too. pelStatistics 10
 *   counts every byte received for the message (all of it is in the
 *   message file), 11 the decoded bytes written to attachment files. */

/* ---- Extensions: safe names ----------------------------------------------
 * The names a fetched message gives its attachments come from its sender.
 * In every mode, pelGetEmailFile makes each one a plain file name that
 * opens as the same file on POSIX and on Windows and shows what it is:
 * - it is cut after its last '/', '\' or ':' (no directories);
 * - control characters are removed: C0 (below 0x20) and DEL, and the C1
 *   controls U+0080-U+009F (in a name that is not UTF-8, the bytes
 *   0x80-0x9F, read as ISO-8859-1);
 * - invisible format characters are removed: the bidirectional controls
 *   U+202A-U+202E and U+2066-U+2069 (U+202E shows "invoice\u202Efdp.exe"
 *   as "invoiceexe.pdf"), U+200B-U+200F, U+00AD, U+061C, U+180E,
 *   U+2028-U+2029, U+2060-U+206F, U+FEFF, U+FFF9-U+FFFB and the tag
 *   characters U+E0000-U+E007F;
 * - the characters Windows refuses in a name, < > " | ? *, become '_';
 * - dots and blanks at its end are removed (Windows drops them);
 * - a name left empty or made of dots only becomes "noname";
 * - a Windows device name (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, COM and
 *   LPT with a superscript 1, 2 or 3, CONIN$, CONOUT$), in any case and with
 *   any extension ("nul.txt", "Com1.tar.gz"), gets a '_' before it.
 * The message file's name and the directories are the application's and
 * are used as given. */

/* ---- Extensions: opportunistic encryption --------------------------------
 * RFC 7435's opportunistic security, as mail servers' own clients practise
 * it: an SMTP channel that sends nothing secret (no STRPARAM_AUTH_USER) with
 * PARAM_SECURITY PEL_SECURITY_WHEN_OFFERED takes the STARTTLS offered also
 * when the server's certificate fails its checks (not trusted, for another
 * name, out of date): the connection the same server would have taken in
 * the clear is encrypted. The log notes it ("TLS: certificate not trusted
 * (...); encrypted all the same, nothing secret is sent"), DEBUG_TLS_FAILURE
 * holds the checks' reason and STAT_TLS_UNVERIFIED is 1. A login,
 * PARAM_SECURITY 1 or 2, a pinned certificate, and POP3 and IMAP channels
 * (which always log in) still need a certificate that passes. */

/* ---- Extensions: TLS session resumption ---------------------------------- */
/* A TLS session is kept, process-wide, once its handshake is complete and
 * the server's certificate passed every check the channel asks for, and is
 * offered on the next connection from any channel to the same server name
 * and port with the same certificate checks (on or off, STRPARAM_CA_FILE and
 * its content, PARAM_CA_FILE_ONLY, STRPARAM_TLS_PIN_SHA256) and the same
 * PARAM_TLS_MIN_VERSION; a session of a certificate taken unverified
 * (PARAM_OPPORTUNISTIC_TLS) is never kept. TLS 1.2 session ids and tickets
 * are offered until they expire, a TLS 1.3 ticket once (up to 128 tickets a
 * server are kept, so that channels connecting at the same time each find
 * one). At most 64 servers' sessions are kept; pelRelease drops them all. The trusted roots are
 * read once per process for each distinct setting and shared by every channel; on POSIX systems
 * with a hashed certificate directory an issuer is read from it when a chain needs it. */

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
 *   shorter); addresses themselves are sent as given in the header (the
 *   envelope's, see the SMTP service extensions below);
 * - attachment names that are not plain ASCII (or too long for a line) go
 *   out as RFC 2231 filename*= parameters, in sections when long, with a
 *   plain ASCII stand-in as the Content-Type name= parameter; names are cut
 *   to 255 bytes on a character boundary;
 * - a Message-ID header follows the Date;
 * - header lines are folded to 78 characters wherever a break is possible;
 *   an address item whose encoded form is too long for one send step is
 *   refused with PEL_ERR_HEADER_ITEM_TOO_LONG before anything is sent.
 * The server needs no SMTPUTF8 or 8BITMIME: every line the library composes
 * is ASCII (the addresses and extra header lines are the application's).
 * The channel greets with "EHLO" (see the SMTP service extensions). */

/* ---- Extensions: SMTP service extensions ----
 * A channel that greets with "EHLO" uses what the server announces in its
 * reply: a channel with TLS or a login (PARAM_SECURITY, STRPARAM_AUTH_USER),
 * and a channel in modern mail mode, which greets with "EHLO" and greets
 * again with "HELO" when the server refuses "EHLO" with a 5xx reply (then it
 * uses no extension). A channel with neither greets with "HELO" as designed
 * and nothing here applies to it.
 * - SIZE (RFC 1870): before "MAIL FROM" the message is composed once without
 *   being sent, to count its bytes exactly as they will go out (the header,
 *   the text and the encoded attachments, line ends included, doubled
 *   periods and the final "." not counted), and declared as SIZE=n. A
 *   message larger than the server's limit is refused with
 *   PEL_ERR_MESSAGE_TOO_LARGE before anything of it is sent. The counting
 *   reads the message file and the attachments once more, a part per step.
 * - PIPELINING (RFC 2920): "MAIL FROM", the "RCPT TO" lines and "DATA" go
 *   out in one write (up to 16 KB of commands a write; more recipients take
 *   more writes) and the replies are read in order. A refusal ends the
 *   message exactly as without pipelining: the same error, reply line and
 *   DEBUG_LAST_RECIPIENT. The log shows every line sent and every reply.
 * - ENHANCEDSTATUSCODES (RFC 2034, 3463): DEBUG_ENHANCED_CODE.
 * - SMTPUTF8 (RFC 6531), in modern mail mode: an envelope address with
 *   bytes outside ASCII is sent as it is, with SMTPUTF8 on "MAIL FROM", when
 *   the server offers it. Otherwise a domain outside ASCII is sent as its
 *   IDNA A-label ("xn--...", RFC 5890, 3492) and an address whose local part
 *   is outside ASCII is refused with PEL_ERR_UTF8_ADDRESS before anything is
 *   sent. Header lines keep the addresses as given.
 * - DSN (RFC 3461): STRPARAM_DSN_NOTIFY, STRPARAM_DSN_RET and
 *   STRPARAM_DSN_ENVID, sent only when the server offers DSN.
 * The designed results, the message file counters (statistics 10 to 15) and
 * the log of the designed "HELO" channel stay as they are. */

/* The DSN string parameters are per channel, "" (the default) for none;
 * each returns the characters stored, or PEL_ERR_DSN_VALUE with nothing
 * stored. For each error code of the SMTP service extensions nothing of
 * the message has been sent and the connection stays open. */

/* ---- Extensions: DKIM signatures ---- */

/* Every message pelSendEmail sends on a channel with a signing key carries
 * a DKIM signature (RFC 6376) of the domain STRPARAM_DKIM_DOMAIN by the key
 * published under STRPARAM_DKIM_SELECTOR: rsa-sha256 for an RSA key of
 * 1,024 to 4,096 bits, ed25519-sha256 (RFC 8463) for an Ed25519 key (on
 * Windows too: CNG's SHA-512 under the library's own Ed25519 arithmetic).
 * Signed are From (listed once more than it occurs, so that a From added
 * later breaks the signature) and To, Cc, Subject, Date, Message-ID,
 * MIME-Version, Content-Type, In-Reply-To, References and Reply-To where
 * present; a ready message (PARAM_READY_MESSAGE) is signed over its own
 * header fields. The message is composed once into the body hash and a
 * temporary file of its owner's alone in the temporary directory (TMPDIR),
 * so each attachment is read once and no message is held in memory, then
 * sent from that file with the signature fields on top; SIZE declares the
 * signed size. STRPARAM_SENT_COPY gets the signed message. */

/* ---- Extensions: IMAP ------------------------------------------------------
 * A channel reads mail over IMAP (RFC 3501, with IMAP4rev2 servers too) when
 * PARAM_IMAP is set before pelPop3Connect: the mailbox functions then speak
 * IMAP, with the results and errors they have over POP3, so that an
 * application written for POP3 reads an IMAP mailbox by setting that one
 * parameter:
 * - pelPop3Connect connects (PARAM_SECURITY 1: STARTTLS, 2: TLS from the
 *   first byte, on PARAM_IMAP_SERVER_PORT), logs in and selects the folder
 *   STRPARAM_IMAP_FOLDER ("INBOX"). The login is "LOGIN" with the password,
 *   as POP3's "USER"/"PASS" (a refusal is PEL_ERR_AUTH_REFUSED); with an OAuth
 *   token or PARAM_AUTH_MECHANISM set, or when the server disables LOGIN, it
 *   is AUTHENTICATE (PLAIN, LOGIN, XOAUTH2; the initial response on the
 *   command's line when the server announces SASL-IR), refused with
 *   PEL_ERR_AUTH_REFUSED. With PARAM_SECURITY 1 no credential goes out
 *   before the connection is encrypted. A server that announces
 *   UTF8=ACCEPT is asked for it (ENABLE). A folder the server does not
 *   have is PEL_ERR_IMAP_NO_FOLDER; a refused greeting PEL_ERR_IMAP_REFUSED.
 * - pelGetEmailCount asks "NOOP" and gives the server's count of messages
 *   in the folder (those marked deleted included, so that every message
 *   keeps its number until the channel closes); 0 when refused.
 * - pelGetEmailSize gives RFC822.SIZE (line ends counted as CR LF).
 * - pelGetEmailUID gives the answer line POP3's "UIDL" gives, the
 *   identifier being the folder's UIDVALIDITY, a dot and the message's UID:
 *   "+OK 3 1700000000.17" CR LF for one message; "+OK" CR LF and one line
 *   "n 1700000000.17" CR LF a message for the listing; "-ERR no such
 *   message" CR LF for a message the server does not have.
 * - pelGetEmailLines places "+OK" CR LF, the header and the first lines of
 *   the message, as POP3's "TOP" places them; only as much of the message
 *   as the buffer holds is fetched.
 * - pelGetEmailFile fetches the message with BODY.PEEK[], so that it is not
 *   marked read (PARAM_IMAP_MARK_SEEN marks it), into the message file with
 *   its attachments saved by the same readers: in modern mail mode the file
 *   is the message exactly as the server stores it. The message's text is
 *   streamed from the server to the file, never held in memory. A message
 *   the server does not have is PEL_ERR_NO_SUCH_MESSAGE, a refusal
 *   PEL_ERR_IMAP_REFUSED (so for pelGetEmailLines); a connection that ends,
 *   or a time limit that passes, before the message and the server's
 *   answer are whole fails the retrieval as over POP3.
 * - pelDeleteEmail marks the message \Deleted; the messages marked are
 *   expunged when pelClose ends the session ("CLOSE", then "LOGOUT"), as
 *   POP3 deletes at "QUIT", or when another folder is selected. A refusal is
 *   PEL_ERR_IMAP_REFUSED (also of the "CLOSE" of pelClose), a message number
 *   the server does not have PEL_ERR_NO_SUCH_MESSAGE.
 * Every response is read within the time limits of PARAM_REPLY_LIMIT_MS
 * (from the last byte received), and checked: a response that is not IMAP
 * is PEL_ERR_IMAP_RESPONSE, a token longer than 2047 bytes
 * PEL_ERR_RESPONSE_OVERFLOW; an untagged response that cannot be read and
 * carries no literal is logged and passed over to its line's end, the
 * command's tagged response deciding; literals of any size are streamed. The
 * functions below are IMAP's own; on a channel that does not speak IMAP
 * they give PEL_ERR_IMAP_ONLY. Folder names are UTF-8 for the application;
 * the server gets them in modified UTF-7 (RFC 3501 section 5.1.3), or in
 * UTF-8 when it took UTF8=ACCEPT or speaks IMAP4rev2 alone. With
 * PARAM_DRIVE_IN_CALL 0 the functions below return 0 and
 * STAT_IMAP_RESULT gives their result once pelDriver has returned
 * PEL_DRIVER_DONE. */

/* IMAP's integer parameters are per channel. */

/* ---- Extensions: the stage of a failure ------------------------------------
 * Which wait or exchange the channel's last failed step belonged to, so that
 * an application can say what did not come (a time limit passed while
 * connecting, or before the greeting). It stays until the next operation
 * starts on the channel. */

/* ---- Library ---------------------------------------------------------------- */

/* Makes `channels` channels (0 to 128), numbered from 0, and starts the
 * system's socket library. Returns 1. PEL_ERR_ALREADY_ATTACHED without a
 * pelRelease since the last attach, PEL_ERR_BAD_CHANNEL for a count outside
 * 0-128, PEL_ERR_NO_MEMORY, or the socket library's start-up code (negated,
 * PEL_ERR_WSA*). A count of 0 returns 1 and leaves the library unattached. */
PEL32_EXPORT int32_t PELAPI pelAttach(int32_t channels);
/* Frees every channel and closes their logs; connections are not ended (use
 * pelClose or pelAbort first). Process-wide parameters keep their values.
 * Returns 1, also when nothing is attached. */
PEL32_EXPORT int32_t PELAPI pelRelease(void);

/* ---- Driving and ending a connection ---------------------------------------- */

/* Performs at most one short step of the channel's work and returns at once:
 * PEL_DRIVER_DONE, PEL_DRIVER_IDLE, another positive value (call again), or
 * the error code of the failed step. */
PEL32_EXPORT int32_t PELAPI pelDriver(int32_t chan);
/* Ends the connection with "QUIT", closes the socket and any file a failed
 * retrieval left open, and frees the channel's copied texts. Returns 0 when
 * the server took the QUIT (0 at once with PARAM_DRIVE_IN_CALL 0), or the
 * step's error: PEL_ERR_SOCKET_WRITE on a channel without a connection. */
PEL32_EXPORT int32_t PELAPI pelClose(int32_t chan);
/* Drops the connection at once, without "QUIT", and makes the channel idle.
 * Returns 1. */
PEL32_EXPORT int32_t PELAPI pelAbort(int32_t chan);

/* ---- Parameters, errors and queries ----------------------------------------- */

/* Sets integer parameter `code` (PARAM_*) to `value`. Returns 1 for a known
 * code, -1 otherwise. */
PEL32_EXPORT int32_t PELAPI pelIntegerParam(int32_t chan, int32_t code, int32_t value);
/* Sets string parameter `code` (STRPARAM_*) to `text`, or performs its
 * action; the result depends on the code (see STRPARAM_*), -1 for an unknown
 * code. PEL_ERR_NULL_POINTER when text is NULL. */
PEL32_EXPORT int32_t PELAPI pelStringParam(int32_t chan, int32_t code, const char* text);
/* Places the text of error `code` in buffer (at most size - 1 characters and
 * a zero byte; size at least 1) and returns the characters placed; 0 and an
 * empty text for a code without a text. The channel supplies the server's
 * reply added to PEL_ERR_CONNECT, PEL_ERR_SMTP_ERROR and PEL_ERR_POP3_ERROR. */
PEL32_EXPORT int32_t PELAPI pelErrorText(int32_t chan, int32_t code, char* buffer, int32_t size);
/* Returns the number `code` (STAT_*) of the channel; -1 for an unknown code. */
PEL32_EXPORT int32_t PELAPI pelStatistics(int32_t chan, int32_t code);
/* Copies the text `code` (DEBUG_*) of the channel into buffer; the result
 * depends on the code (see DEBUG_*). */
PEL32_EXPORT int32_t PELAPI pelDebug(int32_t chan, int32_t code, char* buffer, int32_t size);

/* ---- SMTP --------------------------------------------------------------------- */

/* Connects the channel to SMTP server `server` (a name or IPv4 address; the
 * port is PARAM_SMTP_SERVER_PORT), waits for the greeting and says "HELO".
 * `from` is the sender ("Name <a@b.example>"; the angle brackets are
 * required), `replyTo` the Reply-To address or NULL. Returns 0 once the
 * server answered HELO. PEL_ERR_NO_SERVER, PEL_ERR_FROM_NULL,
 * PEL_ERR_BAD_SERVER_NAME, PEL_ERR_EMPTY_ADDRESS, PEL_ERR_MISSING_LESS,
 * PEL_ERR_MISSING_GREATER; while connecting PEL_ERR_SERVER_NOT_FOUND,
 * PEL_ERR_CONNECT, PEL_ERR_TIMED_OUT, PEL_ERR_SMTP_ERROR (a refusal). */
PEL32_EXPORT int32_t PELAPI pelSmtpConnect(int32_t chan, const char* server, const char* from,
                                           const char* replyTo);
/* Sends one message on a connected SMTP channel. to, cc and bcc are lists of
 * addresses separated by PARAM_RECIPIENT_SEPARATOR, each "<a@b>" or
 * "Name <a@b>"; bcc addresses go in the envelope only. `message` is the text
 * (CR LF or LF line ends), or "@path" to send the file at path. `attachments`
 * is a list of files separated by PARAM_LIST_SEPARATOR, each "path" or
 * "path|name". NULL or empty texts are absent. Returns 0 once the server
 * accepted the message. PEL_ERR_SMTP_ONLY, PEL_ERR_NOT_CONNECTED,
 * PEL_ERR_NO_RECIPIENT, PEL_ERR_EMPTY_ADDRESS, PEL_ERR_MISSING_LESS,
 * PEL_ERR_MISSING_GREATER, PEL_ERR_HEADER_ITEM_TOO_LONG, PEL_ERR_NO_MEMORY;
 * while sending PEL_ERR_SMTP_ERROR (a refused sender, recipient or message),
 * PEL_ERR_CANNOT_OPEN_FILE (the text file or an attachment),
 * PEL_ERR_SOCKET_WRITE, PEL_ERR_SOCKET_CLOSED, PEL_ERR_TIMED_OUT. */
PEL32_EXPORT int32_t PELAPI pelSendEmail(int32_t chan, const char* to, const char* cc,
                                         const char* bcc, const char* subject, const char* message,
                                         const char* attachments);
/* Asks the SMTP server to confirm each address of the list ("VRFY"). Returns
 * 1 when the last address was confirmed (code 250), else 0 (also
 * STAT_VERIFY_RESULT). PEL_ERR_SMTP_ONLY, PEL_ERR_NO_RECIPIENT,
 * PEL_ERR_EMPTY_ADDRESS, PEL_ERR_NO_MEMORY, socket errors. */
PEL32_EXPORT int32_t PELAPI pelVerifyUser(int32_t chan, const char* addresses);
/* Tests the form of the first address of a list: "<local@domain>" with
 * letters, digits and _ - / . $ & ' between the brackets and exactly one
 * '@'. Needs no channel and no pelAttach. Returns 1 when acceptable, else
 * PEL_ERR_NULL_POINTER (NULL or "<>"), PEL_ERR_EMPTY_ADDRESS,
 * PEL_ERR_MISSING_LESS, PEL_ERR_MISSING_GREATER, PEL_ERR_TOO_MANY_AT,
 * PEL_ERR_BAD_ADDRESS_CHAR or PEL_ERR_MISSING_AT. */
PEL32_EXPORT int32_t PELAPI pelVerifyFormat(const char* address);

/* ---- POP3 --------------------------------------------------------------------- */

/* Connects the channel to POP3 server `server` (port PARAM_POP3_SERVER_PORT)
 * and logs in with "USER" and "PASS". Returns 0 once logged in.
 * PEL_ERR_NO_SERVER, PEL_ERR_NO_USER, PEL_ERR_NO_PASSWORD,
 * PEL_ERR_BAD_ADDRESS_CHAR (a CR or LF in the user or password: nothing is
 * sent), PEL_ERR_BAD_SERVER_NAME; while connecting PEL_ERR_SERVER_NOT_FOUND,
 * PEL_ERR_CONNECT, PEL_ERR_TIMED_OUT, PEL_ERR_POP3_ERROR (login refused). */
PEL32_EXPORT int32_t PELAPI pelPop3Connect(int32_t chan, const char* server, const char* user,
                                           const char* password);
/* Returns the number of messages in the mailbox ("STAT"). With
 * PARAM_DRIVE_IN_CALL 0 it returns 0: read STAT_MAILBOX_COUNT once
 * pelDriver has returned PEL_DRIVER_DONE. PEL_ERR_POP3_ONLY,
 * PEL_ERR_POP3_ERROR, socket errors. */
PEL32_EXPORT int32_t PELAPI pelGetEmailCount(int32_t chan);
/* Returns the size in bytes of message `message` (from 1) as the server
 * states it ("LIST"); also STAT_MESSAGE_SIZE. PEL_ERR_POP3_ONLY,
 * PEL_ERR_NO_SUCH_MESSAGE, PEL_ERR_POP3_ERROR, socket errors. */
PEL32_EXPORT int32_t PELAPI pelGetEmailSize(int32_t chan, int32_t message);
/* Places the server's unique-id line of message `message` ("UIDL n"), or of
 * every message for a negative number, in buffer (size at least 128) and
 * returns its length. With PARAM_DRIVE_IN_CALL 0 it returns 0 and keeps the
 * buffer: the lines arrive in it during pelDriver, so it must live until
 * pelDriver has returned PEL_DRIVER_DONE or an error (with the current
 * profile the buffer is only emptied, and the text goes to the retrieval
 * buffer: DEBUG_RETRIEVAL_BUFFER). PEL_ERR_POP3_ONLY, PEL_ERR_BUFFER_NULL,
 * PEL_ERR_BUFFER_TOO_SMALL, PEL_ERR_POP3_ERROR, PEL_ERR_NO_MEMORY, socket
 * errors. */
PEL32_EXPORT int32_t PELAPI pelGetEmailUID(int32_t chan, int32_t message, char* buffer,
                                           int32_t size);
/* Marks message `message` for deletion ("DELE"); the server deletes it at
 * pelClose. Returns 0. PEL_ERR_POP3_ONLY, PEL_ERR_NO_SUCH_MESSAGE,
 * PEL_ERR_POP3_ERROR, socket errors. */
PEL32_EXPORT int32_t PELAPI pelDeleteEmail(int32_t chan, int32_t message);
/* Sends `text` (at most 32 characters) as one command line on an SMTP or
 * POP3 channel and reads the first reply line (DEBUG_LAST_REPLY). Returns 0.
 * PEL_ERR_NULL_POINTER, PEL_ERR_BAD_SERVER_NAME (no session on the channel),
 * PEL_ERR_SMTP_ERROR, PEL_ERR_POP3_ERROR, socket errors. */
PEL32_EXPORT int32_t PELAPI pelCommand(int32_t chan, const char* text);
/* Places the header and the first `lines` lines of message `message`
 * ("TOP"), status line included, in buffer (size at least 128), byte for
 * byte, without a terminating zero; returns the bytes placed (also
 * STAT_BUFFER_LENGTH). A NULL buffer (or "*") makes a retrieval buffer of
 * `size` bytes inside the library, read with DEBUG_RETRIEVAL_BUFFER or
 * STRPARAM_SAVE_RETRIEVAL. With PARAM_DRIVE_IN_CALL 0 it returns 0 and keeps
 * a caller's buffer, filling it during pelDriver: it must live until
 * pelDriver has returned PEL_DRIVER_DONE or an error (with the current
 * profile the lines go to the retrieval buffer instead, and the caller's
 * buffer is not written). PEL_ERR_POP3_ONLY, PEL_ERR_NO_SUCH_MESSAGE,
 * PEL_ERR_BUFFER_TOO_SMALL, PEL_ERR_NO_MEMORY, socket errors. */
PEL32_EXPORT int32_t PELAPI pelGetEmailLines(int32_t chan, int32_t message, int32_t lines,
                                             char* buffer, int32_t size);
/* Fetches message `message` into the file emailDir + fileName and saves the
 * attachments it carries into attachDir. An existing file is never replaced:
 * when an attachment's name is taken (by an earlier attachment of the same
 * message, an earlier retrieval, or the message file itself), the file is
 * saved under the first free name of the form "name(2).ext", "name(3).ext"
 * and so on ("name(2)" for a name without an extension), and that name is
 * the one reported in the message file's note, the log and
 * DEBUG_SAVED_NAMES. Control characters (bytes below 0x20, and 0x7F) are
 * removed from the names a message gives. Returns 0 once the message's
 * closing line has arrived; a message cut short (PEL_ERR_SOCKET_CLOSED, or
 * no line in time: PEL_ERR_TIMED_OUT) or a file that could not be written
 * (PEL_ERR_CANNOT_WRITE_FILE) is a failure, and only attachments written
 * whole are reported as saved. Also PEL_ERR_POP3_ONLY,
 * PEL_ERR_NO_SUCH_MESSAGE, PEL_ERR_NO_FILE_NAME, PEL_ERR_NO_EMAIL_DIR,
 * PEL_ERR_NO_ATTACH_DIR, PEL_ERR_CANNOT_CREATE_FILE. The bytes received are
 * STAT_DATA_AND_FILE_BYTES, the attachments saved STAT_ATTACHMENTS_SAVED. */
PEL32_EXPORT int32_t PELAPI pelGetEmailFile(int32_t chan, int32_t message, const char* fileName,
                                            const char* emailDir, const char* attachDir);

/* ---- IMAP (see "Extensions: IMAP") ------------------------------------------ */

/* Lists the server's folders (LIST "" "*") into buffer (size at least 128),
 * one UTF-8 name a line, each ended by CR LF, terminated; a name that does
 * not fit whole is left out. Returns the count of folders the server
 * listed. PEL_ERR_BUFFER_NULL, PEL_ERR_BUFFER_TOO_SMALL, PEL_ERR_IMAP_ERROR,
 * socket errors. */
PEL32_EXPORT int32_t PELAPI pelImapFolders(int32_t chan, char* buffer, int32_t size);
/* Selects folder `folder` (UTF-8); the mailbox functions work on it from
 * then on. Messages marked deleted in the folder left are expunged first.
 * Returns the count of messages in it. PEL_ERR_NULL_POINTER,
 * PEL_ERR_IMAP_ARGUMENT, PEL_ERR_IMAP_NO_FOLDER (no such folder: no folder
 * is selected then), PEL_ERR_IMAP_ERROR, socket errors. */
PEL32_EXPORT int32_t PELAPI pelImapSelect(int32_t chan, const char* folder);
/* Searches the selected folder ("UID SEARCH") with `criteria`, IMAP search
 * keys as RFC 3501 section 6.4.4 writes them ("UNSEEN", 'FROM "ann"
 * SINCE 1-Jan-2026'; quoted strings may hold UTF-8, at most 1000
 * characters), and places the UIDs found in buffer (size at least 128) as
 * decimal numbers separated by blanks, terminated; the UIDs that do not fit
 * are left out. Returns the count of UIDs found. PEL_ERR_NULL_POINTER,
 * PEL_ERR_PARAM_TOO_LONG, PEL_ERR_IMAP_ARGUMENT, PEL_ERR_BUFFER_NULL,
 * PEL_ERR_BUFFER_TOO_SMALL, PEL_ERR_IMAP_ERROR, socket errors. */
PEL32_EXPORT int32_t PELAPI pelImapSearch(int32_t chan, const char* criteria, char* buffer,
                                          int32_t size);
/* Sets (set non-zero) or clears (set 0) the flags `flags` ("\Seen
 * \Flagged", keywords too) of the message with UID `uid` of the selected
 * folder (UIDs above 2147483647 are given as the negative numbers of the
 * same 32 bits). \Deleted set this way is expunged when the channel closes.
 * Returns 0. PEL_ERR_NULL_POINTER, PEL_ERR_IMAP_ARGUMENT,
 * PEL_ERR_NO_SUCH_MESSAGE (UID 0), PEL_ERR_IMAP_ERROR, socket errors. */
PEL32_EXPORT int32_t PELAPI pelImapFlags(int32_t chan, int32_t uid, const char* flags, int32_t set);
/* Copies the message with UID `uid` to folder `folder`, or moves it there
 * (move non-zero): "MOVE" where the server offers it, else "COPY", the
 * message marked \Deleted and expunged (the moved message alone where the
 * server offers UIDPLUS, else every message marked deleted in the folder).
 * Returns 0. PEL_ERR_NULL_POINTER, PEL_ERR_IMAP_ARGUMENT,
 * PEL_ERR_NO_SUCH_MESSAGE (UID 0, or a server with UIDPLUS copied nothing),
 * PEL_ERR_IMAP_ERROR, socket errors. */
PEL32_EXPORT int32_t PELAPI pelImapCopy(int32_t chan, int32_t uid, const char* folder,
                                        int32_t move);
/* Appends the message in the file at `path` to folder `folder`, with the
 * flags `flags` ("\Seen", or NULL for none). The file's bare LF line ends
 * go as CR LF; its bytes are streamed as one literal, without waiting for
 * the server where it offers LITERAL+. Returns 0. PEL_ERR_NULL_POINTER,
 * PEL_ERR_IMAP_ARGUMENT, PEL_ERR_NO_FILE_NAME, PEL_ERR_CANNOT_OPEN_FILE (also
 * a file of 2 GiB or more), PEL_ERR_FILE_CHANGED, PEL_ERR_IMAP_ERROR (the
 * folder does not exist, among others), socket errors. */
PEL32_EXPORT int32_t PELAPI pelImapAppend(int32_t chan, const char* folder, const char* path,
                                          const char* flags);
/* Waits for new mail in the selected folder: "IDLE" where the server
 * offers it, else "NOOP" every PARAM_IMAP_POLL_MS. It ends when the server
 * reports messages added or expunged, or when `limitMs` has passed, and
 * returns the count of messages then. Like every operation it is driven by
 * steps and never blocks a channel the application drives: while it waits
 * the waiting hooks give the socket (STAT_WAIT_EVENT 1) and the time until
 * the limit (STAT_WAIT_DUE_MS). PEL_ERR_IMAP_ERROR, socket errors. */
PEL32_EXPORT int32_t PELAPI pelImapIdle(int32_t chan, int32_t limitMs);

/* Creates folder `folder` (UTF-8, encoded as every folder name is) with
 * "CREATE". Returns 0. PEL_ERR_NULL_POINTER, PEL_ERR_IMAP_ARGUMENT,
 * PEL_ERR_IMAP_ERROR (the folder exists already, among others), socket
 * errors. */
PEL32_EXPORT int32_t PELAPI pelImapCreate(int32_t chan, const char* folder);

/* ---- Extensions: the fetched message described ----------------------------
 * After a pelGetEmailFile (POP3 or IMAP) whose message the MIME reader read
 * whole (modern mail mode: PARAM_MODERN_MAIL, or the current profile), the
 * channel says what the message is, decoded to UTF-8 (encoded words, RFC
 * 2231 parameters; other 8-bit bytes kept when they are UTF-8, read as
 * ISO-8859-1 otherwise; NUL bytes left out): the first From, To, Cc and
 * Reply-To fields of its top header as lists of name and address (groups
 * give their members), its Subject, Date, Message-ID, In-Reply-To and
 * References, and every part that is not a multipart nor an enclosed
 * message read on (an enclosed message saved whole is one part). The
 * designed reader describes nothing: STAT_DESCRIBED is 0 and the texts are
 * empty, as after a retrieval cut short. The description stays until the
 * next pelGetEmailFile starts.
 * Every debug text of the description is copied whole into the buffer, its length the result;
 * an empty text and 0 when the message has none; an empty text and
 * PEL_ERR_TEXT_BUFFER_SMALL when the buffer cannot take it and its
 * terminator (no text is longer than 32,767 bytes). */

/* ---- Buffers and texts (no channel, no pelAttach needed) --------------------- */

/* Encodes `length` bytes of source as base64 lines of 76 characters and CR
 * LF into target, without a terminator; returns the characters written (0
 * for a length of 0 or less). target needs 78 bytes per 57 source bytes
 * started. */
PEL32_EXPORT int32_t PELAPI pelEncodeBuffer(const char* source, char* target, int32_t length);
/* Decodes `length` characters of base64 lines (CR LF between them) into
 * target and returns the bytes decoded. target needs (length / 4) * 3 + 4
 * bytes; the decoded bytes are followed by a zero byte. */
PEL32_EXPORT int32_t PELAPI pelDecodeBuffer(const char* source, char* target, int32_t length);
/* Finds `pattern` in text (every character of it but the last is compared)
 * and copies from there to the end of that line, line end included, into
 * buffer (at most size - 1 characters and a zero byte). Returns the
 * characters copied; 0 when not found, for a NULL argument, or when the line
 * does not fit. */
PEL32_EXPORT int32_t PELAPI pelExtractText(const char* text, const char* pattern, char* buffer,
                                           int32_t size);
/* Copies line `lineNumber` (from 1) of text, line end included, into buffer
 * (at most size - 1 characters and a zero byte). Returns the characters
 * copied; 0 when there is no such line, for a NULL argument, or when the line
 * does not fit. */
PEL32_EXPORT int32_t PELAPI pelExtractLine(const char* text, int32_t lineNumber, char* buffer,
                                           int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* PEL32_H */
