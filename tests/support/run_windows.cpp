#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/process_windows.h"
#include "support/run.h"

namespace quorvex::test {

namespace {

// A pipe whose one end the child inherits.
struct Pipe {
    HANDLE read = nullptr, write = nullptr;
    explicit Pipe(bool childReads) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        if (!CreatePipe(&read, &write, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
        SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
    }
};

void closeHandle(HANDLE& handle) {
    if (handle) CloseHandle(handle);
    handle = nullptr;
}

// What the child writes into `from`: until every writer has closed it, or
// until the child has ended and nothing it wrote is left in the pipe. The
// end of file alone is not enough: a process started in the child's time,
// such as one of Wine's services, can take the child's standard handles
// with it and hold the pipe open long after the child is gone. A child's
// write is in the pipe before the child can end, so once it has ended an
// empty pipe has nothing more of it.
std::string drain(HANDLE from, const std::atomic<bool>& childEnded) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const bool ended = childEnded.load();
        DWORD available = 0;
        if (!PeekNamedPipe(from, nullptr, 0, nullptr, &available, nullptr)) break;  // every writer closed it
        if (available == 0) {
            if (ended) break;
            Sleep(1);
            continue;
        }
        DWORD got = 0;
        if (!ReadFile(from, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0) break;
        bytes.append(buffer, got);
    }
    return bytes;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const std::string& input) {
    Pipe in(true), out(false), err(false);
    PROCESS_INFORMATION process{};
    try {
        process = windows::start(argv, in.read, out.write, err.write);
    } catch (...) {
        for (HANDLE* h : {&in.read, &in.write, &out.read, &out.write, &err.read, &err.write}) closeHandle(*h);
        throw;
    }
    for (HANDLE* h : {&in.read, &out.write, &err.write}) closeHandle(*h);
    RunResult result;
    std::atomic<bool> ended{false};
    std::thread outReader([&] { result.out = drain(out.read, ended); });
    std::thread errReader([&] { result.err = drain(err.read, ended); });
    size_t fed = 0;
    while (fed < input.size()) {
        DWORD written = 0;
        if (!WriteFile(in.write, input.data() + fed, static_cast<DWORD>(input.size() - fed), &written, nullptr)) break;
        fed += written;
    }
    closeHandle(in.write);
    // The readers keep the pipes flowing meanwhile, so the child never
    // waits on a full one.
    result.exitCode = windows::waitAndClose(process.hProcess);
    ended = true;
    outReader.join();
    errReader.join();
    closeHandle(out.read);
    closeHandle(err.read);
    return result;
}

std::string runOk(const std::vector<std::string>& argv, const std::string& input) {
    RunResult r = run(argv, input);
    std::string line;
    for (const auto& a : argv) line += a + " ";
    EXPECT_EQ(r.exitCode, 0) << line << "\n" << r.err;
    return r.out;
}

std::string toolPath() { return QUORVEX_TOOL_PATH; }

std::string thisProgram() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, n)).string();
}

bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool haveProgram(const std::string& name) {
    wchar_t found[MAX_PATH];
    return SearchPathW(nullptr, windows::wide(name).c_str(), L".exe", MAX_PATH, found, nullptr) > 0;
}

}  // namespace quorvex::test
