/*
 * Reads a disc image back through external programs and turns their results into plain containers.
 * The text from isoinfo is parsed line by line into a map from directory to entries, and that map
 * is then walked from the root. The files from osirrox pass through a scratch directory, whose
 * contents are read into memory. The container function instead copies the bytes behind the header
 * itself.
 */
#include "support/iso_listing.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "support/run.h"
#include "support/temp_dir.h"

namespace quorvex::test {

namespace fs = std::filesystem;

std::vector<ListedEntry> isoinfoListing(const fs::path& image) {
    std::istringstream in(runOk({"isoinfo", "-l", "-i", image}));
    static const std::regex heading(R"(^Directory listing of (/.*?)/?\s*$)");
    // The groups are the type letter, the size, the extent and the name, so "[ 20 00] A.TXT;1"
    // gives extent 20.
    static const std::regex entry(
        R"(^([-d])[-rwxsStT]{9}\s+\d+\s+\d+\s+\d+\s+(\d+)\s+\S+\s+\d+\s+\d+\s+\[\s*(\d+)\s+[0-9a-fA-F]+\]\s+(.*?)\s*$)");
    std::map<std::string, std::vector<ListedEntry>> directories;
    std::string current;
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, m, heading)) {
            // The root becomes "", so that joining with "/" gives "/A.TXT" and not "//A.TXT".
            current = m[1] == "/" ? "" : std::string(m[1]);
            directories[current];
        } else if (std::regex_match(line, m, entry)) {
            std::string name = m[4];
            if (name == "." || name == "..") continue;
            // Directories keep their names whole; a file "A.TXT;1" becomes "A.TXT".
            if (m[1] != "d" && name.size() > 2 && name.compare(name.size() - 2, 2, ";1") == 0)
                name.resize(name.size() - 2);
            directories[current].push_back(ListedEntry{m[1] == "d", static_cast<uint32_t>(std::stoul(m[3])),
                                                       std::stoull(m[2]), current + "/" + name});
        }
    }
    std::vector<ListedEntry> out;
    auto walk = [&](auto& self, const std::string& directory) -> void {
        // Looking up an unlisted directory inserts an empty one, which leaves the outer loops'
        // references valid in a std::map.
        for (const ListedEntry& e : directories[directory]) {
            out.push_back(e);
            if (e.directory) self(self, e.path);
        }
    };
    walk(walk, "");
    return out;
}

std::map<std::string, std::vector<uint8_t>> osirroxFiles(const fs::path& image, const fs::path& scratch) {
    // Files left from an earlier extraction would otherwise appear in the result.
    removeAll(scratch);
    runOk({"osirrox", "-indev", image, "-extract", "/", scratch});
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& item : fs::recursive_directory_iterator(scratch))
        if (item.is_regular_file()) files["/" + fs::relative(item.path(), scratch).string()] = readFile(item.path());
    return files;
}

void stripCvmHeader(const fs::path& cvm, const fs::path& image) {
    std::ifstream in(cvm, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    // A file shorter than four bytes fails the read and is refused here too.
    if (!in || std::string(magic, 4) != "CVMH") throw std::runtime_error(cvm.string() + " is not a CVM container");
    in.seekg(0x1800);
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    // Copying no bytes at all sets the stream's fail bit, so a container that ends with its header
    // also throws below.
    out << in.rdbuf();
    if (!out) throw std::runtime_error("can't write " + image.string());
}

}  // namespace quorvex::test
