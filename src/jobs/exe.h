// The executable job: texts, pointers and code patches of the main
// executable and of the BTL and FIELD overlays, and the distribution mark.
#pragma once

namespace quorvex {

// standalone: the job runs alone from the command line and writes the
// patched overlays into the image itself.
void patchExecutable(bool standalone);

}  // namespace quorvex
