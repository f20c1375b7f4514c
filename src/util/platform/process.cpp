#include "util/platform/process.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// <shellapi.h> needs the types of <windows.h>.
#include <shellapi.h>
#endif

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstdio>

namespace quorvex::platform {

#ifdef _WIN32

namespace {

std::string utf8Of(const wchar_t* wide) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string text(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), bytes, nullptr, nullptr);
    text.resize(static_cast<size_t>(bytes - 1));
    return text;
}

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (wide && count == argc) {
        for (int i = 0; i < count; ++i) arguments.push_back(utf8Of(wide[i]));
    } else {
        for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
    }
    if (wide) LocalFree(wide);
    return arguments;
}

void useBinaryStandardStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (std::FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
}

void lowerThisThreadsPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

#else

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void useBinaryStandardStreams() {}

// Linux schedules threads one by one: the nice value of the thread's own id
// is the thread's alone. Refused (elsewhere), the thread stays as it is.
void lowerThisThreadsPriority() { (void)setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10); }

#endif

}  // namespace quorvex::platform
