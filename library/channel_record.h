// A channel as the library makes it: the core record of the frame and the
// record of every owner above it, in one block (memory slot kind 0) made by
// pelAttach and freed by pelRelease.
#pragma once

#include "frame/channel.h"
#include "imap/imap_record.h"
#include "mime/reader_record.h"
#include "pop3/pop3_record.h"
#include "secure/secure_record.h"
#include "smtp/smtp_record.h"

namespace pel {

struct Channel {
  ChannelBlock core;
  SecureRecord secure;
  ReaderRecord reader;
  SmtpRecord smtp;
  Pop3Record pop3;
  ImapRecord imap;
};

}  // namespace pel
