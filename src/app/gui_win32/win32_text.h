// Text between the program (UTF-8 everywhere) and the Win32 API (UTF-16).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace quorvex::win32 {

// The first call measures and the second fills: the two bytes of "ñ" become one UTF-16 unit.
// Passing the length explicitly means the input needs no terminator and none is counted. Empty
// text returns early because the API treats a length of 0 as an error.
inline std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
    return text;
}

inline std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length, nullptr, nullptr);
    return bytes;
}

// A window's text as UTF-8.
inline std::string windowText(HWND window) {
    // The reported length can exceed the real one, so it only sizes the buffer, with one unit more
    // for the terminator; the count GetWindowTextW returns sets the final size.
    int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return utf8(text);
}

inline void setWindowText(HWND window, std::string_view text) { SetWindowTextW(window, wide(text).c_str()); }

}  // namespace quorvex::win32
