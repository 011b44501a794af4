// The real SMTP and POP3 servers that tests/servers/mail/start.sh runs on
// loopback for the *_realserver_test programs (ctest starts them once per run
// through the real_servers fixture).
//
//   TEST(Pop3RealServer, CountsMessages) {
//     const MailServers& servers = mailServers();
//     clearMaildir();
//     putMessage("one", "Subject: a\r\n\r\nbody\r\n");
//     ... connect to servers.pop3Port as servers.user / servers.password ...
//   }
//
// Both servers share one Maildir: a message sent to smtpPort can be fetched
// from pop3Port; capturedMessages() has the DATA of each message exactly as
// the SMTP server received it (after dot unstuffing).
//
// The POP3 server answers a failed PASS after about half a second; there is
// no penalty for later logins.
//
// mailServers() throws when the servers are not running (PEL32_SERVERS_ENV
// unset, or its file unreadable), so the test fails rather than skips. Call
// it from a test body or a fixture's SetUp, never during static
// initialisation.
#pragma once

#include <string>
#include <vector>

namespace pel::test {

struct MailServers {
  int smtpPort;
  int pop3Port;
  std::string user, password, maildir, captureDir;
  // The encrypted servers, on the same Maildir and account: SMTP with
  // STARTTLS, SMTP with implicit TLS (also with a certificate for another
  // name, an expired one, and one of an untrusted CA), POP3 with implicit
  // TLS (the plain POP3 port offers STLS). caFile is the test CA that
  // signed the good certificates; oauthToken the token the SMTP servers and
  // the POP3 server (both ports) accept for XOAUTH2.
  int starttlsPort, smtpsPort, wrongNamePort, expiredPort, unknownCaPort, pop3sPort;
  std::string caFile, oauthToken;
  // The IMAP server on the same Maildir and account (imapsPort with
  // implicit TLS, imapPort with STARTTLS); the POP3 and IMAP servers listen
  // on ::1 as well as on 127.0.0.1, and smtp6Port is the plain SMTP server
  // on ::1.
  int imapPort, imapsPort, smtp6Port;
  // A second token every server accepts, of 2,009 characters.
  std::string oauthLongToken;
};

const MailServers& mailServers();

// Removes every message from the Maildir (new/, cur/, tmp/) and every capture.
void clearMaildir();
// Places a message in the Maildir's new/, readable by the POP3 server's
// unprivileged mail user. The file name is `name` with a suffix that no other
// message ever had.
void putMessage(const std::string& name, const std::string& bytes);
// The captured DATA of the messages received over SMTP, oldest first.
std::vector<std::string> capturedMessages();

}  // namespace pel::test

namespace pel::test {

// The servers of the SMTP service extension tests, on loopback beside the
// others: extPort a server of the tests' own (tests/servers/mail/
// extension_smtp.py) that offers PIPELINING, SIZE (extSizeLimit),
// ENHANCEDSTATUSCODES and DSN but no SMTPUTF8 and records each session in
// extRecordDir; utf8Port aiosmtpd with SMTPUTF8 and SIZE utf8SizeLimit,
// whose handler records each message's envelope and header addresses in
// utf8RecordDir. Throws as mailServers() does.
struct ExtensionServers {
  int extPort;
  long extSizeLimit;
  std::string extRecordDir;
  int utf8Port;
  long utf8SizeLimit;
  std::string utf8RecordDir;
};

const ExtensionServers& extensionServers();

}  // namespace pel::test
