// The profile (integer parameter 120) over every record of a channel: the
// frame's settings and the security the secure record keeps.
#pragma once

#include "frame/channel.h"

namespace pel {

// The PARAM_SECURITY value of a channel whose application did not set it,
// under the process's profile.
char profileSecurity();

// Gives every setting of the channel that its application did not set the
// value the process's profile chooses. Run for each channel when it is made
// and for every channel when the profile changes.
void applyProfile(ChannelBlock* b);

}  // namespace pel
