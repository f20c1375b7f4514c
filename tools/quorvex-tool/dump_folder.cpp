/*
 * Collects the dump's output in a hidden staging folder beside the requested one, so the final
 * name appears only when the dump is complete. Output paths pass through one check that keeps them
 * inside staging, and commit() then renames the whole folder into place. If commit() is not
 * reached or fails, the destructor deletes the staging folder. The free functions at the end read
 * the game's files through the shared FS::input.
 */
#include <cstdio>
#include <random>
#include <system_error>

#include "dump.h"
#include "util/error.h"
#include "util/tocommon/run/work_area.h"
#include "util/tocomp.h"
#include "util/vfs/file_container.h"
#include "util/vfs/file_stream.h"

namespace quorvex::tool {

namespace fs = std::filesystem;

DumpFolder::DumpFolder(fs::path finalPath) : final_(std::move(finalPath)) {
    // A trailing slash leaves the filename empty: "out/" becomes "out", which the staging name and
    // the rename need.
    if (final_.filename().empty()) final_ = final_.parent_path();
    std::error_code ec;
    if (fs::exists(final_, ec) && !(fs::is_directory(final_, ec) && fs::is_empty(final_, ec)))
        throw Error(strprintf("'%s' exists and is not an empty folder", final_.string().c_str()));
    // Staging shares the final folder's parent, so commit() can rename it instead of copying
    // across file systems.
    fs::path parent = final_.parent_path().empty() ? fs::path(".") : final_.parent_path();
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        fs::path candidate = parent / strprintf(".%s.dump-%08x", final_.filename().string().c_str(), random());
        if (fs::create_directory(candidate, ec)) {
            staging_ = candidate;
            break;
        }
        // A false result with no error means the name is already taken, so another random one is
        // tried; the 17th failure gives up.
        if (attempt == 16)
            throw Error(strprintf("Can't create a staging folder beside '%s': %s", final_.string().c_str(),
                                  ec.message().c_str()));
    }
}

DumpFolder::~DumpFolder() {
    if (committed_) return;
    std::error_code ec;
    fs::remove_all(staging_, ec);
}

fs::path DumpFolder::hostPath(std::string_view path, bool claim) {
    fs::path host = staging_;
    size_t start = 0;
    // The <= lets an empty path or a trailing slash produce an empty part, which is refused:
    // "dat/" yields "dat", then "" at start 4.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos ||
            part.find('\0') != std::string_view::npos || part.find(':') != std::string_view::npos)
            throw Error(strprintf("Can't dump a file named '%.*s'", static_cast<int>(path.size()), path.data()));
        host /= std::string(part);
        start = end + 1;
    }
    // Folders are not claimed, so folder() may name the same one repeatedly; a file path counts
    // once.
    if (!claim) return host;
    for (const std::string& done : written_)
        if (done == path) throw Error(strprintf("'%.*s' dumped twice", static_cast<int>(path.size()), path.data()));
    written_.emplace_back(path);
    fs::create_directories(host.parent_path());
    return host;
}

void DumpFolder::write(std::string_view path, std::span<const uint8_t> bytes) {
    FileStream file(hostPath(path), FileMode::Create);
    file.writeExact(bytes.data(), bytes.size());
    file.close();
}

void DumpFolder::write(std::string_view path, std::string_view text) {
    write(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void DumpFolder::write(std::string_view path, Stream& source) {
    FileStream file(hostPath(path), FileMode::Create);
    copyStream(file, source);
    file.close();
}

void DumpFolder::folder(std::string_view path) { fs::create_directories(hostPath(path, false)); }

void DumpFolder::warn(const std::string& message) {
    ++warnings_;
    std::string line = "dump.warning: " + message + "\n";
    // The message is written as plain bytes, so a percent sign in it is not taken as a format.
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void DumpFolder::commit() {
    std::error_code ec;
    if (fs::exists(final_, ec)) fs::remove(final_);  // the empty folder checked at the start
    fs::rename(staging_, final_, ec);
    if (ec)
        throw Error(strprintf("Can't rename '%s' to '%s': %s", staging_.string().c_str(), final_.string().c_str(),
                              ec.message().c_str()));
    // Set only after the rename succeeds; until then the destructor still removes staging.
    committed_ = true;
}

std::vector<uint8_t> gameBytes(const std::string& path) { return FS::input->get(path)->readAll(); }

std::vector<uint8_t> gameDecompressed(const std::string& path) {
    std::vector<uint8_t> packed = gameBytes(path);
    try {
        return tocomp::decompress(packed);
    } catch (const std::exception& error) {
        throw Error(strprintf("%s: %s", path.c_str(), error.what()));
    }
}

bool gameExists(const std::string& path) {
    try {
        // The lookup signals a missing file by throwing, so any standard exception here counts as
        // absent.
        FS::input->get(path);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace quorvex::tool
