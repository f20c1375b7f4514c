/*
 * Loads a script file with a header, text tables, function descriptors, instructions and a string
 * block, lists it as text, and writes it back with its strings encoded anew. Loading goes from the
 * header to views of the blocks, then to the table directory and the strings it leads to, then to
 * the instructions and the strings they push. A loaded string remembers the file offset of the
 * slot that points to it. Writing relies on this: it keeps the bytes before the string block,
 * appends the strings and patches their slots.
 */
#include "util/sb7.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#include "util/error.h"
#include "util/vfs/memory_stream.h"
#include "util/vfs/window_stream.h"

namespace quorvex {

namespace {

// Keeps a string on one line of the listing. Backslashes aren't escaped, so a line break and a
// literal backslash followed by n look the same and the listing can't be turned back into the
// exact text.
std::string escapeLineBreaks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

void writeLine(Stream& output, const std::string& line) {
    output.writeText(line);
    output.writeText("\n");
}

}  // namespace

SB7Header SB7Header::read(Stream& stream) {
    uint8_t raw[kSize];
    stream.readExact(raw, kSize);
    SB7Header h;
    std::memcpy(h.version.data(), raw, h.version.size());
    // The order here is the order of the words in the file, so moving an entry assigns the wrong
    // values without any error.
    uint32_t* fields[] = {&h.unk_ptr0,          &h.TextTable2, &h.infoCount,  &h.infoSize,    &h.infoOffset,
                          &h.unk_ptr1,          &h.tableCount, &h.tableSize,  &h.tableOffset, &h.instructionSize,
                          &h.instructionOffset, &h.textSize,   &h.textOffset, &h.unk_ptr2,    &h.unk_ptr3};
    // 15 words of 4 bytes after the 32-byte version make 92 bytes; adding a field without changing
    // kSize stops the build.
    static_assert(sizeof fields / sizeof fields[0] * 4 + 32 == kSize);
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) *fields[i] = loadU32(raw + 32 + 4 * i);
    return h;
}

// An opcode without a name gives an empty string rather than null, so dump() can format the result
// directly.
const char* INST::mnemonic(uint32_t opcode) {
    switch (opcode) {
        case 0x000:
            return "?PUSH_VAR";
        case 0x001:
            return "?PUSH_LVAR";
        case 0x002:
            return "PUSH_CONST";
        case 0x003:
            return "POP";
        case 0x004:
            return "?ASSIGN";
        case 0x00B:
            return "?COMP";
        case 0x00C:
            return "RETURN";
        case 0x00D:
            return "?JUMP";
        case 0x00E:
            return "?JUMP_COND";
        case 0x010:
            return "CALL";
        case 0x01C:
            return "?SUM";
        case 0x3F3:
            return "?FLAG_RELATED";
        case 0x411:
            return "ITEM_GET_COUNT";
        case 0x42B:
            return "PRINT_CONSOLE";
        case 0x42D:
            return "CREATE_MOTION";
        case 0x434:
            return "PRINTF";
        case 0x436:
            return "MOTION";
        case 0x450:
            return "TEX_CHANGE";
        case 0x453:
            return "INFO_BOX";
        default:
            return "";
    }
}

// ---- PatchString ----

PatchString::PatchString(uint32_t slot, Stream& textStream) : pointerOffset(slot) {
    // The last argument is the script style, which dump() turns off when it decodes the same bytes
    // for its listing.
    StringEncoder::Decoded decoded = StringEncoder::decode(textStream, false, true);
    text = std::move(decoded.text);
    // A second copy of the text as it was loaded; toBytes() encodes `text`, so edits belong there.
    loadedText = text;
    params = std::move(decoded.params);
}

PatchString::PatchString(uint32_t slot) : pointerOffset(slot) {}

std::vector<uint8_t> PatchString::toBytes() {
    std::vector<uint8_t> bytes = StringEncoder::encode(text, params);
    bytes.push_back(0);
    return bytes;
}

