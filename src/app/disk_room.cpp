/*
 * Stops a run whose output image would not fit on its disk. checkRoomForOutput gathers the figures
 * into an OutputRoom, and roomShortage judges them and words the refusal, with sizeText writing
 * the byte counts. A failed size or space query ends the check quietly, so only a measured
 * shortage throws.
 */
#include "app/disk_room.h"

#include <filesystem>

#include "app/platform/host.h"
#include "util/error.h"
#include "util/platform/files.h"

namespace quorvex {

namespace fs = std::filesystem;

std::string sizeText(uint64_t bytes) {
    std::string digits = std::to_string(bytes);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A dot goes in wherever the digits left are a multiple of three: ten digits get one
        // before i = 1, 4 and 7.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += '.';
        grouped += digits[i];
    }
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    // -1 means plain bytes and 3 is the last unit, so larger values stay in TB; 4500000000 divides
    // three times, to 4,2 GB.
    while (unit < 3 && value >= 1024) {
        value /= 1024;
        ++unit;
    }
    if (unit < 0) return grouped + " bytes";
    // Spanish writes the decimal comma.
    std::string scaled = strprintf("%.1f", value);
    for (char& c : scaled)
        if (c == '.') c = ',';
    return grouped + " bytes (" + scaled + " " + units[unit] + ")";
}

std::optional<std::string> roomShortage(const std::string& output, const OutputRoom& room) {
    if (room.sharedExtents) return std::nullopt;
    uint64_t offered = room.available + room.replacedOutput;
    if (offered >= room.imageSize) return std::nullopt;
    return strprintf(
        "No hay espacio suficiente para la imagen de salida '%s': la copia necesita %s y en su disco quedan %s "
        "libres. Libera espacio o elige otra carpeta para la imagen de salida.",
        output.c_str(), sizeText(room.imageSize).c_str(), sizeText(offered).c_str());
}

void checkRoomForOutput(const std::string& input, const std::string& output) {
    std::error_code error;
    OutputRoom room;
    room.imageSize = fs::file_size(platform::hostPath(input), error);
    if (error) return;  // opening the input names the problem
    if (fs::exists(platform::hostPath(output), error)) {
        uint64_t existing = fs::file_size(platform::hostPath(output), error);
        if (error) return;
        if (existing == room.imageSize) return;  // no copy: the run goes on in it
        room.replacedOutput = existing;
    }
    // Made absolute first, since a bare file name has an empty parent path.
    fs::path folder = fs::absolute(platform::hostPath(output), error).parent_path();
    if (error) return;
    fs::space_info space = fs::space(folder, error);
    if (error) return;
    room.available = space.available;
    if (room.available + room.replacedOutput >= room.imageSize) return;
    // Asked only when the plain figures fall short; shared extents make roomShortage return none.
    room.sharedExtents = platform::canShareExtents(input, folder.string());
    if (std::optional<std::string> refusal = roomShortage(output, room)) throw Error(*refusal);
}

}  // namespace quorvex
