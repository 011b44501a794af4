// The record of a channel's SMTP work: the sender, the lists and texts of
// the message being sent, where its composition stands, and the SMTP
// parameters of the channel.
#pragma once

#include <cstdint>

#include "frame/channel.h"
#include "frame/file_buffer.h"

namespace pel {

struct SmtpRecord {
  // ---- Parameters.
  int16_t smtpPort;  // integer parameter 15
  int32_t bodyType;  // integer parameter 8
  char imageTypes;   // integer parameter 27
  // The text of the X-Mailer line (string parameter 128); empty: the
  // designed line.
  char mailerText[kTextField];
  // ---- The sender and the addresses of the connect.
  char fromAddress[kTextField];
  char replyToAddress[kTextField];
  // ---- The texts of the message, each in its memory slot (null: absent).
  char* toList;
  char* ccList;
  char* bccList;
  char* subject;
  char* extraHeaders;
  char* messageText;
  char* attachList;
  char* nextAttach;
  // ---- The envelope and the verification.
  char* recipientCursor;
  char* recipient;
  // The separator cut after the recipient being sent, put back once it is
  // accepted.
  char* cutPoint;
  int32_t ccPending;
  int32_t bccPending;
  char lastRecipient[36];
  int32_t verifyResult;
  // ---- The header block. The list item that starts the next line of a
  // folded To or CC header; null while no header is being folded.
  const char* foldCursor;
  // The Message-ID of the last message composed in modern mail mode, with
  // its angle brackets; empty before the first (debug code 115).
  char messageId[kTextField];
  // ---- The message text and attachments being sent: the reader of the
  // text (from memory or the file) and the file being read.
  char readBuffer[kLineArea];
  int32_t readPos;
  int32_t readLimit;
  int32_t readEof;
  int32_t bodyFromMemory;
  char pendingChar;
  int32_t fileHandle;
  FileReadBuffer sendFile;
  // ---- Counters (statistics 13 and 14).
  int32_t textBytesSent;
  int32_t encodedBytesSent;
};

inline SmtpRecord& smtpOf(ChannelBlock* b) { return *b->smtp; }
inline const SmtpRecord& smtpOf(const ChannelBlock* b) { return *b->smtp; }

}  // namespace pel
