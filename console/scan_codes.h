// Scan codes of the extended keys, as readkey gives them after a 0.
#pragma once
#include <cstdint>

namespace console::scan {

constexpr std::uint8_t altQ = 16, altA = 30, altS = 31, altF = 33, altH = 35, altX = 45, altC = 46;
constexpr std::uint8_t f1 = 59, f10 = 68;
constexpr std::uint8_t home = 71, up = 72, pgUp = 73, left = 75, right = 77, end = 79, down = 80, pgDn = 81;
constexpr std::uint8_t shiftF1 = 84, shiftF10 = 93, ctrlF1 = 94, ctrlF10 = 103;

}  // namespace console::scan