// ---- SB7 ----

SB7::SB7(StreamPtr input) : source(std::move(input)) {
    if (!source) throw Error("SB7: no input stream");
    uint64_t fileSize = source->size();
    uint64_t at = source->position();
    // The position is compared first because the unsigned subtraction would wrap if it lay past
    // the end.
    if (at > fileSize || fileSize - at < SB7Header::kSize)
        throw Error(strprintf("SB7: the file is too short for its %u-byte header (%llu bytes)", SB7Header::kSize,
                              static_cast<unsigned long long>(fileSize)));
    header = SB7Header::read(*source);

    textTableStream = blockView("text-table", header.tableOffset, header.tableSize);
    // The writer keeps the old textSize while the block it writes may be
    // shorter, so the string block is read up to the end of the file at most.
    if (header.textOffset > fileSize)
        throw Error(strprintf("SB7: the string block (offset %08X) starts past the end of the file (%llu bytes)",
                              header.textOffset, static_cast<unsigned long long>(fileSize)));
    // With a header size of 1000h and only C00h bytes left in the file, textSize_ is C00h. The
    // check above keeps the subtraction from wrapping, and header.textSize stays as read.
    textSize_ = static_cast<uint32_t>(std::min<uint64_t>(header.textSize, fileSize - header.textOffset));
    textStream = blockView("string", header.textOffset, textSize_);
    infoStream = blockView("function-descriptor", header.infoOffset, header.infoSize);
    instructionStream = blockView("instruction", header.instructionOffset, header.instructionSize);

    // The order matters: the table strings need the directory, the instruction strings need the
    // instructions, and both need textStream and textSize_ from above.
    loadTableOffsets();
    loadTableStrings();
    loadInstructions();
    loadInstructionStrings();
}

StreamPtr SB7::blockView(const char* label, uint32_t offset, uint32_t size) {
    // Added in 64 bits: offset FFFFFFF0h with size 20h would wrap to 10h in 32 bits and pass the
    // check.
    uint64_t end = uint64_t{offset} + size;
    if (end > source->size())
        throw Error(strprintf("SB7: the %s block (offset %08X, %u bytes) runs past the end of the file (%llu bytes)",
                              label, offset, size, static_cast<unsigned long long>(source->size())));
    return std::make_shared<SliceStreamNoClose>(source, offset, end);
}

void SB7::loadTableOffsets() {
    // A directory that cannot fit the block is refused before anything is
    // read or allocated for it.
    if (uint64_t{header.tableCount} * 4 > header.tableSize)
        throw Error(strprintf("SB7: %u text tables don't fit the text-table block of %u bytes", header.tableCount,
                              header.tableSize));
    tableOffsets.clear();
    tableOffsets.reserve(size_t{header.tableCount} + 1);
    textTableStream->setPosition(0);
    for (uint32_t i = 0; i < header.tableCount; ++i) tableOffsets.push_back(textTableStream->readU32());
    // The block's size closes the list, so the last table also ends where the next offset says.
    // Two tables at 8 and 20h in a block of 40h bytes give 8, 20h, 40h: six entries, then eight.
    tableOffsets.push_back(header.tableSize);
}

std::vector<uint32_t> SB7::getTable(int table) {
    // The last offset is only an end mark, so valid tables run from 0 to tableOffsets.size() - 2.
    if (table < 0 || static_cast<size_t>(table) + 1 >= tableOffsets.size())
        throw Error(strprintf("SB7: there is no text table %d (the file has %zu)", table,
                              tableOffsets.empty() ? size_t{0} : tableOffsets.size() - 1));
    uint64_t start = tableOffsets[static_cast<size_t>(table)];
    uint64_t end = tableOffsets[static_cast<size_t>(table) + 1];
    std::vector<uint32_t> entries;
    // A table that ends before it starts holds no entry; one that reaches
    // past the block fails on the read.
    for (uint64_t p = start; p < end; p += 4) {
        // A length that isn't a multiple of 4 still yields a whole last entry: from 8 to 0Eh the
        // entries at 8 and 0Ch are read, the second ending at 10h. This test stops such an entry
        // from leaving the block.
        if (p + 4 > header.tableSize)
            throw Error(strprintf("SB7: text table %d (offset %llu) runs past the text-table block of %u bytes", table,
                                  static_cast<unsigned long long>(start), header.tableSize));
        textTableStream->setPosition(p);
        entries.push_back(textTableStream->readU32());
    }
    return entries;
}

