// Whether the tests run under Wine, whose system libraries differ from
// Windows' own in what they implement.
#pragma once

namespace pel::test {

bool underWine();

}  // namespace pel::test
