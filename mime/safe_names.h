// The rule that makes a name a received message gives an attachment a plain
// file name: one that stays inside the attachment directory, opens as the
// same file on POSIX and on Windows, and shows what it is. Both readers use
// it; every name it is given is untrusted.
#pragma once

#include <cstdint>

namespace pel {

// The longest name a file system keeps, in bytes. A UTF-8 name of this many
// bytes is at most as many UTF-16 units, Windows' limit.
constexpr int32_t kFileNameMax = 255;

// Makes `name` a safe file name in place: cut after its last '/', '\' or
// ':'; control characters (C0, DEL and C1) and invisible format characters
// (bidirectional controls, zero-width characters and the like) removed; the
// characters Windows refuses in a name (< > " | ? *) made '_'; dots and
// blanks at its end removed; "noname" when nothing is left but dots; and a
// '_' before a Windows device name ("CON", "nul.txt"). A name that is valid
// UTF-8 is read as UTF-8, any other as ISO-8859-1. The name is at most
// `maxLength` bytes, in an area of at least `maxLength` + 1; so is the
// result (a device name of that length loses its end to its '_').
void makeSafeName(char* name, int32_t maxLength);

// Cuts a UTF-8 name to at most `limit` bytes as whole characters, keeping
// its extension when that takes at most half the limit; dots and blanks
// the cut leaves at its end are removed. A limit below 16 leaves the name as
// it is: no useful name is left at that length.
void fitName(char* name, int32_t limit);

}  // namespace pel
