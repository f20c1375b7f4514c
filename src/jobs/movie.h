// The movie job: the translated movies from the movie pack beside the
// program.
#pragma once

namespace quorvex {

void translateMovies();

}  // namespace quorvex
