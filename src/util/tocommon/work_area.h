// The process-wide registry of the file trees every job works on: the input
// and output image sets, the work directory "temp" and the patch archive.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/vfs/directory.h"

namespace quorvex {

class FS {
public:
    static ContainerPtr input;
    static ContainerPtr output;
    static std::shared_ptr<Directory> temp;
    static ContainerPtr patch;

    // Appends "tag(number):detail" and CR LF to "logs/action.log", which the
    // first call of the process creates (truncates). One thread at a time.
    static void actionLog(std::string_view tag, int number, std::string_view detail);

    static std::FILE* actionLogFile;

    // The patch archive is read by the user-interface, version-check and
    // patch threads, and every entry reads the one shared archive stream:
    // each open-and-read of an archive entry holds this lock.
    static std::recursive_mutex archiveLock;
    // An archive entry's bytes, read under the archive lock.
    static std::vector<uint8_t> readPatch(std::string_view path);
};

}  // namespace quorvex
