// Where a retrieval saves the message itself, whichever protocol fetches
// it: the designed path, or with long paths any path the system takes.
#pragma once

#include <cstdint>

namespace pel {

// The designed path: the directory, a '\' unless it ends with one, and the
// name, into `area` (at least kTextMax + 1 bytes). False, with nothing
// usable in `area`, when it is longer than kTextMax: a cut path would name
// another file, possibly the directory itself.
bool designedMessagePath(const char* directory, const char* name, char* area);

// With long paths: joins the directory (the current one when empty; the
// designed paths would put the file at the top of the file system) and the
// name into `area` of `size` bytes, makes the missing directories and
// creates the file. Its handle, or kErrPathTooLong, kErrCannotCreateDir or
// kErrCannotCreate. With `privateFiles` (integer parameter 150) the file is
// made new and its owner's alone, through no link: kErrNotReplaced when
// anything is at its path or the directory is a link.
int32_t createLongPathMessageFile(const char* directory, const char* name, char* area, int32_t size,
                                  bool privateFiles);

// The designed path's message file: emptied when it exists, or with
// `privateFiles` made as createLongPathMessageFile makes it. Its handle, or
// kErrCannotCreate or kErrNotReplaced.
int32_t createDesignedMessageFile(const char* path, bool privateFiles);

}  // namespace pel
