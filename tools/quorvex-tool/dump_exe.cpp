// The executable area of the dump: the text tables (skit titles, titles,
// places, journal) read through the tables the executable job rewrites,
// the pointer and text files of the main executable and its two overlays,
// the font-width table and the distribution mark's file.
#include "dump_exe.h"

#include <cctype>
#include <map>

#include "dump.h"
#include "util/error.h"
#include "util/tocommon/progress.h"
#include "util/tocommon/text.h"
#include "util/vfs/memory_stream.h"

namespace quorvex::tool {

uint32_t ProgramImage::word(uint32_t address) const {
    if (!contains(address, 4)) throw Error(strprintf("Address 0x%08X lies outside the program file", address));
    return loadU32(bytes.data() + (address - base));
}

std::string ProgramImage::raw(uint32_t address) const {
    if (!contains(address)) throw Error(strprintf("Address 0x%08X lies outside the program file", address));
    const uint8_t* start = bytes.data() + (address - base);
    const uint8_t* stop = bytes.data() + bytes.size();
    const uint8_t* end = std::find(start, stop, 0);
    return std::string(start, end);
}

std::string ProgramImage::text(uint32_t address) const {
    if (!contains(address)) throw Error(strprintf("Address 0x%08X lies outside the program file", address));
    MemoryStream stream(std::vector<uint8_t>(bytes.begin() + (address - base), bytes.end()));
    return StringEncoder::decode(stream, true, false).text;
}

bool hasParameterCodes(const std::string& text) {
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
        size_t close = text.find('>', at);
        if (close != at + 3) continue;
        auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
        if (!hex(text[at + 1]) || !hex(text[at + 2])) continue;
        int value = std::stoi(text.substr(at + 1, 2), nullptr, 16);
        if (value < 0x20 && value != 0x0A && value != 0x0B && value != 0x0C) return true;
    }
    return false;
}

namespace {

// Drops the parameterised codes of a text for a table entry that must be
// written, and says so.
std::string withoutParameterCodes(DumpFolder& out, const std::string& text, const std::string& where) {
    if (!hasParameterCodes(text)) return text;
    out.warn(where + ": a parameterised control code can't be written here and is left out");
    std::string kept;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<' && i + 3 < text.size() && text[i + 3] == '>' && hasParameterCodes(text.substr(i, 4))) {
            i += 3;
            continue;
        }
        kept += text[i];
    }
    return kept;
}

// One line of a titles or places file: the reader strips white space from
// both ends and takes a leading "*" for a group line.
std::string dtextLine(const std::string& line) {
    size_t lead = 0;
    while (lead < line.size() && line[lead] == ' ') ++lead;
    size_t trail = 0;
    while (trail < line.size() - lead && line[line.size() - 1 - trail] == ' ') ++trail;
    std::string middle = line.substr(lead, line.size() - lead - trail);
    std::string result;
    for (size_t i = 0; i < lead; ++i) result += "<20>";
    if (lead == 0 && !middle.empty() && middle[0] == '*') middle = "<2A>" + middle.substr(1);
    result += middle;
    for (size_t i = 0; i < trail; ++i) result += "<20>";
    return result;
}

// An entry of a titles or places file: the head line, then the body's
// lines; an empty line ends the entry, so a body's empty lines (and an
// empty head) have no form and are dropped.
std::string dtextEntry(DumpFolder& out, const std::string& head, const std::string& body, const std::string& where,
                       size_t headLimit) {
    std::string name = withoutParameterCodes(out, head, where);
    std::string description = withoutParameterCodes(out, body, where);
    // A name's line break would start the description: the rest of the
    // name moves there.
    if (size_t lineBreak = name.find('\n'); lineBreak != std::string::npos) {
        out.warn(where + ": a name with a line break has no form in the file; its second line starts the description");
        description = name.substr(lineBreak + 1) + (description.empty() ? "" : "\n" + description);
        name.erase(lineBreak);
    }
    if (name.empty()) {
        out.warn(where + ": an empty name has no form in the file and becomes a space");
        name = "<20>";
    }
    if (headLimit && StringEncoder::encode(name, {}).size() + 1 > headLimit)
        out.warn(strprintf("%s: the name is longer than the %zu bytes the job allows", where.c_str(), headLimit - 1));
    std::string entry = dtextLine(name) + "\n";
    bool dropped = false;
    for (size_t start = 0; !description.empty() && start <= description.size();) {
        size_t end = std::min(description.find('\n', start), description.size());
        std::string line = description.substr(start, end - start);
        if (line.empty())
            dropped = true;
        else
            entry += dtextLine(line) + "\n";
        start = end + 1;
    }
    if (dropped) out.warn(where + ": the description's empty lines have no form in the file and are left out");
    return entry + "\n";
}

void dumpSkitTitles(DumpFolder& out, const ProgramImage& exe) {
    // Titles are written as bytes, without the text encoder; a line break
    // is backslash-n, and a carriage return or a backslash-n of the title
    // has no form.
    std::string lines;
    for (int i = 0; i < 538; ++i) {
        std::string title = exe.raw(exe.word(0x53A3A4 + 28 * i));
        std::string line;
        bool lost = false;
        for (size_t c = 0; c < title.size(); ++c) {
            if (title[c] == '\n')
                line += "\\n";
            else if (title[c] == '\r')
                lost = true;
            else
                line += title[c];
        }
        if (lost || title.find("\\n") != std::string::npos)
            out.warn(strprintf("skit title %d holds a carriage return or a backslash-n, which have no form", i));
        lines += line + "\n";
    }
    out.write("exe/skit.titles", lines);
}

