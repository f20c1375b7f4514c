/*
 * Decides whether the files in the work area may be reused, by comparing a stored description of
 * their source with that of the current run. currentOrigin builds the description from the opened
 * image set FS::input, so the image must be mounted first. adoptWorkArea then reads the old
 * record, empties the folder on a mismatch and writes the new record. Values are compared as plain
 * text, so changing how one is built makes existing work areas count as foreign.
 */
#include "app/work_area_origin.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "app/check.h"
#include "app/work_area_lock.h"
#include "util/error.h"
#include "util/platform/files.h"
#include "util/iso.h"
#include "util/pfs.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {

namespace fs = std::filesystem;

namespace {

// Every named record of the image set, depth first: path, extent, size,
// and whether it is a directory; the mounted containers under their mount
// names.
std::string directoryRecords(const ContainerPtr& imageSet) {
    std::string listing;
    // A std::function, because the lambda has to call itself. Lines follow the order of
    // children(), so the same records in another order give another digest.
    std::function<void(FileContainer&, const std::string&)> walk = [&](FileContainer& node, const std::string& path) {
        for (const ContainerPtr& child : node.children()) {
            // An unnamed child is skipped with everything below it.
            if (child->name.empty()) continue;
            std::string childPath = path + "/" + child->name;
            if (auto* entry = dynamic_cast<IsoEntry*>(child.get())) {
                // A file "/A/B.BIN" at extent 300 with 2048 bytes gives the line "/A/B.BIN 300
                // 2048 0".
                listing += strprintf("%s %u %u %d\n", childPath.c_str(), entry->record.extent(), entry->record.size(),
                                     entry->record.isDirectory() ? 1 : 0);
                if (entry->record.isDirectory()) walk(*child, childPath);
            } else if (dynamic_cast<MountContainer*>(child.get())) {
                listing += "mount " + childPath + "\n";
                walk(*child, childPath);
            }
        }
    };
    walk(*imageSet, "");
    return listing;
}

ContainerPtr findFile(const ContainerPtr& imageSet, const std::string& path) {
    try {
        return imageSet->get(path);
    } catch (const std::exception&) {
        // A failed lookup becomes null, which currentOrigin records as "missing" instead of
        // stopping the run.
        return nullptr;
    }
}

std::string digestOf(const std::string& text) {
    MemoryStream bytes(std::vector<uint8_t>(text.begin(), text.end()));
    return toHex(md5OfStream(bytes));
}

std::string recordedText(const fs::path& record) {
    std::string text;
    std::FILE* file = std::fopen(record.string().c_str(), "rb");
    // A record that can't be opened reads as empty, which adoptWorkArea treats as no record at
    // all.
    if (!file) return text;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, n);
    std::fclose(file);
    return text;
}

// The value of the line "key value" of a record; empty when there is none.
std::string valueOf(const std::string& text, const std::string& key) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        // The space after the key keeps "image" from matching a longer key. The value may hold
        // spaces itself: "image 700 5 ab" gives "700 5 ab".
        if (line.starts_with(key + " ")) return std::string(line.substr(key.size() + 1));
        at = end + 1;
    }
    return {};
}

// Removes everything of the work area but its lock and record; the
// folders stay, emptied. Whether anything was there.
bool emptyWorkArea(const fs::path& folder) {
    bool removed = false;
    std::error_code error;
    // If the folder can't be listed, the loop is skipped and the error is raised after it.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // The claim on the work area rests on the lock file, so it must survive; the record is
        // replaced later by writeRecord.
        if (name == kWorkAreaLockName || name == kWorkAreaRecordName) continue;
        std::error_code kind;
        // A link to a directory is removed as a link, leaving the files it points to alone.
        if (entry.is_directory(kind) && !entry.is_symlink(kind)) {
            for (const fs::directory_entry& inner : fs::directory_iterator(entry.path(), error)) {
                fs::remove_all(inner.path(), error);
                if (error) break;
                removed = true;
            }
        } else {
            fs::remove(entry.path(), error);
            removed = true;
        }
        // Leaves at once, since the next successful call would clear the error and hide the
        // failure.
        if (error) break;
    }
    if (error)
        throw Error(strprintf("Can't empty the work area '%s': %s", folder.string().c_str(), error.message().c_str()));
    // Stays false when there were only empty folders, and then no message is logged.
    return removed;
}

