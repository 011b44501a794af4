// What keeps a channel's secrets out of sight: the trace of a line that
// carried one shows its command and the mask instead. The wiping of the
// record's secrets (forgetSecrets) is declared with the record.
#pragma once

#include "frame/channel.h"

namespace pel {

// After a line holding a secret was sent from `sendLine`: the trace shows
// `prefix` and the mask instead, and nothing of the secret stays there.
void maskSentLine(ChannelBlock* b, const char* prefix);

}  // namespace pel
