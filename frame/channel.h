// The channel table, the per-channel record and the shape every channel
// operation shares.
#pragma once

#include <cstdint>

#include "frame/file_buffer.h"
#include "frame/modern_fetch.h"
#include "frame/platform/platform.h"
#include "frame/platform/tls.h"

namespace pel {

constexpr int kMaxChannels = 128;
constexpr int kTextField = 130;  // fixed text fields hold at most 128 characters
constexpr int kTextMax = 128;
constexpr int kLineArea = 2050;
// The receive cache of a channel: one receive takes up to this many bytes.
constexpr int kInputArea = 16384;
// Message data is gathered for the socket until this many bytes are held;
// the area has room beyond it for the lines of one more step.
constexpr int32_t kGatherSize = 64 * 1024;
constexpr int32_t kOutputArea = kGatherSize + 2 * kLineArea;
// A CA file path holds at most 259 characters, an OAuth token 4095.
constexpr int kPathField = 260;
constexpr int kTokenField = 4096;

constexpr char kSecurityStartTls = 1;
constexpr char kSecurityImplicit = 2;
constexpr char kAuthAutomatic = 0;
constexpr char kAuthPlain = 1;
constexpr char kAuthLogin = 2;
constexpr char kAuthXoauth2 = 3;

// Library version 3.3.2 build 2, as reported by statistics 16 and 26.
constexpr int kVersion = 0x0332;
constexpr int kBuild = 2;

struct ChannelBlock {
  int32_t channel;
  char logLine[kLineArea];
  char sendLine[kLineArea];
  char replyText[kLineArea];
  char readBuffer[kLineArea];
  char mimeBoundary[kTextField];
  char altBoundary[kTextField];
  char lastReplyLine[kTextField];
  char serverName[kTextField];
  char fromAddress[kTextField];
  char replyToAddress[kTextField];
  char userName[kTextField];
  char password[kTextField];
  char emailFileName[kTextField];
  char emailDir[kTextField];
  char attachDir[kTextField];
  char attachName[kTextField];
  char emailPath[kTextField];
  char attachPath[kTextField];
  char savedNames[516];
  char commandText[34];
  char lastRecipient[36];
  char* recipientCursor;
  char* toList;
  char* ccList;
  char* bccList;
  char* subject;
  char* extraHeaders;
  char* messageText;
  char* attachList;
  char* nextAttach;
  char* cutPoint;
  uint32_t serverAddress;
  plat::Socket socket;
  uint32_t wakeTime;
  uint32_t deadline;
  int32_t stepCount;
  int32_t dataBytes;
  int32_t fileBytes;
  int32_t textBytesSent;
  int32_t encodedBytesSent;
  int32_t bodyFromMemory;
  int32_t ccPending;
  int32_t bccPending;
  int16_t port;
  int16_t smtpPort;
  int16_t popPort;
  int32_t replyCode;
  int32_t fileHandle;
  int32_t prevState;
  int32_t thisState;
  int32_t nextState;
  int32_t resumeState;
  int32_t socketError;
  int32_t logFile;
  int32_t mailboxCount;
  char protocol;
  int32_t messageNumber;
  int32_t messageSize;
  int32_t topLines;
  int32_t saveFile;
  char* userBuffer;
  int32_t userBufferSize;
  int32_t userBufferLength;
  int32_t analyserState;
  int32_t boundaryLength;
  int32_t partEncoding;
  int32_t altBoundaryLength;
  int32_t verifyResult;
  int32_t attachmentsSaved;
  int32_t attachNumber;
  char* recipient;
  char waitSocket;
  char nestedHeader;
  int32_t autoDrive;
  int32_t numberAttachNames;
  int32_t bodyType;
  // Result of the last name lookup: the first address, network byte order.
  uint32_t hostEntry;
  char lastReceivedChar;
  char pendingChar;
  char headerEnded;
  char imageTypes;
  int32_t readPos;
  int32_t readLimit;
  int32_t readEof;
  int32_t saveUnnamedParts;
  int32_t nonBlocking;
  uint32_t ioctlArg;
  // The list item that starts the next line of a folded To or CC header;
  // null while no header is being folded.
  const char* foldCursor;
  // The Message-ID of the last message composed in modern mail mode, with
  // its angle brackets; empty before the first (debug code 115).
  char messageId[kTextField];
  // Mend: retrieval state that keeps received content whole. The designed
  // record had none of these; the fields that follow are this library's own.
  // Whether the next piece received for a retrieval begins a line: only such
  // a piece can be the closing line of the answer or carry a doubled period.
  char atLineStart;
  // The line end of the last line written to a text attachment, held back
  // until the next body line shows it is content: the line end before a
  // boundary line belongs to the boundary.
  char heldLineEnd[3];
  // The characters of a base64 body line after the last whole group of four
  // in a piece that does not end the line (and a CR the piece ended with):
  // they are decoded with the next piece.
  char base64Carry[5];
  // The path the open attachment file was asked for, before a free name was
  // chosen; a second header line of the same part asking again keeps it.
  char attachRequest[kTextField];
  // The receive cache: bytes received from the socket and not yet handed
  // out, at inputArea[inputStart] up to inputArea[inputEnd]. One receive
  // fills it and lines are split from it in memory, so that a line costs no
  // system call of its own. It lives in the block (one area per channel,
  // made and freed with it, zero-filled: empty) and is emptied whenever the
  // channel's socket is dropped.
  int32_t inputStart;
  int32_t inputEnd;
  char inputArea[kInputArea];
  // What the last step waited for on the socket when it found nothing to do
  // (an AwaitEvent of the driver); set by that step, cleared when the next
  // step or a new operation starts. The self-driving loop and statistic 101
  // read it, so that a silent server is waited for, not polled in a loop.
  char awaitedEvent;
  // Integer parameter 100: the fixed waits (after "PASS", after a close) are
  // dropped, and a step that did work is not followed by a yield.
  char fastMode;
  // Integer parameter 110: modern mail mode, for sending and fetching.
  char modernMail;
  // Where a retrieval in modern mail mode stands in the message.
  ModernFetch modernFetch;
  // The message data gathered for the socket: the lines of a message go out
  // in large writes rather than one send each.
  int32_t outputUsed;
  char output[kOutputArea];
  // The message-text or attachment file being sent, read a block at a time.
  FileReadBuffer sendFile;
  // The message file and the attachment file of a retrieval, written a
  // block at a time.
  FileWriteBuffer messageFile;
  FileWriteBuffer attachmentFile;
  // ---- TLS and login (integer parameters 101 to 104, string parameters
  // 100 to 103). All zero: the channel speaks as designed.
  // The TLS session over `socket`, null while the connection is plain. It
  // goes with the socket: every close of the socket ends it first.
  plat::TlsSession* tls;
  char security;       // 0 none, kSecurityStartTls, kSecurityImplicit
  char tlsNoVerify;    // certificate checks off
  char caFileOnly;     // trust the CA file alone
  char authMechanism;  // kAuthAutomatic, kAuthPlain, kAuthLogin, kAuthXoauth2
  // Set once any of those parameters was given: the log masks credentials.
  char masksSecrets;
  // What the last "EHLO" reply announced (kOffers... bits).
  int32_t serverOffers;
  // The mechanism of the login under way and its step (replies answered).
  char authInUse;
  int32_t authStep;
  char caFile[kPathField];
  char authUser[kTextField];
  char authPassword[kTextField];
  char oauthToken[kTokenField];
  // Why the last handshake failed (pelDebug 100).
  char tlsFailure[kTextField * 2];
};

// One row of the channel table.
struct ChannelEntry {
  ChannelBlock* block;
  plat::Socket socket;
  // IPv4 socket address record: family 2, port and address in network order.
  struct {
    uint16_t family;
    uint16_t port;
    uint32_t address;
    uint8_t zero[8];
  } remoteAddress;
};

extern uint16_t channelCount;
extern ChannelEntry channelTable[kMaxChannels];
extern plat::Lock* libraryLock;
extern char outgoingBoundary[24];
constexpr char quoteChar = '"';
// The shared empty text that stands for an absent message text or list rest.
extern char emptyText[1];

// ---- The common shape of a channel operation ----------------------------
// 0 when the library is attached and the channel number is valid, else -71
// or -73. Nothing in the block is touched before this test.
int32_t checkChannel(int32_t chan);
ChannelBlock* blockOf(int32_t chan);

// The common opening of a channel operation: the attach and channel checks,
// the protocol the operation marks the channel with or needs, and its entry
// line. Returns the block, or null with the failure's code in *error.
struct Opening {
  const char* name;              // the operation's name in its entry line
  char needs = 0;                // the protocol it needs, 0 for any
  int32_t wrongProtocol = 0;     // its code when the channel has another one
  bool testBeforeEntry = false;  // the protocol is tested before the entry line
  char marks = 0;                // the protocol it marks the channel with first
};
ChannelBlock* openOperation(int32_t chan, const Opening& opening, int32_t* error);

// Work done on one channel: a hook the layers above the frame install.
using ChannelHook = void (*)(ChannelBlock* b);
// What pelRelease does with each channel before freeing it: the driver
// installs the close of the files the channel still holds once a protocol
// has run (until then no channel holds any). Null removes it.
void setReleaseHook(ChannelHook hook);

// Overwrites the channel's passwords and token (and the line that carried
// the last of them), for pelClose and pelRelease.
void forgetSecrets(ChannelBlock* b);

}  // namespace pel
