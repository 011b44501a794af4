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

namespace {

int32_t privateFileResult(int handle) {
  if (handle == plat::kFileExists) return kErrNotReplaced;
  return handle > 0 ? handle : kErrCannotCreate;
}

}  // namespace

int32_t createLongPathMessageFile(const char* directory, const char* name, char* area, int32_t size,
                                  bool privateFiles) {
  if (directory[0] == 0) directory = ".";
  if (joinPath(directory, name, area, size) < 0) return kErrPathTooLong;
  if (plat::makeDirectories(directory) != 0) return kErrCannotCreateDir;
  if (privateFiles) {
    if (plat::isLinkUtf8(directory)) return kErrNotReplaced;
    return privateFileResult(plat::fileCreateOwnNewUtf8(area));
  }
  const int handle = plat::fileCreateUtf8(area);
  return handle > 0 ? handle : kErrCannotCreate;
}

int32_t createDesignedMessageFile(const char* path, bool privateFiles) {
  if (privateFiles) return privateFileResult(plat::fileCreateOwnNew(path));
  const int handle = plat::fileCreate(path);
  return handle > 0 ? handle : kErrCannotCreate;
}

}  // namespace pel
