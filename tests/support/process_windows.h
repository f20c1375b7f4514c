// Starting programs on Windows for the test helpers: one command line
// quoted as the C runtime parses it, and CreateProcessW with given
// standard handles.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace quorvex::test::windows {

std::wstring wide(const std::string& utf8);
// Starts `argv` (argv[0] a path, or a name looked up on PATH) with the
// three standard handles; throws when it can't.
PROCESS_INFORMATION start(const std::vector<std::string>& argv, HANDLE in, HANDLE out, HANDLE err, DWORD flags = 0);
// The exit code of a started process once it has ended.
int waitAndClose(HANDLE process);

}  // namespace quorvex::test::windows