// The two offsets have different bases: `pointerOffset` is the slot's place in the file, while
// `stringOffset` counts from the start of the string block.
PatchString SB7::loadString(uint32_t pointerOffset, uint32_t stringOffset) {
    // A reference at or past the end of the string block is an empty text.
    if (stringOffset >= textSize_) return PatchString(pointerOffset);
    textStream->setPosition(stringOffset);
    std::optional<PatchString> loaded;
    try {
        loaded.emplace(pointerOffset, *textStream);
    } catch (const Error& error) {
        throw Error(strprintf("SB7: the string at %08X (pointed to from %08X) is damaged: %s", stringOffset,
                              pointerOffset, error.what()));
    }
    // The budget is shared by all loaded strings and charged for each reference, so many slots
    // pointing at one long string can't use up memory unnoticed. Comparing before subtracting
    // keeps the unsigned budget from wrapping.
    if (loaded->text.size() > textBudget_)
        throw Error(strprintf("SB7: the strings exceed %llu bytes of text; the string block is damaged",
                              static_cast<unsigned long long>(kTextBudget)));
    textBudget_ -= loaded->text.size();
    return std::move(*loaded);
}

void SB7::loadTableStrings() {
    tableStrings.clear();
    // Tables follow each other in the block, so together they hold at most
    // one entry per word of it; a directory whose tables overlap beyond that
    // would multiply the work with every table.
    uint64_t total = 0;
    // Rounds up like getTable(), which reads a whole entry for a partial word. In a block of 40h
    // bytes the limit is 16 entries; tables at 8 and 20h hold 6 + 8 = 14 and pass.
    for (size_t i = 0; i + 1 < tableOffsets.size(); ++i)
        if (tableOffsets[i + 1] > tableOffsets[i]) total += (uint64_t{tableOffsets[i + 1]} - tableOffsets[i] + 3) / 4;
    if (total > header.tableSize / 4)
        throw Error(strprintf("SB7: the text tables overlap (%llu entries in a text-table block of %u bytes)",
                              static_cast<unsigned long long>(total), header.tableSize));
    for (size_t i = 0; i + 1 < tableOffsets.size(); ++i) {
        std::vector<uint32_t> entries = getTable(static_cast<int>(i));
        for (size_t j = 0; j < entries.size(); ++j) {
            // The slot's place in the file: a block at 100h, a table at 8 and entry 2 give 100h +
            // 8 + 8 = 110h. write() later stores the new string offset there.
            uint64_t slot = uint64_t{header.tableOffset} + tableOffsets[i] + 4 * j;
            tableStrings.push_back(loadString(static_cast<uint32_t>(slot), entries[j]));
        }
    }
}

void SB7::loadInstructions() {
    instructions.clear();
    // With whole instructions only, the loop below can't reach the end of the block in the middle
    // of one.
    if (header.instructionSize % INST::kSize != 0)
        throw Error(strprintf("SB7: the instruction block of %u bytes is not made of %u-byte instructions",
                              header.instructionSize, INST::kSize));
    instructions.reserve(header.instructionSize / INST::kSize);
    instructionStream->setPosition(0);
    while (!instructionStream->eof()) {
        INST inst;
        inst.opcode = instructionStream->readU32();
        inst.kind = instructionStream->readU32();
        inst.value = instructionStream->readU32();
        inst.target = instructionStream->readU32();
        instructions.push_back(inst);
    }
}

