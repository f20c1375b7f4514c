/*
 * Restores the executable in the output image from the input image, then runs the text, code and
 * pointer steps on it through one shared ExeImage. The overlays are copied to the work area before
 * the steps, so the pointer step finds unpatched copies. The distribution mark is placed after all
 * steps, and a standalone run finally writes the overlays into the image.
 */
#include "jobs/exe.h"

#include <array>

#include "jobs/exe/image.h"
#include "jobs/exe/pointers.h"
#include "jobs/exe/tables.h"
#include "util/error.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {

namespace exe {

namespace {

constexpr const char* kMarkPrefix = "distributed.to:";

// The stream is positioned once and the words follow one another: the 12 words of the number
// display fill 0x339B14 to 0x339B43.
template <size_t N>
void writeCode(ExeImage& image, uint32_t address, const std::array<uint32_t, N>& words) {
    Stream& stream = image.streamAt(address);
    for (uint32_t word : words) stream.writeU32(word);
}

}  // namespace

std::vector<uint8_t> distributionMark(const std::vector<uint8_t>& recipient) {
    std::string text = kMarkPrefix;
    text.append(recipient.begin(), recipient.end());
    std::vector<uint8_t> mark(text.begin(), text.end());
    // The inner cast brings the inverted value back to 8 bits and the outer one drops the carry.
    // For 'd', 0x64 inverts to 0x9B, adding 0x5B gives 0xF6, and XOR with 0xC6 gives 0x30.
    for (uint8_t& b : mark) b = static_cast<uint8_t>((static_cast<uint8_t>(~b) + kMarkAdd) ^ kMarkXor);
    // Added after the scrambling, so that the terminator stays a plain 0.
    mark.push_back(0);
    return mark;
}

void patchTextRoutine(ExeImage& image) {
    ProgressScope stage("Actualizando rutina de texto", 0);
    writeCode(image, kNumberDisplay, kNumberDisplayCode);
    writeCode(image, kCharacterWidth, kCharacterWidthCode);
    const std::vector<uint8_t> widths = FS::readPatch("exe/font.width");
    // Fills the table that the width code written just above reads; the length of the patch file
    // decides how many entries are replaced.
    image.streamAt(kFontWidths).writeExact(widths.data(), widths.size());
}

}  // namespace exe

void patchExecutable(bool standalone) {
    using namespace exe;
    ProgressScope job("Actualizando ejecutable", 6);

    // Every run patches a fresh copy of the English executable.
    ContainerPtr source = FS::input->get(kExecutable);
    ContainerPtr target = FS::output->get(kExecutable);
    withPlace(kExecutable, [&] { target->overwrite(*source->open(FileMode::Read), true); });

    for (const char* overlay : kOverlays)
        withPlace(overlay, [&] { FS::input->get(overlay)->copyTo(*FS::temp->get(overlay)); });

    StreamPtr exeStream = target->open(FileMode::ReadWrite);
    exeStream->setPosition(0);
    // The input image is read through its own 8,192-byte buffer.
    ExeImage image(exeStream, source->open(FileMode::Read));

    // The steps' errors name the executable; the pointer step names the
    // file of each of its passes itself.
    auto onExecutable = [&image](auto step) { withPlace(kExecutable, [&] { step(image); }); };
    // All steps take free space from the same image object, so their order affects where texts end
    // up.
    onExecutable(patchTextRoutine);
    Progress::update(-1);
    onExecutable(translateSkitTitles);
    Progress::update(-1);
    onExecutable(patchTitles);
    Progress::update(-1);
    onExecutable(patchPlaces);
    Progress::update(-1);
    patchPointers(image);
    Progress::update(-1);
    onExecutable(translateJournal);
    Progress::update(-1);

    // Placed last, so the mark takes only space that no step needed.
    withPlace(kExecutable, [&] { image.exeRanges.writeBytes(distributionMark(FS::readPatch("distributed.to"))); });

    exeStream->flush();
    target->close();
    // The executable is complete and closed at this point, so a cancel here cannot leave it half
    // written.
    checkCancel();

    if (standalone) {
        for (const char* overlay : kOverlays) {
            withPlace(overlay, [&] {
                // This is the work-area copy made at the start, by now changed by the steps, not
                // the overlay of the input image.
                ContainerPtr copy = FS::temp->get(overlay);
                FS::output->get(overlay)->overwrite(*copy->open(FileMode::Read), true);
                copy->close();
            });
        }
    }

    logLine("");
    image.exeRanges.dump();
    source->close();
}

}  // namespace quorvex
