#include "jobs/movie.h"

#include "util/error.h"

namespace quorvex {

void translateMovies() { throw Error("translateMovies: not built yet"); }

}  // namespace quorvex
