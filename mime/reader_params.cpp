// The parameters the readers keep: the numbering of saved names and the
// saving of unnamed parts.
#include "mime/reader_params.h"

#include "mime/reader_record.h"
#include "pel32.h"

namespace pel {

bool storeReaderInteger(ChannelBlock* b, int32_t code, int32_t value) {
  ReaderRecord& r = readerOf(b);
  switch (code) {
    case PARAM_NUMBER_SAVED_NAMES:
      r.numberAttachNames = value;
      return true;
    case PARAM_SAVE_UNNAMED_PARTS:
      r.saveUnnamedParts = value;
      return true;
    case PARAM_READABLE_TEXT:
      r.readableText = value != 0 ? 1 : 0;
      return true;
    case PARAM_SAVED_PATH_INDEX:
      r.savedPathIndex = value;
      return true;
    case PARAM_DESCRIBED_INDEX:
      r.describedIndex = value;
      return true;
    default:
      return false;
  }
}

}  // namespace pel
