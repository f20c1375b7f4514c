// The patch run's program-wide state, for window tests built without the
// patch run itself.
#include "app/patch_run.h"

namespace quorvex {

std::array<std::string, 2> isoPaths;
std::string programDir;
std::atomic<bool> patchRunning{false};

}  // namespace quorvex
