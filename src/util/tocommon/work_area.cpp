#include "util/tocommon/work_area.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "util/error.h"

namespace quorvex {

ContainerPtr FS::input;
ContainerPtr FS::output;
std::shared_ptr<Directory> FS::temp;
ContainerPtr FS::patch;
std::FILE* FS::actionLogFile = nullptr;
std::recursive_mutex FS::archiveLock;

std::vector<uint8_t> FS::readPatch(std::string_view path) {
    std::lock_guard<std::recursive_mutex> hold(archiveLock);
    if (!patch) throw Error("The patch archive is not loaded");
    ContainerPtr entry = patch->get(path);
    std::vector<uint8_t> bytes = entry->readAll();
    entry->close();
    return bytes;
}

void FS::actionLog(std::string_view tag, int number, std::string_view detail) {
    if (!actionLogFile) {
        std::error_code ignored;  // the program entry normally made it already
        std::filesystem::create_directory("logs", ignored);
        actionLogFile = std::fopen("logs/action.log", "wb");
        if (!actionLogFile) throw Error(strprintf("Can't create 'logs/action.log': %s", std::strerror(errno)));
    }
    std::string line(tag);
    line += strprintf("(%d):", number);
    line += detail;
    line += "\r\n";
    if (std::fwrite(line.data(), 1, line.size(), actionLogFile) != line.size() || std::fflush(actionLogFile) != 0)
        throw Error("Can't write 'logs/action.log'");
}

}  // namespace quorvex
