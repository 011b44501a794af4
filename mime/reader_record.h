// The record of the readers of a fetched message: the attachment files, the
// parameters both readers keep, where each reader stands in the message,
// and which of them the retrieval under way uses.
#pragma once

#include <cstdint>

#include "frame/channel.h"
#include "mime/attachment_sink.h"
#include "mime/designed_reader.h"
#include "mime/message_reader.h"
#include "mime/mime_reader.h"

namespace pel {

// The attachment sink's record is the base, so that the saved names read as
// `readerOf(b).savedNames` for statistic 29.
struct ReaderRecord : AttachmentRecord {
  int32_t saveUnnamedParts;  // integer parameter 14
  DesignedRecord designed;
  MimeRecord mime;
  // The reader the retrieval under way started with; null before the first.
  const MessageReader* inUse;
};

inline ReaderRecord& readerOf(ChannelBlock* b) { return *b->reader; }
inline const ReaderRecord& readerOf(const ChannelBlock* b) { return *b->reader; }

}  // namespace pel