void dumpTitles(DumpFolder& out, const ProgramImage& exe) {
    const int groupSizes[] = {21, 17, 15, 15, 16, 14, 3};
    std::string file;
    for (int g = 0; g < 7; ++g) {
        file += strprintf("*%d\n", g);
        uint32_t base = exe.word(0x567F70 + 4 * g);
        for (int j = 0; j < groupSizes[g]; ++j) {
            uint32_t entry = base + 12 * j;
            if (exe.word(entry) == 0) break;
            file += dtextEntry(out, exe.text(exe.word(entry + 4)), exe.text(exe.word(entry + 8)),
                               strprintf("title %d/%d", g, j), 32);
        }
    }
    out.write("exe/titles.txt", file);
}

void dumpPlaces(DumpFolder& out, const ProgramImage& exe) {
    const int groupSizes[] = {21, 24, 18};
    std::string file;
    for (int g = 0; g < 3; ++g) {
        file += strprintf("*%d\n", g);
        uint32_t base = exe.word(0x55E430 + 4 * g);
        for (int j = 0; j < groupSizes[g]; ++j) {
            uint32_t record = base + 212 * j;
            auto field = [&](int n) { return exe.word(record + 4 * n); };
            if (field(5) == 0) continue;
            const std::string where = strprintf("place %d/%d", g, j);
            // The job gives fields 5, 6 and 24 the one new name.
            for (int other : {6, 24})
                if (field(other) != field(5) && field(other) != 0 && exe.text(field(other)) != exe.text(field(5)))
                    out.warn(strprintf("%s: field %d names another text than field 5 and gets the name", where.c_str(),
                                       other));
            std::string body = field(7) == 0 ? std::string() : exe.text(field(7));
            if (field(7) == 0)
                out.warn(where + ": no description: the job points every zero field of the record at an empty text");
            file += dtextEntry(out, exe.text(field(5)), body, where, 0);
        }
    }
    out.write("exe/places.txt", file);
}

// "## POINTER" entries lose trailing white space, so a trailing space is a
// tag; a trailing line break has no form.
std::string pointerEntryText(DumpFolder& out, std::string text, const std::string& where) {
    text = withoutParameterCodes(out, text, where);
    size_t trail = 0;
    while (trail < text.size() && text[text.size() - 1 - trail] == ' ') ++trail;
    text.erase(text.size() - trail);
    for (size_t i = 0; i < trail; ++i) text += "<20>";
    if (!text.empty() && text.back() == '\n') {
        out.warn(where + ": a text that ends in a line break has no form in the journal file");
        while (!text.empty() && text.back() == '\n') text.pop_back();
    }
    for (size_t at; (at = text.find("## POINTER ")) != std::string::npos;) text.replace(at, 1, "<23>");
    return text;
}

void dumpJournal(DumpFolder& out, const ProgramImage& exe) {
    for (int i = 0; i < 114; ++i) {
        uint32_t record = exe.word(0x5406D0 + 4 * i);
        const std::string where = strprintf("journal %04d", i);
        std::string synopsis = exe.text(exe.word(record));
        if (StringEncoder::encode(withoutParameterCodes(out, synopsis, where), {}).size() > 255)
            out.warn(where + ": the synopsis is longer than the 255 bytes the job keeps");
        std::string file = "## POINTER 0\n" + pointerEntryText(out, synopsis, where) + "\n";
        int n = 1;
        for (uint32_t sub = record + 8; exe.word(sub) == 0x5838E8; sub += 20, ++n) {
            std::string text = exe.text(exe.word(sub + 16));
            if (text.empty()) out.warn(strprintf("%s/%d: an empty text becomes a line break", where.c_str(), n - 1));
            file += strprintf("## POINTER %d\n", n) + pointerEntryText(out, text, where) + "\n";
        }
        out.write(strprintf("exe/journal/%04d.txt", i), file);
    }
}

ProgramImage programOf(const std::string& path, uint32_t base) {
    ProgramImage program;
    program.bytes = gameBytes(path);
    program.base = base;
    return program;
}

}  // namespace

void dumpExecutable(DumpFolder& out) {
    ProgressScope stage("Dumping the executable", 6);
    const ProgramImage exe = programOf("SLUS_213.86", ProgramImage::kExeBase);
    Progress::update(0, 0, "skit titles");
    dumpSkitTitles(out, exe);
    Progress::update(1, 0, "titles");
    dumpTitles(out, exe);
    Progress::update(2, 0, "places");
    dumpPlaces(out, exe);
    Progress::update(3, 0, "journal");
    dumpJournal(out, exe);
    Progress::update(4, 0, "pointers");
    dumpPointerTexts(out, exe, "main", nullptr);
    dumpPointerTexts(out, programOf("root/OV_PDVD_BTL_US.OVL", ProgramImage::kOverlayBase), "btl", &exe);
    dumpPointerTexts(out, programOf("root/OV_PDVD_FIELD_US.OVL", ProgramImage::kOverlayBase), "field", &exe);
    Progress::update(5, 0, "font widths");
    // The width table the patched width routine reads, one signed byte per
    // character code; the English executable's bytes at its address.
    const uint32_t widths = 0x5BB170;
    if (!exe.contains(widths, 256)) throw Error("SLUS_213.86: the executable ends before its width table");
    out.write("exe/font.width", std::span<const uint8_t>(exe.bytes.data() + (widths - exe.base), 256));
    // The distribution mark's text (any bytes; empty here).
    out.write("distributed.to", std::string_view());
    Progress::update(6);
}

}  // namespace quorvex::tool
