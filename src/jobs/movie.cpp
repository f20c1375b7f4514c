/*
 * Replaces movies straight in the output image, one after another, from a pack opened as a stack
 * of streams. A pack that fails to open ends the job early but normally, and what was left out
 * goes into one report shared by the whole process. The end-of-run note is built from that report,
 * so it has to be read after the job and before the next one resets it.
 */
#include "jobs/movie.h"

#include <memory>

#include "util/error.h"
#include "util/pfs.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/file_stream.h"

namespace quorvex {

const char* moviePackName() { return isUndub() ? kMoviePackUndub : kMoviePack; }

std::shared_ptr<PFS> openMoviePack() {
    auto file = std::make_shared<BufferedFileStream>(moviePackName(), FileMode::Read, 8192);
    // The buffer lies below MovieDeCrypt, so it holds the bytes as stored, still scrambled.
    return std::make_shared<PFS>(std::make_shared<MovieDeCrypt>(file));
}

MovieReport& lastMovieReport() {
    static MovieReport report;
    return report;
}

std::string untranslatedMoviesNote(const MovieReport& report) {
    // The pack name alone decides whether there is a note; a reason or movies without it are
    // ignored.
    if (report.pack.empty()) return {};
    std::string names;
    for (const std::string& movie : report.movies) names += (names.empty() ? "" : ", ") + movie;
    if (names.empty()) names = "todos";
    return strprintf("\n\nVídeos sin traducir (siguen en inglés): %s. No se pudo leer el fichero '%s': %s",
                     names.c_str(), report.pack.c_str(), report.reason.c_str());
}

namespace {

// Every movie of the output's movie container, by name.
std::vector<std::string> moviesOfTheImage() {
    // Outside the try, so names gathered before a failure are still returned.
    std::vector<std::string> names;
    try {
        for (const ContainerPtr& movie : FS::output->get("mov")->children())
            if (movie->isFile() && movie->name != "." && movie->name != ".." && !movie->name.empty())
                names.push_back(movie->name);
    } catch (const std::exception&) {
        // Without the container there is nothing to name; the note says "all".
    }
    return names;
}

}  // namespace

void translateMovies() {
    ProgressScope stage("Traduciendo vídeos", 0);
    MovieReport& report = lastMovieReport();
    report = {};
    std::shared_ptr<PFS> pack;
    try {
        // Only the opening is caught here; an error while overwriting below leaves the job as an
        // exception, with the report empty.
        pack = openMoviePack();
    } catch (const std::exception& error) {
        logLine(strprintf("error-movie: %s", error.what()));
        logLine("skipping");
        report.pack = moviePackName();
        report.reason = error.what();
        report.movies = moviesOfTheImage();
        return;
    }

    const int64_t total = static_cast<int64_t>(pack->entries.size());
    int64_t n = 0;
    for (const ContainerPtr& entry : pack->children()) {
        // Between movies, so a cancel leaves the earlier ones already replaced.
        checkCancel();
        Progress::update(n++, total, entry->name);
        // A directory of the pack carries no movie; what lies below it is
        // not written.
        if (!entry->isFile()) continue;
        // With false a movie may outgrow the file it replaces, unlike the misc job's pictures,
        // which pass true.
        FS::output->get("mov/" + entry->name)->overwrite(*entry, false);
    }
}

}  // namespace quorvex
