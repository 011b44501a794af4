#include "mime/message_file.h"

#include "frame/channel.h"
#include "frame/errors.h"
#include "frame/platform/platform.h"
#include "frame/text.h"
#include "mime/attachment_sink.h"

namespace pel {

bool designedMessagePath(const char* directory, const char* name, char* area) {
  const int32_t dirLength = textLength(directory);
  const bool separator = dirLength == 0 || directory[dirLength - 1] != '\\';
  if (dirLength + (separator ? 1 : 0) + textLength(name) > kTextMax) return false;
  copyText(area, directory, kTextMax);
  if (separator) appendText(area, "\\", 1);
  appendText(area, name, kTextMax);
  return true;
}

int32_t createLongPathMessageFile(const char* directory, const char* name, char* area,
                                  int32_t size) {
  if (directory[0] == 0) directory = ".";
  if (joinPath(directory, name, area, size) < 0) return kErrPathTooLong;
  if (plat::makeDirectories(directory) != 0) return kErrCannotCreateDir;
  const int handle = plat::fileCreateUtf8(area);
  return handle > 0 ? handle : kErrCannotCreate;
}

}  // namespace pel
