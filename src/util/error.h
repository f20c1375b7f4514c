// The system's one error type: a message text, where an empty message means
// a silent abort (the user cancelled or has already seen a box).
#pragma once

#include <stdexcept>
#include <string>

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

}  // namespace quorvex
