/* Simulated board: a program that links this has the board's devices in place from its start,
 * as the board's boot leaves them before the programs run. */
#include "tvo_board.h"

namespace {
struct BoardBoot {
    BoardBoot() { tvo_board_boot(); }
} board_boot;
}
