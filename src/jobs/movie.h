// The movie job: the translated movies from the movie pack beside the
// program.
//
// The pack ("quorvex-movies.pak", or "quorvex-movies-undub.pak" for an
// UNDUB image) is a PFS archive stored scrambled, read through MovieDeCrypt.
// Each top-level file of the pack replaces the movie of the same name in the
// movie container ("mov", TO7MOV.CVM) in place, from the movie's first
// sector on; a movie larger than the space up to the next file of the
// container is refused before any byte of it is written.
#pragma once

namespace quorvex {

void translateMovies();

}  // namespace quorvex
