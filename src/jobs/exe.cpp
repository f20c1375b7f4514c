#include "jobs/exe.h"

#include "util/error.h"

namespace quorvex {

void patchExecutable(bool) { throw Error("patchExecutable: not built yet"); }

}  // namespace quorvex
