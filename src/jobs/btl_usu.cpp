#include "jobs/btl_usu.h"

#include "util/error.h"

namespace quorvex {

void patchBattleData() { throw Error("patchBattleData: not built yet"); }

}  // namespace quorvex
