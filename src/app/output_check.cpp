/*
 * Binds a run's result to one particular file on disk. The note is taken while both images are
 * open, and the later check measures the path against it in stages: identity, size, then a
 * read-only reopening. The first stage that fails throws, so later ones can rely on the earlier.
 */
#include "app/output_check.h"

#include <filesystem>

#include "util/error.h"
#include "util/platform/files.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {

namespace fs = std::filesystem;

std::string outputChangedMessage(const std::string& path, const std::string& what) {
    return strprintf(
        "La imagen de salida '%s' ha cambiado durante el parcheo (%s): no es la que se ha generado. "
        "Vuelve a parchear.",
        path.c_str(), what.c_str());
}

MadeImage noteOutputImage(const std::string& path) {
    MadeImage made;
    made.path = path;
    made.identity = platform::fileIdentity(path);
    // The expected size comes from the input, so an output of any other length is refused.
    made.size = FS::imageSize(FS::input);
    // Containers the input lacks are not noted, so their absence from the output is no failure.
    for (const OrrathelMount& mount : orrathelMounts)
        if (FS::input->exists(mount.name)) made.mounts.emplace_back(mount.name);
    return made;
}

void verifyOutputImage(const MadeImage& made) {
    auto changed = [&made](const std::string& what) { return Error(outputChangedMessage(made.path, what)); };
    std::optional<platform::FileIdentity> now = platform::fileIdentity(made.path);
    if (!now) throw changed("ya no existe");
    // An identity that could not be obtained at noting time also counts as a mismatch.
    if (!made.identity || *now != *made.identity) throw changed("ahora es otro archivo");
    std::error_code error;
    uint64_t size = fs::file_size(platform::hostPath(made.path), error);
    if (error) throw changed("no se puede leer su tamaño: " + error.message());
    if (size != made.size)
        throw changed(strprintf("mide %llu bytes y debía medir %llu", static_cast<unsigned long long>(size),
                                static_cast<unsigned long long>(made.size)));
    ContainerPtr reopened;
    try {
        reopened = FS::setOrrathelIsos(made.path, true);
    } catch (const std::exception& failure) {
        throw changed(std::string("no se abre como imagen del juego: ") + failure.what());
    }
    // Collects every missing container before failing; two give "first, second", by file name
    // rather than mount name.
    std::string missing;
    for (const std::string& mount : made.mounts) {
        if (reopened->exists(mount)) continue;
        for (const OrrathelMount& known : orrathelMounts)
            if (mount == known.name) missing += std::string(missing.empty() ? "" : ", ") + known.file;
    }
    // Closed before the throw below, so a failed check does not skip it.
    FS::closeImage(reopened);
    if (!missing.empty()) throw changed("no se pueden leer sus contenedores " + missing);
}

}  // namespace quorvex
