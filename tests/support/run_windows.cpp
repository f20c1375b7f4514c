#include <gtest/gtest.h>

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

std::string drain(HANDLE from) {
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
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
    std::thread outReader([&] { result.out = drain(out.read); });
    std::thread errReader([&] { result.err = drain(err.read); });
    size_t fed = 0;
    while (fed < input.size()) {
        DWORD written = 0;
        if (!WriteFile(in.write, input.data() + fed, static_cast<DWORD>(input.size() - fed), &written, nullptr)) break;
        fed += written;
    }
    closeHandle(in.write);
    outReader.join();
    errReader.join();
    closeHandle(out.read);
    closeHandle(err.read);
    result.exitCode = windows::waitAndClose(process.hProcess);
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

bool haveProgram(const std::string& name) {
    wchar_t found[MAX_PATH];
    return SearchPathW(nullptr, windows::wide(name).c_str(), L".exe", MAX_PATH, found, nullptr) > 0;
}

}  // namespace quorvex::test
