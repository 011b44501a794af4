// Composition of a sent message: the header block, the message text and the
// end of data, as states; the bytes go out through smtp/data_sink.h.
#pragma once

#include <cstdint>

#include "driver/states.h"
#include "frame/channel.h"
#include "smtp/data_sink.h"
#include "smtp/text_reader.h"

namespace pel {

// A message is multipart when it has attachments or (in the designed mode) a
// text part type.
bool isMultipart(const ChannelBlock* b);

// The longest line the mail standards allow, line end not counted.
constexpr int32_t kHeaderLineMax = 998;
// True when every item of the address list fits a folded To or CC header
// line of its own (kHeaderLineMax characters).
bool listFoldsIntoLines(const char* list);

// States.
int32_t sendMailerLine(ChannelBlock* b, uint32_t now);      // XMailer
int32_t sendDateLine(ChannelBlock* b, uint32_t now);        // Date
int32_t sendToLine(ChannelBlock* b, uint32_t now);          // To
int32_t sendFromLine(ChannelBlock* b, uint32_t now);        // From
int32_t sendReplyToLine(ChannelBlock* b, uint32_t now);     // ReplyTo
int32_t sendSubjectLines(ChannelBlock* b, uint32_t now);    // Subject
int32_t sendCcLine(ChannelBlock* b, uint32_t now);          // Cc
int32_t sendMimeVersion(ChannelBlock* b, uint32_t now);     // MimeVersion
int32_t sendMultipartType(ChannelBlock* b, uint32_t now);   // MultipartType
int32_t endHeaderBlock(ChannelBlock* b, uint32_t now);      // HeaderEnd
int32_t sendTextDelimiter(ChannelBlock* b, uint32_t now);   // TextDelimiter
int32_t sendTextType(ChannelBlock* b, uint32_t now);        // TextType
int32_t sendTextEncoding(ChannelBlock* b, uint32_t now);    // TextEncoding
int32_t startText(ChannelBlock* b, uint32_t now);           // TextStart
int32_t startMemoryText(ChannelBlock* b, uint32_t now);     // MemoryText
int32_t sendMemoryTextLine(ChannelBlock* b, uint32_t now);  // MemoryTextLine
int32_t openMessageFile(ChannelBlock* b, uint32_t now);     // OpenMessageFile
int32_t sendFileTextLine(ChannelBlock* b, uint32_t now);    // FileTextLine
int32_t sendEndOfData(ChannelBlock* b, uint32_t now);       // EndOfData
int32_t readFinalReply(ChannelBlock* b, uint32_t now);      // FinalReply

}  // namespace pel
