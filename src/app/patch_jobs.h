// The table of jobs: every job that the patch run or the command line
// calls, one row each, in the order the patch run calls them. The run's
// pipeline and its number of steps, the command line's single-job options,
// the jobs of "all" and the usage text are all read from it, so that a new
// job is one new row.
//
// A row is JOB(entry point, its signature, option, place in the run, place
// in "all", line of the usage text, what it reads of the patch archive):
// - the entry point is the job's function, and the name of its slot in
//   `PatchJobs` and of its item in the run's pipeline;
// - place in the run: `Checks`, on the input image before the output exists
//   (the run's first step); `Job`, one step of its own on the output image,
//   in table order; `None`, the command line only;
// - place in "all": `No`; `Yes` (`standalone` off); `Standalone` (on);
// - what it reads: the patch archive's folders and files, separated by
//   spaces, in the order the job first reads them; what it reads only in
//   some runs (the pictures for a modified image) after what it always
//   reads.
// Alone from the command line a job always runs with `standalone` on, in
// the patch run always with it off. Jobs without that flag ignore it.
//
// The table is a list macro so that the same row also declares the job's
// named slot in `PatchJobs`, where a test puts its stand-in.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quorvex {

// clang-format off
#define QUORVEX_PATCH_JOBS(JOB)                                                                                    \
    JOB(checkInputImage,         void(void* owner),     "check",       Checks, Yes,                                \
        "comprueba la imagen de entrada", "")                                                                      \
    JOB(patchExecutable,         void(bool standalone), "exe",         Job,    Yes,        "ejecutable",           \
        "exe distributed.to")                                                                                      \
    JOB(patchBattleData,         void(),                "btl",         Job,    Yes,        "combates y enemigos",  \
        "btl")                                                                                                     \
    JOB(translateZoneAnimations, void(),                "npc",         Job,    Yes,        "animaciones de zona",  \
        "tv")                                                                                                      \
    JOB(translateSkits,          void(),                "skits",       Job,    Yes,        "skits",                \
        "skits2")                                                                                                  \
    JOB(miscJob,                 void(bool standalone), "misc",        Job,    Standalone, "ficheros varios",      \
        "dat images/root images/ev end images/ev.undub")                                                           \
    JOB(translateMapScripts,     void(),                "script",      Job,    Yes,        "scripts de los mapas", \
        "system.in system.out script2")                                                                            \
    JOB(translateMovies,         void(),                "movie",       Job,    Yes,        "vídeos", "")           \
    JOB(updateWorldMap,          void(),                "field",       Job,    Yes,        "mapa del mundo",       \
        "field")                                                                                                   \
    JOB(regenerateRoot,          void(),                "regenroot",   Job,    No,                                 \
        "regenera el contenedor raíz", "")                                                                         \
    JOB(restoreBattleFiles,      void(),                "btl_restore", None,   No,                                 \
        "restaura BTL_USU.BIN y BTL_ENM.BIN de la imagen de entrada", "")
// clang-format on

enum class JobRun { Checks, Job, None };
enum class JobInAll { No, Yes, Standalone };

// The entry points of the jobs, each under its job's name. The run and the
// command line call them through this table so that the pipeline itself
// can be exercised with stand-ins; the defaults are the real ones.
struct PatchJobs {
#define QUORVEX_JOB_SLOT(entry, signature, ...) std::function<signature> entry;
    QUORVEX_PATCH_JOBS(QUORVEX_JOB_SLOT)
#undef QUORVEX_JOB_SLOT
    // The run's second check, once the output exists: a step of the run,
    // but no job of the command line.
    std::function<void()> checkLengths;

    PatchJobs();
};
// The process's entry points (the real ones unless a test replaced them).
PatchJobs& patchJobs();

// One row of the table.
struct JobRow {
    const char* entry;  // the entry point's name
    const char* option;
    JobRun run;
    JobInAll all;
    const char* help;
    const char* reads;  // of the patch archive
    // Calls the job's entry point in `jobs`; the checks get no owner window.
    void (*call)(const PatchJobs& jobs, bool standalone);
};
// The rows, in table order.
std::span<const JobRow> jobTable();

// The patch archive's folders and files in the order a start and a patch
// run first read them: the windows' own (their pictures and sounds, the
// version text), the map scripts' and the compass picture (which the run
// reads from its start on, ahead of their jobs) and then each job's, in
// table order. The embedded archive
// lays out its files' bytes in this order, so that a job reads its files
// while those of the later jobs are still being unpacked.
std::vector<std::string> patchArchiveReadOrder();

// How many jobs have a step of their own in the patch run.
#define QUORVEX_COUNT_RUN_JOB(entry, signature, option, run, ...) +(JobRun::run == JobRun::Job ? 1 : 0)
inline constexpr int kRunJobCount = 0 QUORVEX_PATCH_JOBS(QUORVEX_COUNT_RUN_JOB);
#undef QUORVEX_COUNT_RUN_JOB

// "btl_restore": copies "btl/BTL_USU.BIN" and then "btl/BTL_ENM.BIN" of the
// input image set over the same files of the output image set.
void restoreBattleFiles();

}  // namespace quorvex
