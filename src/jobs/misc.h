// The miscellaneous files job (data files, pictures, ending text) and the
// regeneration of the root container from its staged copy.
#pragma once

namespace quorvex {

// standalone: the job runs alone from the command line.
void miscJob(bool standalone);
void regenerateRoot();

}  // namespace quorvex
