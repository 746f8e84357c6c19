/*
 * Checks that column numbers and letters convert both ways and that whole cell references are
 * built and split into column and row, limits included.
 */
#include "sheets/cell_reference.h"

#include <gtest/gtest.h>

namespace talvane {
namespace {

TEST(CellReference, ColumnLettersBothWays) {
    struct Case {
        int col;
        const char* letters;
    };
    for (const Case& c : {Case{0, ""}, Case{-3, ""}, Case{1, "A"}, Case{26, "Z"}, Case{27, "AA"}, Case{52, "AZ"},
                          Case{702, "ZZ"}, Case{703, "AAA"}, Case{16384, "XFD"}}) {
        EXPECT_EQ(ColumnToLetters(c.col), c.letters) << c.col;
        if (c.col >= 0) {
            EXPECT_EQ(LettersToColumn(c.letters), c.col) << c.letters;
        }
    }
    // Only the leading letters count, upper or lower case: A is 1 and B is 2, so AB gives 1*26+2 =
    // 28.
    EXPECT_EQ(LettersToColumn("AB12"), 28);
    EXPECT_EQ(LettersToColumn("xfd"), 16384);
    EXPECT_EQ(LettersToColumn("1A"), 0);
    EXPECT_EQ(LettersToColumn(std::string(40, 'Z')), INT_MAX);  // saturates instead of overflowing
}

TEST(CellReference, BuildAndSplit) {
    EXPECT_EQ(CellRef(2, 12), "B12");
    EXPECT_EQ(CellRef(0, 5), "5");
    struct Case {
        const char* ref;
        int col, row;
    };
    for (const Case& c : {Case{"$C$7", 3, 7}, Case{"C", 3, 0}, Case{"A1B2", 28, 12}, Case{"", 0, 0},
                          Case{"b12", 2, 12}, Case{"12", 0, 12}, Case{"A99999999999", 1, 0}}) {
        // Starting at -1 shows that ParseCellRef writes both outputs; a row too large for int
        // comes out as 0.
        int col = -1, row = -1;
        ParseCellRef(c.ref, col, row);
        EXPECT_EQ(col, c.col) << c.ref;
        EXPECT_EQ(row, c.row) << c.ref;
    }
}

}  // namespace
}  // namespace talvane
