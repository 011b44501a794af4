// The MIME parser of modern mail mode. It is fed the received message one
// piece at a time (a line, or a piece of a line of 1024 bytes or more),
// exactly as it goes to the message file, and never alters it: it follows
// the structure (every multipart subtype at any depth, message parts,
// quoted, unquoted and RFC 2231 boundaries) and saves the parts a reader
// would call attachments into files of their own, decoded exactly.
//
// A part is saved when it is a leaf (not a multipart) and has a file name
// ("filename" of Content-Disposition, else "name" of Content-Type, in any
// of their encoded forms) or says "Content-Disposition: attachment", or,
// with integer parameter 14, is not text. A message part (message/rfc822,
// or a part of a multipart/digest without a type) that is saved is saved
// whole as it was received, under "noname.eml" when it has no name; one
// that is not saved is read on as a message of its own.
//
// Names are decoded to UTF-8 (mime/names.h), made safe as in the designed
// mode (makeSafeName, never replacing a file: "name(2).ext"), and cut as
// whole characters, keeping a short extension, to fit the attachment path.
// The notes of saved attachments go to the log and to pelDebug 29, never
// into the message file.
#pragma once

#include <cstdint>

#include "frame/channel.h"
#include "mime/analyser.h"

namespace pel {

// Starts the parser on a new message.
void startModernFetch(ChannelBlock* b);
// Takes one received piece of `count` bytes (`startsLine` when it begins a
// line). 0 when taken; kLineNotWritten when an attachment file could not be
// written, and the retrieval cannot go on.
int modernFetchPiece(ChannelBlock* b, const char* piece, int32_t count, bool startsLine);
// Ends the message: the part being saved ends with it. As finishAttachment.
int endModernFetch(ChannelBlock* b);

}  // namespace pel
