// Cell and column references of a worksheet: column letters in bijective base 26 (A..Z, AA..),
// references such as B12. Coordinates are 1-based.
#pragma once

#include <string>
#include <string_view>

namespace talvane {

// 1 gives A, 26 Z, 27 AA; below 1 gives an empty text.
std::string ColumnToLetters(int ACol);

// Reads letters from the start (case ignored) up to the first non-letter; empty gives 0. A run of
// letters too long for an int saturates at INT_MAX, which no sheet can hold.
int LettersToColumn(std::string_view ALetters);

// Column letters followed by the decimal row: CellRef(2, 12) is "B12".
std::string CellRef(int ACol, int ARow);

// Collects every letter and every digit wherever they stand ($B$12 gives B and 12); missing or
// invalid parts give 0.
void ParseCellRef(std::string_view ARef, int& ACol, int& ARow);

}  // namespace talvane
