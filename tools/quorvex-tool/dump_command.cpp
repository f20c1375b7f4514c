// quorvex-tool dump IMAGE DIR: the whole translation layout of an English
// image, in the game's own texts (see dump.h).
#include <cstdio>

#include "app/check.h"
#include "command.h"
#include "dump.h"
#include "util/error.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex::tool {

namespace {

// A container that can't be mounted leaves the image set without it, and
// the patch run would only fail when a job reaches it; a dump needs them
// all, so it says at once which one is damaged.
void requireContainers() {
    for (const OrrathelMount& mount : orrathelMounts) {
        if (!FS::input->exists(mount.name))
            throw Error(strprintf("The image is damaged: its container %s can't be read", mount.file));
    }
}

int dumpCommand(const Args& args) {
    if (args.size() != 2) throw UsageError();
    DumpFolder out(args[1]);
    FS::input = FS::setOrrathelIsos(args[0], true);
    requireContainers();
    checkRelease();
    // The translation layout follows the released files; a modified
    // executable or overlay is worth knowing about, but it is still the
    // image the translator has.
    std::string failureText;
    for (const ExpectedDigest& entry : expectedDigests) checkHash(entry.path, entry.accepted, failureText);

    if (!failureText.empty())
        out.warn("these files are not the known English release; the dump follows them as they are:" + failureText);
    {
        using Area = void (*)(DumpFolder&);
        const std::pair<const char*, Area> areas[] = {
            {"executable", dumpExecutable},           {"battle", dumpBattle},
            {"skits and zone animations", dumpSkits}, {"misc", dumpMisc},
            {"map scripts", dumpMapScripts},          {"world map", dumpWorldMap},
            {"system texts", dumpSystemTexts},
        };
        ProgressScope stage("Dumping the translation", static_cast<int>(std::size(areas)));
        int step = 0;
        for (const auto& [label, area] : areas) {
            Progress::update(step++, 0, label);
            area(out);
        }
        Progress::update(step);
    }
    out.commit();
    std::printf("\nDumped the translation layout into '%s' (%zu %s)\n", out.finalPath().string().c_str(),
                out.warnings(), out.warnings() == 1 ? "warning" : "warnings");
    return 0;
}

const ToolCommand dump("dump",
                       "  quorvex-tool dump IMAGE DIR                     the whole translation layout of an English "
                       "image, in its own texts",
                       dumpCommand);

}  // namespace

}  // namespace quorvex::tool