void SB7::loadInstructionStrings() {
    instructionStrings.clear();
    for (size_t k = 0; k < instructions.size(); ++k) {
        const INST& inst = instructions[k];
        if (inst.opcode != INST::PUSH_CONST || inst.kind != INST::KIND_STRING) continue;
        // `value` is the third word, after opcode and kind, hence the 8. For a block at 200h and
        // 16-byte instructions, number 3 has its slot at 200h + 30h + 8 = 238h.
        uint64_t slot = uint64_t{header.instructionOffset} + INST::kSize * k + 8;
        instructionStrings.push_back(loadString(static_cast<uint32_t>(slot), inst.value));
    }
}

// The number of descriptors follows from infoSize; header.infoCount isn't consulted. The block is
// read again on each call.
std::vector<ICB> SB7::readInfoCodeBlocks() {
    if (header.infoSize % ICB::kSize != 0)
        throw Error(strprintf("SB7: the function-descriptor block of %u bytes is not made of %u-byte descriptors",
                              header.infoSize, ICB::kSize));
    std::vector<ICB> blocks;
    blocks.reserve(header.infoSize / ICB::kSize);
    infoStream->setPosition(0);
    while (!infoStream->eof()) {
        ICB icb;
        for (uint32_t& field : icb.fields) field = infoStream->readU32();
        blocks.push_back(icb);
    }
    return blocks;
}

// Decodes from the source stream, so it returns the text as stored in the file, not an edit made
// to tableStrings or instructionStrings. An offset past the block gives an empty text, as in
// loadString().
std::string SB7::stringAt(uint32_t stringOffset, bool scriptStyle) {
    if (stringOffset >= textSize_) return {};
    textStream->setPosition(stringOffset);
    return StringEncoder::decode(*textStream, false, scriptStyle).text;
}

std::vector<std::string> SB7::getStrings(const std::vector<uint32_t>& offsets) {
    std::vector<std::string> texts;
    texts.reserve(offsets.size());
    for (uint32_t offset : offsets) texts.push_back(stringAt(offset, false));
    return texts;
}

void SB7::checkWritable() {
    // The writer keeps [0, textOffset) and appends the strings after it, so
    // the header and every pointer slot must lie before the string block.
    if (header.textOffset < SB7Header::kSize)
        throw Error(strprintf("SB7: the string block at %08X overlaps the header; the file can't be rewritten",
                              header.textOffset));
    auto checkSlot = [&](const PatchString& p) {
        // A slot may end exactly where the string block starts. One reaching further would be
        // patched over string bytes already written.
        if (uint64_t{p.pointerOffset} + 4 > header.textOffset)
            throw Error(
                strprintf("SB7: the string pointer at %08X lies in the string block at %08X; the file can't "
                          "be rewritten",
                          p.pointerOffset, header.textOffset));
    };
    for (const PatchString& p : tableStrings) checkSlot(p);
    for (const PatchString& p : instructionStrings) checkSlot(p);
}

