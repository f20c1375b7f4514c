// The system's one error type: a message text, where an empty message means
// a silent abort (the user cancelled or has already seen a box).
//
// Errors name where they came from. A job runs each piece of its work in the
// place it concerns, with withPlace: a game file by its container path
// ("se/CHT_003.SKT"), a translation file by its path and line
// ("exe/pointers/main.txt:3"). An error leaving that work carries the place
// in front of its message ("se/CHT_003.SKT: Skit file larger than original
// (2233 > 1707)"); places nest, the outermost first.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    bool silent() const { return what()[0] == '\0'; }
};

// printf-style formatting into a std::string; the system's messages are
// specified in this notation. GCC checks the formats as the C library it
// formats with understands them: "gnu_printf" (C99's %zu and %lld, which
// mingw's own stdio provides where the host's older runtime lacks them).
#if defined(__GNUC__) && !defined(__clang__)
#define QUORVEX_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define QUORVEX_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define QUORVEX_PRINTF(f, a)
#endif
std::string strprintf(const char* format, ...) QUORVEX_PRINTF(1, 2);

// The place of a line of a file: "file:line", lines counted from 1.
std::string linePlace(std::string_view file, int line);

// Names for a message, each in single quotes, joined by ", ": "'A', 'B'".
std::string quotedList(const std::vector<std::string>& names);

// The message with "place: " in front, unless it names that place already
// (as a whole name: "exe/pointers/main.txt" is named by
// "exe/pointers/main.txt:3: ...", "se/CHT_003.SKT" is not by
// "temp/se/CHT_003.SKT").
std::string placedMessage(std::string_view place, std::string_view message);

// Inside a catch handler: throws the error being handled again with the
// place added to its message. A silent error stays as it is, and so does
// anything that is no std::exception; every other exception leaves as an
// Error.
[[noreturn]] void rethrowWithPlace(std::string_view place);

// Runs `work` in a place: whatever it returns, or its error with the place.
template <typename Work>
decltype(auto) withPlace(std::string_view place, Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (...) {
        rethrowWithPlace(place);
    }
}

}  // namespace quorvex
