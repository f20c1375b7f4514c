/*
 * Gives tests directories that delete themselves, and whole-file reads and writes that throw on
 * failure. The TempDir constructor claims a directory and may move the process into it; the
 * destructor moves back first and then deletes the tree. Both the destructor and removeAll() use
 * removeTree(), but only removeAll() turns its failure text into an exception.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <vector>

namespace quorvex::test {

TempDir::TempDir(bool enter) {
    // A new name until one is free: creating the directory is the claim.
    static std::mt19937_64 names{std::random_device{}()};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; path_.empty(); ++attempt) {
        // An unwritable base directory would fail for every name, so the loop gives up after 100
        // tries.
        if (attempt == 100) throw std::runtime_error("can't create a temporary directory in " + base.string());
        std::filesystem::path candidate = base / ("quorvex-test-" + std::to_string(names() % 1000000000000ull));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) path_ = candidate;
    }
    if (enter) {
        // Stays empty when the directory is not entered, which tells the destructor that there is
        // nothing to restore.
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
}

namespace {

// Removes what it can below `path` and then `path`, and goes on past what
// it can't; `failure` gets the first thing that stayed.
void removeTree(const std::filesystem::path& path, std::string& failure) {
    std::error_code error;
    // symlink_status does not follow links, so a link to a folder is removed itself and its target
    // keeps its files.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) {
        // Collected before anything is deleted, so that the iterator never walks a directory that
        // is changing.
        std::vector<std::filesystem::path> children;
        for (std::filesystem::directory_iterator entry(path, error), end; !error && entry != end;
             entry.increment(error))
            children.push_back(entry->path());
        for (const std::filesystem::path& child : children) removeTree(child, failure);
    }
    // A path that is already gone returns false without an error and is no failure. A child that
    // stays also makes its parent fail, but the child's message came first and is kept.
    if (!std::filesystem::remove(path, error) && error && failure.empty())
        failure = "can't remove " + path.string() + ": " + error.message();
}

}  // namespace

void removeAll(const std::filesystem::path& path) {
    std::string failure;
    removeTree(path, failure);
    if (!failure.empty()) throw std::runtime_error(failure);
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
    std::string failure;
    removeTree(path_, failure);
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("can't read " + path.string());
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string readText(const std::filesystem::path& path) {
    auto bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("can't write " + path.string());
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace quorvex::test
