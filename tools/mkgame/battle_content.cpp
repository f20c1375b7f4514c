#include "mkgame/sample_game.h"

namespace quorvex::mkgame {

void addBattleContent(SampleGame&) {}

}  // namespace quorvex::mkgame
