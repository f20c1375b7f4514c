// The battle job: battle texts, scripts, pictures and the final battle in
// "btl/BTL_USU.BIN", followed by the enemy data.
#pragma once

namespace quorvex {

void patchBattleData();

}  // namespace quorvex
