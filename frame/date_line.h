// The Date header line, from the local time and zone.
#pragma once

#include <cstdint>

namespace pel {

// Designed: the line as the library has always sent it. Standard: as RFC
// 5322 writes it, with a two-digit hour and the zone's minutes, for modern
// mail mode.
enum class DateForm { Designed, Standard };

// The complete Date header line, as it would be sent now.
void formatDateLine(char* target, int32_t size, DateForm form = DateForm::Designed);

}  // namespace pel
