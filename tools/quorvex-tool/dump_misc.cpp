// The miscellaneous files of the dump: the data files and pictures of the
// root container, the event pictures and the ending text, as they are on
// the disc, under the names the miscellaneous-files job copies them to.
#include "dump.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/file_container.h"

namespace quorvex::tool {

namespace {

bool hasExtension(const std::string& name, std::string_view extension) {
    return name.size() > extension.size() &&
           name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

void copyFiles(DumpFolder& out, const std::string& container, std::string_view extension, const std::string& folder,
               const std::vector<std::string>& skip = {}) {
    for (const ContainerPtr& file : FS::input->get(container)->children()) {
        if (!file->isFile() || !hasExtension(file->name, extension)) continue;
        if (std::find(skip.begin(), skip.end(), file->name) != skip.end()) continue;
        Progress::update(0, 0, file->name);
        StreamPtr stream = file->open(FileMode::Read);
        out.write(folder + "/" + file->name, *stream);
        file->close();
    }
}

}  // namespace

void dumpMisc(DumpFolder& out) {
    ProgressScope stage("Dumping data files and pictures", 0);
    // The data files with English texts: the root container's "*_US.DAT"
    // files (the English release's own, as "TOAEND_US.TXT" is).
    copyFiles(out, "root", "_US.DAT", "dat");
    copyFiles(out, "root", ".TM2", "images/root");
    // A PK_ETC.TM2 of another size marks a modified image, for which the
    // job takes that picture from "images/ev.undub" instead.
    if (FS::input->get("ev/PK_ETC.TM2")->size() == 1'984'512) {
        copyFiles(out, "ev", ".TM2", "images/ev");
    } else {
        copyFiles(out, "ev", ".TM2", "images/ev", {"PK_ETC.TM2"});
        StreamPtr picture = FS::input->get("ev/PK_ETC.TM2")->open(FileMode::Read);
        out.write("images/ev.undub/PK_ETC.TM2", *picture);
    }
    StreamPtr ending = FS::input->get("root/TOAEND_US.TXT")->open(FileMode::Read);
    out.write("end/TOAEND_ES.TXT", *ending);
}

}  // namespace quorvex::tool
