#include "board.h"

namespace sim {

Board::Board(const BoardConfig& config) : config_(config) {}

Board::~Board() = default;

}  // namespace sim
