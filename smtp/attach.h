// Attachments of a sent message and the base64 encoder.
#pragma once

#include <cstdint>

#include "frame/channel.h"

namespace pel {

// The designed part header lines of an attachment into an area of `size`
// bytes: the Content-Type line, and the Content-Disposition line that ends
// the part header.
void designedPartType(char* area, int32_t size, const char* name);
void designedPartDisposition(char* area, int32_t size, const char* name);
// The name an attachment entry is announced under.
const char* announcedName(const char* entry);
// The image Content-type line for the name, or null when it has none.
const char* imageTypeLine(const ChannelBlock* b, const char* name);

// At the start of a send: 0 when the inline images (string parameter 164)
// can go with the message, else the error that refuses it.
int32_t checkInlineImages(ChannelBlock* b);
// After the HTML, the parts of the inline images begin.
void startInlineImages(ChannelBlock* b);

// States.
int32_t sendPartDelimiter(ChannelBlock* b, uint32_t now);    // PartDelimiter
int32_t sendPartType(ChannelBlock* b, uint32_t now);         // PartType
int32_t sendPartEncoding(ChannelBlock* b, uint32_t now);     // PartEncoding
int32_t sendPartDisposition(ChannelBlock* b, uint32_t now);  // PartDisposition
int32_t openAttachment(ChannelBlock* b, uint32_t now);       // OpenAttachment
int32_t sendAttachmentLine(ChannelBlock* b, uint32_t now);   // AttachmentLine

}  // namespace pel
