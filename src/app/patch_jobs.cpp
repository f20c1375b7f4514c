#include "app/patch_jobs.h"

#include <algorithm>
#include <string_view>

#include "app/check.h"
#include "jobs/btl_usu.h"
#include "jobs/exe.h"
#include "jobs/field.h"
#include "jobs/misc.h"
#include "jobs/movie.h"
#include "jobs/script.h"
#include "jobs/skits.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {

#define QUORVEX_JOB_DEFAULT(entry, ...) entry(quorvex::entry),
PatchJobs::PatchJobs() : QUORVEX_PATCH_JOBS(QUORVEX_JOB_DEFAULT) checkLengths(quorvex::checkLengths) {}
#undef QUORVEX_JOB_DEFAULT

PatchJobs& patchJobs() {
    static PatchJobs jobs;
    return jobs;
}

namespace {

// One call for every signature an entry point has.
void callEntry(const std::function<void()>& entry, bool) { entry(); }
void callEntry(const std::function<void(bool)>& entry, bool standalone) { entry(standalone); }
// Both callers of the input checks leave their boxes to whatever window is
// active.
void callEntry(const std::function<void(void*)>& entry, bool) { entry(nullptr); }

}  // namespace

std::span<const JobRow> jobTable() {
#define QUORVEX_JOB_ROW(entry, signature, option, run, all, help, reads)                                   \
    {#entry, option, JobRun::run, JobInAll::all, help, reads, [](const PatchJobs& jobs, bool standalone) { \
         callEntry(jobs.entry, standalone);                                                                \
     }},
    static const JobRow rows[] = {QUORVEX_PATCH_JOBS(QUORVEX_JOB_ROW)};
#undef QUORVEX_JOB_ROW
    return rows;
}

std::vector<std::string> patchArchiveReadOrder() {
    std::vector<std::string> order = {"version.patch", "patcher"};
    auto add = [&order](std::string_view reads) {
        for (std::string_view rest = reads; !rest.empty();) {
            const size_t space = rest.find(' ');
            std::string name(rest.substr(0, space));
            if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(std::move(name));
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        }
    };
    // The map scripts and the compass picture are read from the run's start
    // on (startMapsAhead, startCompassAhead).
    for (const JobRow& job : jobTable())
        if (std::string_view(job.entry) == "translateMapScripts") add(job.reads);
    add(kCompassPicture);
    for (const JobRow& job : jobTable()) add(job.reads);
    return order;
}

void restoreBattleFiles() {
    for (const char* path : {"btl/BTL_USU.BIN", "btl/BTL_ENM.BIN"}) {
        ContainerPtr source = FS::input->get(path);
        ContainerPtr target = FS::output->get(path);
        // The released file always fits the room it came from, whatever a
        // patched version made of it.
        target->overwrite(*source, false);
        target->close();
    }
}

}  // namespace quorvex
