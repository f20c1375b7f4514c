// The translation check: every file of a translation folder read with the
// jobs' own readers and encoders and held against the English image, with
// nothing written, and every fault reported with its file, its line where
// there is one, and what to do.
//
// Two depths: the bytes and tags of every text (which needs no image, and
// which the build runs on the translation it embeds), and the whole check,
// which also rebuilds what the jobs rebuild under a size limit and holds
// the folder's shape against the image.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvex::tool {

struct CheckFault {
    bool error = true;  // else a warning
    std::string file;   // relative to the folder, "/" separators
    int line = 0;       // from 1; 0 when the fault has no line
    std::string message;
};

// "error: FILE:LINE: MESSAGE" (or "warning: ...").
std::string faultLine(const CheckFault& fault);

// The faults of the folder; `image` empty: bytes and tags only. The image
// set and the patch archive of the process (FS) are set up for the check.
std::vector<CheckFault> checkTranslation(const std::filesystem::path& folder, const std::string& image);

// The text records of a game file, as the dump finds them: the offsets of
// 288-byte records of a name and a description, each text followed by
// zero bytes only.
std::vector<size_t> textRecordOffsets(const std::vector<uint8_t>& file);

}  // namespace quorvex::tool
