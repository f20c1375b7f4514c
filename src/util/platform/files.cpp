#include "util/platform/files.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <string>

namespace quorvex::platform {

#ifdef _WIN32

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
    std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wideMode.c_str());
}

bool extendWithZeros(std::FILE* file, uint64_t end, uint64_t count) {
    const int fd = _fileno(file);
    if (_lseeki64(fd, 0, SEEK_END) != static_cast<int64_t>(end)) return false;
    if (_chsize_s(fd, static_cast<int64_t>(end + count)) != 0) return false;
    return _fseeki64(file, 0, SEEK_END) == 0;
}

#else

std::FILE* openFile(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool extendWithZeros(std::FILE* file, uint64_t end, uint64_t count) {
    const int fd = fileno(file);
    const off_t at = lseek(fd, 0, SEEK_END);
    if (at < 0 || static_cast<uint64_t>(at) != end) return false;
    if (posix_fallocate(fd, at, static_cast<off_t>(count)) != 0) return false;
    return lseek(fd, static_cast<off_t>(count), SEEK_CUR) >= 0 && std::fseek(file, 0, SEEK_END) == 0;
}

#endif

}  // namespace quorvex::platform
