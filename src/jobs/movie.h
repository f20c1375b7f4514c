// The movie job: the translated movies from the movie pack beside the
// program.
//
// The pack ("quorvex-movies.pak", or "quorvex-movies-undub.pak" for an
// UNDUB image) is a PFS archive stored scrambled, read through MovieDeCrypt.
// Each top-level file of the pack replaces the movie of the same name in the
// movie container ("mov", TO7MOV.CVM) in place, from the movie's first
// sector on; a movie larger than the space up to the next file of the
// container is refused before any byte of it is written.
//
// A pack that can't be read when the job runs is skipped (the run goes
// on); the job then records the movies it left in English, for the end of
// the run to name them.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quorvex {

class PFS;

void translateMovies();

// The file name of the pack FS.input needs: kMoviePackUndub for an UNDUB
// image, else kMoviePack.
const char* moviePackName();
// That pack, opened from the working directory and its index read (every
// entry checked to lie inside the file). Fails with the reader's reason
// when the file is missing, unreadable or not a movie pack.
std::shared_ptr<PFS> openMoviePack();

// What the last movie job left untranslated: none when it wrote every
// movie of its pack.
struct MovieReport {
    std::string pack;                 // the pack that could not be read
    std::string reason;               // why
    std::vector<std::string> movies;  // the movie container's files, still in English
};
// The report of the last translateMovies in this process; a run clears it
// before it starts.
MovieReport& lastMovieReport();
// The end-of-run note for a report: empty when nothing was left out, else
// a paragraph (starting with a blank line) naming the pack, why, and the
// movies still in English.
std::string untranslatedMoviesNote(const MovieReport& report);

}  // namespace quorvex
