// The Date header line, from the local time and zone.
#pragma once

#include <cstdint>

namespace pel {

// The complete Date header line, as it would be sent now.
void formatDateLine(char* target, int32_t size);

}  // namespace pel