// Written under a temporary name and renamed into place, like every
// work-area file. Fails naming the folder, which is what the player must
// make writable.
void writeRecord(const fs::path& folder, const std::string& text) {
    const fs::path record = folder / kWorkAreaRecordName;
    fs::path staged = record;
    staged += ".part";
    std::FILE* file = std::fopen(staged.string().c_str(), "wb");
    if (!file) throw Error(folderUnwritableMessage(folder.string(), std::strerror(errno)));
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    int reason = errno;
    // fclose comes first in the test so that it runs after a short write too. It can fail on its
    // own, as it flushes the buffered bytes.
    written = std::fclose(file) == 0 && written;
    if (!written) reason = errno ? errno : reason;
    std::error_code error;
    // Until the rename, the earlier record stays whole under its own name.
    if (written) fs::rename(staged, record, error);
    if (!written || error) {
        // A separate code, so that the cleanup doesn't overwrite the error reported below.
        std::error_code ignored;
        fs::remove(staged, ignored);
        throw Error(
            folderUnwritableMessage(folder.string(), error ? error.message() : std::string(std::strerror(reason))));
    }
}

}  // namespace

// The keys must match those adoptWorkArea looks up; the "#" line matches neither and is passed
// over.
std::string WorkAreaOrigin::text() const {
    return "# What the work area was made from; a run of another image or translation empties it.\n"
           "translation " +
           translation + "\nimage " + image + "\n";
}

WorkAreaOrigin currentOrigin(const std::string& inputPath) {
    WorkAreaOrigin origin;
    // "none" keeps the value from being empty, which is what valueOf returns for an absent line.
    origin.translation = embeddedArchiveDigest.empty() ? std::string("none") : std::string(embeddedArchiveDigest);
    std::string identity = directoryRecords(FS::input);
    for (const ExpectedDigest& checked : expectedDigests) {
        // The single-job options run without the input check: an image
        // without one of these files is known by its absence.
        std::string digest = "missing";
        if (ContainerPtr file = findFile(FS::input, checked.path)) {
            digest = toHex(md5OfStream(*file->open(FileMode::Read)));
            file->close();
        }
        identity += checked.path + " " + digest + "\n";
    }
    std::error_code error;
    auto modified = fs::last_write_time(platform::hostPath(inputPath), error);
    // The time is a raw clock count, good only for comparing; 0 stands in when it can't be read.
    origin.image = strprintf("%llu %lld %s", static_cast<unsigned long long>(FS::imageSize(FS::input)),
                             error ? 0LL : static_cast<long long>(modified.time_since_epoch().count()),
                             digestOf(identity).c_str());
    return origin;
}

void adoptWorkArea(const WorkAreaOrigin& origin) {
    const fs::path folder = workAreaFolder();
    const std::string recorded = recordedText(folder / kWorkAreaRecordName);
    const char* why = nullptr;
    // The first difference found is the one reported, so when both differ the message names the
    // translation.
    if (recorded.empty())
        why = "it has no record of what it was made from";
    else if (valueOf(recorded, "translation") != origin.translation)
        why = "it was made with another translation";
    else if (valueOf(recorded, "image") != origin.image)
        why = "it was made from another input image";
    if (why && emptyWorkArea(folder))
        logLine(strprintf("Work area '%s' emptied before the jobs: %s", folder.string().c_str(), why));
    // Written last: if emptying fails halfway, the old record still differs and the next run
    // empties the folder again.
    writeRecord(folder, origin.text());
}

}  // namespace quorvex
