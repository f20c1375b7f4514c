// The battle area of the dump: the text records of the battle scripts, of
// the final battle and of the enemy with events, the enemy list and the
// enemies' skill names, and the battle picture.
//
// A text record is 288 bytes: a 32-byte name and a 256-byte description,
// each its text followed by zero bytes (a text may fill its field). The
// files hold records among other data, so the dump finds them by that
// shape: a non-empty name of text bytes and its zero padding, directly
// followed by a description of text bytes and its zero padding. Skill
// names are 32-byte fields of their own: a name of printable characters
// starting with a capital letter, on a 4-byte boundary, and its zero
// padding.
#include <algorithm>
#include <optional>
#include <set>

#include "check.h"
#include "dump.h"
#include "jobs/btl_common.h"
#include "jobs/btl_enm.h"
#include "util/error.h"
#include "util/tocommon/formats/files.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/formats/text.h"
#include "util/tocommon/run/work_area.h"
#include "util/tocomp.h"
#include "util/vfs/file_container.h"
#include "util/vfs/memory_stream.h"

namespace quorvex::tool {

namespace {

using Bytes = std::vector<uint8_t>;

bool isTextByte(uint8_t c) { return c >= 0x20 || c == 0x0A || c == 0x0B || c == 0x0C; }

// The length of a field's text when the field is a text followed by zero
// bytes only; nothing otherwise.
std::optional<size_t> fieldText(const uint8_t* field, size_t size) {
    size_t length = 0;
    while (length < size && field[length] != 0) {
        if (!isTextByte(field[length])) return std::nullopt;
        ++length;
    }
    for (size_t at = length; at < size; ++at)
        if (field[at] != 0) return std::nullopt;
    return length;
}

// A text of a record file as the reader gives it back: the reader strips
// white space at both ends of the name line and of the description, and a
// "##" would open a record. The tagged text is checked to encode back to
// the field's bytes; a text that does not has no form in the file.
std::optional<std::string> recordText(const uint8_t* text, size_t length, bool description) {
    MemoryStream stream(Bytes(text, text + length));
    std::string tagged = StringEncoder::decode(stream, true, false).text;
    if (tagged.empty() || (!description && tagged.find('\n') != std::string::npos)) return std::nullopt;
    if (tagged.front() == '\n' || tagged.back() == '\n') return std::nullopt;
    for (size_t at; (at = tagged.find("##")) != std::string::npos;) tagged.replace(at, 1, "<23>");
    size_t lead = 0;
    while (lead < tagged.size() && tagged[lead] == ' ') ++lead;
    size_t trail = 0;
    while (trail < tagged.size() - lead && tagged[tagged.size() - 1 - trail] == ' ') ++trail;
    std::string form;
    for (size_t i = 0; i < lead; ++i) form += "<20>";
    form += tagged.substr(lead, tagged.size() - lead - trail);
    for (size_t i = 0; i < trail; ++i) form += "<20>";
    try {
        Bytes encoded = StringEncoder::encode(form, {});
        if (encoded != Bytes(text, text + length)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;  // a parameterised code: the records are encoded without parameters
    }
    return form;
}

// Every text record of a file, as a record file.
std::string recordFile(DumpFolder& out, const Bytes& file, const std::string& where,
                       std::vector<size_t>* offsets = nullptr) {
    std::string text;
    for (size_t o : textRecordOffsets(file)) {
        const uint8_t* record = file.data() + o;
        if (offsets) offsets->push_back(o);
        const size_t name = *fieldText(record, kTextRecordNameSize);
        const size_t description = *fieldText(record + kTextRecordNameSize, kTextRecordDescriptionSize);
        auto nameForm = recordText(record, name, false);
        auto descriptionForm =
            description ? recordText(record + kTextRecordNameSize, description, true) : std::optional<std::string>();
        if (!nameForm || !descriptionForm) {
            out.warn(strprintf("%s: the record at 0x%04zX has no form in a record file and stays as it is",
                               where.c_str(), o));
        } else {
            text += strprintf("##0x%04zX\n", o) + *nameForm + "\n" + *descriptionForm + "\n\n";
        }
    }
    return text;
}

Bytes bytesOf(const PTRSIZE& entry) {
    Bytes bytes(entry.size);
    entry.stream->seek(0, SeekOrigin::Start);
    entry.stream->readExact(bytes.data(), bytes.size());
    return bytes;
}

// The entries of an offset-table container held in memory.
std::vector<Bytes> entriesOf(Bytes container, const std::string& where) {
    try {
        std::vector<Bytes> entries;
        for (const PTRSIZE& entry : readPointerTable(std::make_shared<MemoryStream>(std::move(container))))
            entries.push_back(bytesOf(entry));
        return entries;
    } catch (const std::exception& error) {
        throw Error(strprintf("%s: %s", where.c_str(), error.what()));
    }
}

Bytes decompressed(const Bytes& packed, const std::string& where) {
    try {
        return tocomp::decompress(packed);
    } catch (const std::exception& error) {
        throw Error(strprintf("%s: %s", where.c_str(), error.what()));
    }
}

// A name written as bytes (no encoder) in a line whose reader cuts and
// strips it; true when the line gives back exactly these bytes.
bool plainNameFits(const std::string& name, const std::string& forbidden) {
    if (name.find_first_of(forbidden) != std::string::npos) return false;
    if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
    return name.empty() || (name.front() != ' ' && name.back() != ' ' && name.front() != '\t' && name.back() != '\t');
}

struct SkillField {
    size_t offset = 0;  // the skill's offset: its name field lies 4 bytes further
    std::string name;
    std::vector<SkillField> alternatives;  // later starts the same bytes allow
};

// The skill name fields of an enemy record outside the `taken` ranges.
std::vector<SkillField> skillFields(const Bytes& record, const std::vector<std::pair<size_t, size_t>>& taken) {
    auto printable = [](uint8_t c) { return c >= 0x20 && c < 0x7F; };
    auto isField = [&](size_t at, std::string& name) {
        if (at + kEnemySkillFieldSize > record.size()) return false;
        for (const auto& [from, to] : taken)
            if (at < to && at + kEnemySkillFieldSize > from) return false;
        const uint8_t* field = record.data() + at;
        if (field[0] < 'A' || field[0] > 'Z') return false;
        size_t length = 0;
        while (length < kEnemySkillFieldSize && printable(field[length])) ++length;
        if (length < 2 || length == kEnemySkillFieldSize) return false;
        for (size_t z = length; z < kEnemySkillFieldSize; ++z)
            if (field[z] != 0) return false;
        name.assign(reinterpret_cast<const char*>(field), length);
        return true;
    };
    std::vector<SkillField> fields;
    for (size_t at = 4; at + kEnemySkillFieldSize <= record.size(); at += 4) {
        SkillField field;
        if (!isField(at, field.name)) continue;
        field.offset = at - 4;
        size_t end = at + field.name.size();
        for (size_t later = at + 4; later < end; later += 4) {
            SkillField other;
            if (isField(later, other.name)) {
                other.offset = later - 4;
                field.alternatives.push_back(other);
            }
        }
        fields.push_back(field);
        at = end / 4 * 4;
    }
    return fields;
}

void dumpEnemies(DumpFolder& out, const Bytes& table) {
    if (table.size() < 8 || table.size() % 4 != 0) throw Error("btl/BTL_USU.BIN: entry 0010 is no enemy offset table");
    const size_t count = table.size() / 4 - 1;
    const Bytes file = gameBytes("btl/BTL_ENM.BIN");
    std::string list;
    std::string skills;
    std::vector<std::pair<size_t, SkillField>> skillLines;
    ProgressScope stage("Dumping enemies", static_cast<int>(count));
    for (size_t i = 0; i < count; ++i) {
        Progress::update(static_cast<int64_t>(i));
        uint32_t start = loadU32(table.data() + 4 * i);
        uint32_t end = loadU32(table.data() + 4 * i + 4);
        const std::string where = strprintf("enemy %zu", i);
        if (start > end || end > file.size()) throw Error("btl/BTL_ENM.BIN: " + where + " lies outside the file");
        Bytes record = decompressed(Bytes(file.begin() + start, file.begin() + end), "btl/BTL_ENM.BIN: " + where);
        if (record.size() < kEnemyNameOffsetField + 4) throw Error("btl/BTL_ENM.BIN: " + where + " is too short");
        const uint32_t nameAt = loadU32(record.data() + kEnemyNameOffsetField);
        if (nameAt > record.size() || record.size() - nameAt < kEnemyNameFieldSize)
            throw Error("btl/BTL_ENM.BIN: " + where + "'s name field lies outside its record");
        const uint8_t* field = record.data() + nameAt;
        std::string name(reinterpret_cast<const char*>(field),
                         std::find(field, field + kEnemyNameFieldSize, 0) - field);
        if (std::any_of(field + name.size(), field + kEnemyNameFieldSize, [](uint8_t b) { return b != 0; }))
            out.warn(where + ": the name field holds bytes after its end, which the job zeroes");
        // The list's name column ends at a ":" and is cut at a "("; the job
        // refuses names of 31 bytes or more.
        if (!plainNameFits(name, ":(") || name.size() > 30) {
            out.warn(where + ": the name has no form in the enemy list and is cut: '" + name + "'");
            name = name.substr(0, std::min(name.find_first_of(std::string(":(\r\n", 4)), size_t{30}));
            while (!name.empty() && name.back() == ' ') name.pop_back();
        }
        list += strprintf("%zu:", i) + name + "\n";

        std::vector<std::pair<size_t, size_t>> taken = {{nameAt, nameAt + kEnemyNameFieldSize}};
        if (static_cast<int>(i) == kEnemyWithEvents) {
            std::vector<size_t> events;
            out.write(strprintf("btl/enemies/%04d.es", kEnemyWithEvents),
                      recordFile(out, record, "btl/enemies/0284", &events));
            for (size_t at : events) taken.push_back({at, at + kTextRecordSize});
        }
        for (const SkillField& skill : skillFields(record, taken)) {
            // A skill line's name is stripped at both ends.
            if (skill.name.back() == ' ') {
                out.warn(where + strprintf(": the skill at 0x%zX ends in a space, which has no form", skill.offset));
                continue;
            }
            skillLines.push_back({i, skill});
        }
    }
    // Where a skill field's start is ambiguous (printable bytes before the
    // name that could begin it), the reading that another enemy's field
    // confirms wins: enemies share their skills.
    std::set<std::string> certain;
    for (const auto& [enemy, skill] : skillLines)
        if (skill.alternatives.empty()) certain.insert(skill.name);
    for (auto& [enemy, skill] : skillLines) {
        if (!certain.count(skill.name))
            for (const SkillField& other : skill.alternatives)
                if (certain.count(other.name)) {
                    skill.offset = other.offset;
                    skill.name = other.name;
                    break;
                }
        skills += strprintf("%zu:%zX:", enemy, skill.offset) + skill.name + "\n";
    }
    out.write("btl/enemies.es", list);
    out.write("btl/enemies/skills.es", skills);
}

}  // namespace

std::vector<size_t> textRecordOffsets(const std::vector<uint8_t>& file) {
    std::vector<size_t> offsets;
    for (size_t o = 0; o + kTextRecordSize <= file.size(); ++o) {
        const uint8_t* record = file.data() + o;
        auto name = fieldText(record, kTextRecordNameSize);
        if (!name || *name == 0) continue;
        if (!fieldText(record + kTextRecordNameSize, kTextRecordDescriptionSize)) continue;
        offsets.push_back(o);
        o += kTextRecordSize - 1;
    }
    return offsets;
}

void dumpBattle(DumpFolder& out) {
    ProgressScope stage("Dumping battle data", 4);
    Progress::update(0, 0, "BTL_USU.BIN");
    std::vector<Bytes> usu = entriesOf(gameBytes("btl/BTL_USU.BIN"), "btl/BTL_USU.BIN");
    if (usu.size() < 21) throw Error(strprintf("btl/BTL_USU.BIN: %zu entries, not 21", usu.size()));
    std::vector<Bytes> pictures =
        entriesOf(decompressed(usu[0], "btl/BTL_USU.BIN entry 0000"), "btl/BTL_USU.BIN entry 0000");
    if (pictures.size() < 3) throw Error("btl/BTL_USU.BIN: entry 0000 has no picture 0002");
    out.write("btl/usu/2.tm2.es", pictures[2]);
    std::vector<Bytes> scripts = entriesOf(usu[14], "btl/BTL_USU.BIN entry 0014");
    for (int n : {2, 3, 5}) {
        if (static_cast<size_t>(n) >= scripts.size())
            throw Error(strprintf("btl/BTL_USU.BIN: entry 0014 has no script %04d", n));
        out.write(strprintf("btl/usu/14/%d.es", n), recordFile(out, scripts[n], strprintf("btl/usu/14/%d", n)));
    }
    Progress::update(1, 0, "final battle");
    // The final battle's files, found by their content: the battle
    // container's files, other than the two the battle job rebuilds, that
    // hold text records. The folder is there even without any (the job
    // reads all of it, and then has nothing to do).
    out.folder("btl/ep039");
    for (const ContainerPtr& file : FS::input->get("btl")->children()) {
        if (!file->isFile() || file->name == "BTL_USU.BIN" || file->name == "BTL_ENM.BIN") continue;
        std::vector<size_t> records;
        std::string text = recordFile(out, file->readAll(), "btl/" + file->name, &records);
        if (!records.empty()) out.write("btl/ep039/" + file->name + ".txt", text);
    }
    Progress::update(2, 0, "BTL_ENM.BIN");
    dumpEnemies(out, usu[10]);
    Progress::update(4);
}

}  // namespace quorvex::tool
