// The processor time the test process has used, user and system, in
// seconds. std::clock cannot give it everywhere: on Windows it counts the
// wall time since the process started.
#pragma once

namespace pel::test {

double processCpuSeconds();

}  // namespace pel::test
