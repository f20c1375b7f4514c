// The miscellaneous files job (data files, pictures, ending text) and the
// regeneration of the root container from its staged copy.
//
// Files of the root container ("root", TO7ROOT.CVM) are never written into
// the image one by one during a run: every job that changes one leaves it in
// the work area's "root" directory (temp/root), and `regenerateRoot`, the
// last job, completes that directory with the unchanged files of the input
// image and lays the whole container out again from it. Pictures of the
// event container ("ev") are replaced in place, each within the size of the
// file it replaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvex {

// The size of the released "ev/PK_ETC.TM2"; any other size marks an image
// whose pictures were modified (an UNDUB image), which gets the pictures of
// "images/ev.undub" in place of the released one's.
inline constexpr uint64_t kReleasedPkEtcSize = 1'984'512;
// The progress total of the copying step of `regenerateRoot`: the number of
// files of the released root container.
inline constexpr int kRootFileCount = 209;

// standalone: the job runs alone from the command line, so that the files
// it stages are also written into the output image at once.
void miscJob(bool standalone);
// Fails, after repacking, naming every entry that could not be written.
void regenerateRoot();
// The files of the input's root container that are not staged, copied
// ahead from the run's checks on by a thread of low priority, through an
// image set of its own over the input at `inputPath`, into the work area's
// "root.ahead"; the copying step of `regenerateRoot` gives each copy it
// needs its staged name and copies the rest itself. Nothing is reported
// from there. `stopRootFilesAhead` ends it and removes what was not taken
// (at every end of a run, and at its start what a killed run left).
void startRootFilesAhead(const std::string& inputPath);
void stopRootFilesAhead();
// For tests: until the copying ahead is done; how many files the last
// copying step took as copied ahead.
void waitForRootFilesAhead();
size_t rootFilesTakenAhead();

}  // namespace quorvex
