// The patch run's checks and jobs called straight on the open images of
// `FS`, for the tests of what the jobs make of a translation. Header only:
// it needs the program's layer, which the support library does not link.
#pragma once

#include <string_view>

#include "app/patch_jobs.h"

namespace quorvex::test {

// The run's checks and jobs in their order, with their real entry points
// and `standalone` off, but the movies: they come from the movie pack, not
// from the translation.
inline void runJobsButMovies() {
    const PatchJobs real;
    for (const JobRow& job : jobTable())
        if (job.run != JobRun::None && job.option != std::string_view("movie")) job.call(real, false);
}

}  // namespace quorvex::test
