// The work area's record of what it was made from. Files under "temp" are
// made from the input image and the embedded translation, and a later run
// takes them as finished work; they are only right for the same two. The
// record "temp/origin.txt" names both, and a run whose image or translation
// differs empties the work area before its jobs run, while a run of the
// same image with the same program resumes where the last one stopped.
//
// The image is known by what is cheap to read and stays the same when the
// file is moved: its size and modification time, the digests of the files
// the input check reads, and every directory record of the disc and of its
// containers. The translation is known by the digest the build made of the
// embedded archive.
#pragma once

#include <string>

namespace quorvex {

inline constexpr const char* kWorkAreaRecordName = "origin.txt";

struct WorkAreaOrigin {
    std::string translation;  // the embedded archive's digest
    std::string image;        // the input image, as above

    // The record's text, one "key value" line each.
    std::string text() const;
};

// The origin of a run on the input image set FS.input, opened from the host
// file `inputPath`, with the embedded translation.
WorkAreaOrigin currentOrigin(const std::string& inputPath);

// Makes the work area "temp" of the working directory the one of `origin`:
// recorded for another image or translation (or holding files without a
// record), it is emptied first, with a line on standard output saying why;
// then the record is written. The lock file stays. Fails, naming the
// folder, when "temp" can't be written.
void adoptWorkArea(const WorkAreaOrigin& origin);

}  // namespace quorvex
