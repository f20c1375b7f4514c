// Text relocation by reference, for the main executable and the BTL and
// FIELD overlays.
//
// Most texts are reached through references in code and data: 32-bit
// pointer words, and MIPS instruction pairs that build an address in two
// halves (LUI for the upper 16 bits, then ADDIU, ADDI or ORI for the lower
// 16). A pointer file per program part lists each translated text's area
// and its references; a directory of text files per program part holds the
// translations and raw data patches. Each pass frees the areas of the
// texts it translates, places the translations in free space and rewrites
// every reference.
//
// The two overlays load at the same addresses, so an overlay address means
// a different byte in each of them: lengths, references and rewritten LUI
// instructions found at overlay addresses are kept with the file of the
// pass that read them, and only main-executable ones are shared by all
// passes.
//
// Threads: the patch thread, inside the executable job.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/vfs/stream.h"

namespace quorvex::exe {

inline constexpr uint32_t kNoLui = 0xFFFFFFFF;

// One reference to a text: the pointer word at `at`, or the instruction
// pair whose lower instruction is at `at` and whose LUI is at `lui`.
struct PATCH_INFO {
    uint32_t at = 0;
    uint32_t lui = kNoLui;
    bool operator==(const PATCH_INFO&) const = default;
};

// One line of a pointer file: START "-" LENGTH ":" REFERENCE {"," REFERENCE},
// all hexadecimal; a reference is 8 digits (pointer word) or 8 digits, "_",
// 8 digits (lower instruction, then its LUI).
struct PointerLine {
    uint32_t start = 0;
    uint32_t length = 0;
    std::vector<PATCH_INFO> refs;
    int line = 0;  // in its file, from 1
};

// The lines of a pointer file, blank lines skipped. Fails with "Invalid
// char" on a bad digit and "Invalid INSTRUCTION patch" on a reference whose
// ninth character is not "_". With the file's path, errors name it and the
// line ("exe/pointers/main.txt:3: Invalid char").
std::vector<PointerLine> parsePointerFile(std::string_view content, std::string_view file = {});
PATCH_INFO parseReference(std::string_view reference);

// A text line of a text file: the address of the English text and the
// translation, tagged, with "\n" already turned into a line feed.
struct TextLine {
    uint32_t address = 0;
    std::string text;
    bool operator==(const TextLine&) const = default;
};
// A raw data patch: bytes written as they are at an address.
struct RawPatch {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const RawPatch&) const = default;
};
using TextFileItem = std::variant<TextLine, RawPatch>;

// The text lines and raw data patches of a text file, in file order:
// comments ("#", "//", "/* ... */" blocks) and blank lines skipped, a line
// starting with "@@" ending the file. With the file's path, errors name it
// and the line; `lines`, when given, receives the line of each item.
std::vector<TextFileItem> parseTextFile(std::string_view content, std::string_view file = {},
                                        std::vector<int>* lines = nullptr);

// The bytes of a raw data patch of the given TYPE (compared in lower case)
// and VALUES: "string" and "stringz" (the characters between single
// quotes, stringz with a 0 byte after), "ubyte", "ushort", "uint" (numbers
// separated by commas, little-endian) and "float" (IEEE single precision).
std::vector<uint8_t> rawPatchBytes(std::string_view type, std::string_view values);

// Fails when the address lies in an area the journal step owns: its text
// area [0x5838D0, 0x5B64D0) and its pointer table [0x5406D0, 0x540898).
void checkReserved(uint32_t address);

class ExeImage;

// The tables of the pointer sub-step and its three passes, over the
// executable image they patch.
class PointerPatcher {
public:
    explicit PointerPatcher(ExeImage& image) : image_(image) {}

    // The file an address belongs to in the current pass: the main
    // executable for every address below the overlay base, else the
    // overlay of the pass (or, in the "main" pass, no overlay).
    using FileKey = std::pair<int, uint32_t>;

    // A reference, the file it lies in and the pointer-file line that
    // listed it ("exe/pointers/main.txt:3"; empty when unknown).
    struct Reference {
        PATCH_INFO info;
        int file = 0;
        std::string origin;
    };

    // One pass: `name` is "main", "btl" or "field". The overlay, when
    // given, is loaded into the image for the pass; it stays loaded.
    void pass(const std::string& name, const StreamPtr& overlay);

    // Reads "exe/pointers/" + name + ".txt" into the whole-step tables. A
    // line whose text area or references lie outside every loaded part (the
    // main executable, and the overlay of an overlay pass) fails naming the
    // line; an overlay address in the "main" pass, where no overlay is
    // loaded, is left to the reference's own report.
    void readPointerFile(const std::string& name);
    // `file` names the lines' file in the errors they cause later.
    void addPointerLines(const std::vector<PointerLine>& lines, std::string_view file = {});
    // Applies a text file's raw data patches and frees its texts, queueing
    // them for placement; errors name `file` and the line.
    void processTexts(std::string_view content, std::string_view file = {});
    // Places the queued texts, longest first.
    void placeQueuedTexts();

    // Zeroes and frees the English text area that starts at the address.
    void freeText(uint32_t address);
    // Places one translation and points every reference of the old
    // addresses to it.
    void placeText(const std::string& text, const std::vector<uint32_t>& addresses);

    // Rewrites one reference to point to `placed`.
    void patchReference(const PATCH_INFO& info, uint32_t placed);

    // Selects the pass without loading anything (for the pass driver and
    // for tests that set up the streams themselves).
    void beginPass(const std::string& name);

    int fileOf(uint32_t address) const;

    // Whole step.
    std::map<FileKey, uint32_t> textLengths;
    std::map<FileKey, std::vector<Reference>> textRefs;
    std::set<FileKey> patchedLui;
    // One pass.
    std::map<size_t, std::map<std::string, std::vector<uint32_t>>> byLength;
    std::set<uint32_t> patchedAddresses;
    // The text-file line of each queued translation (its first, when
    // several lines hold the same text).
    std::map<std::string, std::string> textOrigins;

private:
    ExeImage& image_;
    int passFile_ = 0;
};

// The pointer sub-step: passes "main", "btl" and "field", the overlays
// taken from the work area.
void patchPointers(ExeImage& image);

}  // namespace quorvex::exe
