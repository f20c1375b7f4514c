/*
 * Starts Windows programs from UTF-8 arguments and waits for them to end. The arguments are
 * widened, quoted and joined into the single command line CreateProcessW takes. The process handle
 * from start belongs to the caller, and waitAndClose waits on it and closes it.
 */
#include "support/process_windows.h"

#include <stdexcept>

namespace quorvex::test::windows {

std::wstring wide(const std::string& utf8) {
    // The first call only measures; an empty string gives 0 and so an empty result.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
    return text;
}

namespace {

// One argument quoted so that CommandLineToArgvW and the C runtime give it
// back unchanged.
std::wstring quoted(const std::wstring& argument) {
    // An empty argument needs quotes too, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring text = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only in front of a quote, where each is doubled and one more
        // escapes the quote: a\"b becomes a\\\"b inside the quotes.
        if (c == L'"')
            text.append(backslashes * 2 + 1, L'\\');
        else
            text.append(backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    // Trailing backslashes stand before the closing quote, so they are doubled or they would
    // escape it.
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

}  // namespace

PROCESS_INFORMATION start(const std::vector<std::string>& argv, HANDLE in, HANDLE out, HANDLE err, DWORD flags) {
    std::wstring line;
    for (const std::string& argument : argv) {
        if (!line.empty()) line += L' ';
        line += quoted(wide(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // The handles must be inheritable for the child to use them, which is why inheritance is on.
    // CreateProcessW may write to the command line, so it gets the string's own buffer.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &process))
        throw std::runtime_error("can't start " + argv[0] + ": error " + std::to_string(GetLastError()));
    // Nobody waits on the thread, and closing its handle doesn't stop it.
    CloseHandle(process.hThread);
    return process;
}

int waitAndClose(HANDLE process) {
    WaitForSingleObject(process, INFINITE);
    // Stays 1, a failure, if the exit code can't be read.
    DWORD code = 1;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return static_cast<int>(code);
}

}  // namespace quorvex::test::windows
