/*
 * Converts worksheet coordinates between numbers and text in both directions; ParseCellRef
 * separates letters from digits and gives the letters to LettersToColumn, while CellRef joins the
 * result of ColumnToLetters with the row.
 */
#include "sheets/cell_reference.h"

#include <charconv>
#include <climits>

namespace talvane {

std::string ColumnToLetters(int ACol) {
    std::string out;
    long long n = ACol;
    while (n > 0) {
        // Base-26 digits here run from 1 to 26 with no zero, hence n - 1: 28 gives B, then 27 / 26
        // = 1 gives A, so AB.
        out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
        n = (n - 1) / 26;
    }
    return out;
}

int LettersToColumn(std::string_view ALetters) {
    long long n = 0;
    for (char ch : ALetters) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        if (ch < 'A' || ch > 'Z') break;
        n = n * 26 + (ch - 64);
        // Checked after each letter, so n itself never overflows.
        if (n > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(n);
}

std::string CellRef(int ACol, int ARow) {
    return ColumnToLetters(ACol) + std::to_string(ARow);
}

void ParseCellRef(std::string_view ARef, int& ACol, int& ARow) {
    std::string letters;
    std::string digits;
    for (char ch : ARef) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))
            letters.push_back(ch);
        else if (ch >= '0' && ch <= '9')
            digits.push_back(ch);
    }
    ACol = letters.empty() ? 0 : LettersToColumn(letters);
    ARow = 0;
    if (!digits.empty()) {
        int row = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), row);
        if (ec == std::errc() && ptr == digits.data() + digits.size()) ARow = row;
    }
}

}  // namespace talvane
