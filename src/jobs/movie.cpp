#include "jobs/movie.h"

#include <memory>

#include "util/error.h"
#include "util/pfs.h"
#include "util/tocommon/progress.h"
#include "util/tocommon/work_area.h"
#include "util/vfs/file_stream.h"

namespace quorvex {

void translateMovies() {
    ProgressScope stage("Traduciendo vídeos", 0);
    std::shared_ptr<PFS> pack;
    try {
        auto file =
            std::make_shared<BufferedFileStream>(isUndub() ? kMoviePackUndub : kMoviePack, FileMode::Read, 8192);
        pack = std::make_shared<PFS>(std::make_shared<MovieDeCrypt>(file));
    } catch (const std::exception& error) {
        logLine(strprintf("error-movie: %s", error.what()));
        logLine("skipping");
        return;
    }

    const int64_t total = static_cast<int64_t>(pack->entries.size());
    int64_t n = 0;
    for (const ContainerPtr& entry : pack->children()) {
        checkCancel();
        Progress::update(n++, total, entry->name);
        // A directory of the pack carries no movie; what lies below it is
        // not written.
        if (!entry->isFile()) continue;
        FS::output->get("mov/" + entry->name)->overwrite(*entry, false);
    }
}

}  // namespace quorvex