void SB7::write(Stream& output) {
    if (output.size() != 0 || output.position() != 0) throw Error("SB7: the output stream must be empty");
    // Runs before the first byte is written, so a refusal leaves the output empty.
    checkWritable();

    // 1. Everything before the string block, byte for byte.
    SliceStreamNoClose kept(source, 0, header.textOffset);
    copyStream(output, kept, true);

    // 2. The version field.
    uint8_t version[32] = {};
    // Copies the name without its terminating zero; the rest of the 32 bytes is zero, so nothing
    // of the old version text remains.
    std::memcpy(version, kVersion, sizeof kVersion - 1);
    auto writeAt = [&](uint64_t offset, const void* bytes, size_t count) {
        // Goes back to the end after patching. Otherwise the next string would be written right
        // behind the patched slot, over kept data.
        uint64_t end = output.position();
        output.setPosition(offset);
        output.writeExact(bytes, count);
        output.setPosition(end);
    };
    writeAt(0, version, sizeof version);

    // 3-4. The strings, identical encodings sharing one copy, and the slots.
    std::unordered_map<std::string, uint32_t> written;
    auto place = [&](PatchString& p) {
        std::vector<uint8_t> bytes = p.toBytes();
        // The key is the encoded form with its terminating zero, so strings with equal bytes share
        // one copy, whether they come from a table or an instruction.
        std::string key(bytes.begin(), bytes.end());
        auto found = written.find(key);
        uint32_t offset;
        if (found != written.end()) {
            offset = found->second;
        } else {
            // Slots hold offsets from the start of the string block: with textOffset 400h and the
            // output at 412h, the slot gets 12h.
            uint64_t relative = output.position() - header.textOffset;
            if (relative > UINT32_MAX) throw Error("SB7: the string block exceeds 4 GiB");
            offset = static_cast<uint32_t>(relative);
            output.writeExact(bytes.data(), bytes.size());
            written.emplace(std::move(key), offset);
        }
        uint8_t slot[4];
        storeU32(slot, offset);
        writeAt(p.pointerOffset, slot, sizeof slot);
    };
    // Table strings are placed first, then instruction strings, which fixes the order of the new
    // block.
    for (PatchString& p : tableStrings) place(p);
    for (PatchString& p : instructionStrings) place(p);

    // 5. The file ends on a multiple of 4.
    static const uint8_t zeros[4] = {};
    // At position 4099 one zero is added. At 4100 the inner term is 4, and the outer remainder
    // makes it 0.
    output.writeExact(zeros, (4 - output.position() % 4) % 4);
}

// The stream comes back positioned at its end, so a reader has to set the position first.
StreamPtr SB7::toStream() {
    auto memory = std::make_shared<MemoryStream>();
    write(*memory);
    return memory;
}

