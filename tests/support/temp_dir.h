// A fresh temporary directory per test, removed afterwards; optionally the
// working directory for the test's duration (the system writes "logs" and
// "temp" relative to it).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvex::test {

class TempDir {
public:
    explicit TempDir(bool enter = false);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// `std::filesystem::remove_all` for tests: the library's own retries a
// file that can't be deleted (one still open, on Windows) for ever; this
// one removes what it can and then throws naming the first that stayed.
void removeAll(const std::filesystem::path& path);

std::vector<uint8_t> readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void writeFile(const std::filesystem::path& path, const std::string& text);
std::string readText(const std::filesystem::path& path);

}  // namespace quorvex::test
