// The record of the readers of a fetched message: where the designed
// reader and the MIME reader stand in it, and the attachment file being
// saved with the names saved so far.
#pragma once

#include <cstdint>

#include "frame/channel.h"
#include "frame/file_buffer.h"
#include "mime/modern_fetch.h"

namespace pel {

struct ReaderRecord {
  // ---- Parameters.
  int32_t saveUnnamedParts;   // integer parameter 14
  int32_t numberAttachNames;  // integer parameter 10
  // ---- The attachment being saved and those saved.
  char attachDir[kTextField];
  char attachName[kTextField];
  char attachPath[kTextField];
  // The path the open attachment file was asked for, before a free name was
  // chosen; a second header line of the same part asking again keeps it.
  char attachRequest[kTextField];
  char savedNames[516];
  int32_t attachNumber;
  int32_t fileHandle;
  FileWriteBuffer attachmentFile;
  // The line end of the last line written to a text attachment, held back
  // until the next body line shows it is content: the line end before a
  // boundary line belongs to the boundary.
  char heldLineEnd[3];
  // ---- The designed reader.
  int32_t analyserState;
  char mimeBoundary[kTextField];
  int32_t boundaryLength;
  char altBoundary[kTextField];
  int32_t altBoundaryLength;
  int32_t partEncoding;
  char nestedHeader;
  char headerEnded;
  // The characters of a base64 body line after the last whole group of four
  // in a piece that does not end the line (and a CR the piece ended with):
  // they are decoded with the next piece.
  char base64Carry[5];
  // ---- The MIME reader of modern mail mode.
  ModernFetch modernFetch;
};

inline ReaderRecord& readerOf(ChannelBlock* b) { return *b->reader; }
inline const ReaderRecord& readerOf(const ChannelBlock* b) { return *b->reader; }

}  // namespace pel