void SB7::dump(Stream& output) {
    // Tables with their strings.
    int running = 0;
    // `running` counts on across the tables in the order loadTableStrings() uses, so the second
    // number in a line is the string's index in tableStrings.
    for (size_t t = 0; t + 1 < tableOffsets.size(); ++t) {
        writeLine(output, strprintf("TABLE(%zu):", t));
        std::vector<std::string> texts = getStrings(getTable(static_cast<int>(t)));
        for (size_t i = 0; i < texts.size(); ++i, ++running)
            writeLine(output, strprintf("\t\t\t(%4zu|%4d):'", i, running) + escapeLineBreaks(texts[i]) + "'");
    }

    // Function descriptors.
    std::vector<ICB> blocks = readInfoCodeBlocks();
    writeLine(output, "ICB:");
    std::map<uint64_t, size_t> functionAt;  // first instruction index -> first descriptor starting there
    for (size_t n = 0; n < blocks.size(); ++n) {
        uint64_t place = uint64_t{ICB::kSize} * n;
        writeLine(output, strprintf("\t\t\t%-3zu:    ICB_PTR_ZERO(%08llX) ICB_PTR(%08llX) I_PTR(%08X):LEN(%u)", n,
                                    static_cast<unsigned long long>(place),
                                    static_cast<unsigned long long>(header.infoOffset + place),
                                    blocks[n].instructionOffset(), blocks[n].length()));
        // emplace keeps the entry already there, so when descriptors share a start, the function
        // is labelled with the lowest number.
        functionAt.emplace(blocks[n].instructionOffset() / INST::kSize, n);
    }

    // Instructions, grouped by the function that starts at each.
    writeLine(output, "INSTRUCTIONS:");
    int counter = 0;
    for (size_t k = 0; k < instructions.size(); ++k) {
        auto function = functionAt.find(k);
        if (function != functionAt.end()) {
            writeLine(output, strprintf("\tF%zu:", function->second));
            // Instruction numbers restart at 0 with each function.
            counter = 0;
        }
        const INST& inst = instructions[k];
        std::string line = strprintf("\t\tI%03d: %03X: %08X (%08X, %08X) ; %s ", counter, inst.opcode, inst.kind,
                                     inst.value, inst.target, INST::mnemonic(inst.opcode));
        if (inst.opcode == INST::PUSH_CONST) {
            if (inst.kind == INST::KIND_STRING) {
                line += "'" + escapeLineBreaks(stringAt(inst.value, false)) + "'";
            } else if (inst.kind == INST::KIND_NUMBER) {
                // For numbers, `target` holds the subtype and `value` the raw bits: FFFFFFFFh as
                // an integer prints -1, and 3F800000h as a float prints 1.000000f. An unknown
                // subtype throws after the earlier lines have already gone to the output.
                if (inst.target == INST::NUMBER_INT)
                    line += strprintf("%d", static_cast<int32_t>(inst.value));
                else if (inst.target == INST::NUMBER_FLOAT)
                    line += strprintf("%ff", static_cast<double>(std::bit_cast<float>(inst.value)));
                else
                    throw Error(
                        strprintf("SB7: instruction %zu pushes a number of unknown subtype %u", k, inst.target));
            } else if (inst.kind == INST::KIND_TABLE) {
                // For a table push the table's number is in `target`, not in `value`.
                line += strprintf("TABLE(%d)", static_cast<int32_t>(inst.target));
            }
        } else if (inst.opcode == INST::PUSH_VAR || inst.opcode == INST::PUSH_LVAR) {
            // For the variable pushes the number shown comes from `kind`.
            line += strprintf("%d", static_cast<int32_t>(inst.kind));
        } else if (inst.opcode == INST::CALL) {
            if (inst.target % ICB::kSize != 0) std::fputs("invalid_call? ", stdout);
            // The call target is a byte offset into the descriptor block, so dividing by the
            // descriptor size gives the number used in the ICB list above.
            line += strprintf("F%u", inst.target / ICB::kSize);
        } else if (inst.opcode == INST::JUMP || inst.opcode == INST::JUMP_COND) {
            if (inst.target % INST::kSize != 0) std::fputs("invalid_jump? ", stdout);
            line += strprintf("I%03u", inst.target / INST::kSize);
        }
        writeLine(output, line);
        ++counter;
    }
}

std::string SB7::headerListing() const {
    const SB7Header& h = header;
    // The version may fill all 32 bytes without a terminating zero, so its length is limited by
    // the field.
    size_t length = 0;
    while (length < h.version.size() && h.version[length] != 0) ++length;
    std::string version(reinterpret_cast<const char*>(h.version.data()), length);
    std::string out;
    out += strprintf("VERSION: '%s' (%04X)\n", version.c_str(), SB7Header::kSize);
    out += strprintf("unk_ptr0      (%08X)\n", h.unk_ptr0);
    out += strprintf("TextTable2    (%08X)\n", h.TextTable2);
    out += strprintf("InfoCodeBlock (%08X, %u, %u)\n", h.infoOffset, h.infoSize, h.infoCount);
    out += strprintf("unk_ptr1:     (%08X)\n", h.unk_ptr1);
    out += strprintf("TextTable     (%08X, %u, %u)\n", h.tableOffset, h.tableSize, h.tableCount);
    out += strprintf("Instructions  (%08X, %u)\n", h.instructionOffset, h.instructionSize);
    // Shows the size stated in the header, which may be larger than the textSize_ that loading
    // uses.
    out += strprintf("Text          (%08X, %u)\n", h.textOffset, h.textSize);
    out += strprintf("unk_ptr2:     (%08X)\n", h.unk_ptr2);
    out += strprintf("unk_ptr3:     (%08X)\n", h.unk_ptr3);
    return out;
}

void SB7::dumpHeader() const { std::fputs(headerListing().c_str(), stdout); }

}  // namespace quorvex
