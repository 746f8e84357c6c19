/*
 * These tests cover the in-memory workbook model: cells with their values, formats and comments,
 * sheets that store them by column and row, and the document that looks sheets up. Positions are
 * given column first and start at 1, while sheet indexes start at 0. Many cases pin what happens
 * to input outside the accepted range, which is clamped, ignored or treated as a removal. Text
 * conversions follow the process-wide format settings, so the test that needs a given locale swaps
 * them for its own duration.
 */
#include "sheets/xlsx_workbook.h"

#include <gtest/gtest.h>

#include "platform/datetime.h"
#include "platform/format_settings.h"

namespace talvane {
namespace {

// Swaps the process-wide format settings for one scope. The old settings are copied in the
// initialiser list, before the constructor body replaces them, and the destructor puts them back
// even when a test leaves early.
class FormatSettingsGuard {
public:
    explicit FormatSettingsGuard(const TFormatSettings& s) : saved_(FormatSettings()) { SetFormatSettings(s); }
    ~FormatSettingsGuard() { SetFormatSettings(saved_); }

private:
    TFormatSettings saved_;
};

TEST(ExcelCell, ConstructorsStartBlank) {
    // Outer spaces and one leading "=" are stripped from the formula text. Only one goes, so
    // "==A1" below keeps "=A1".
    const TExcelCell f = TExcelCell::FormulaCell("  =SUM(A1:A3) ", 6.0);
    EXPECT_EQ(f.CellType, TExcelCellType::ctFormula);
    EXPECT_EQ(f.Formula(), "SUM(A1:A3)");
    EXPECT_EQ(std::get<double>(f.FormulaResult()), 6.0);
    EXPECT_TRUE(std::holds_alternative<TExcelNull>(f.Value));
    EXPECT_EQ(TExcelCell::FormulaCell("==A1", TExcelNull{}).Formula(), "=A1");

    const TExcelCell b = TExcelCell::Blank();
    EXPECT_TRUE(std::holds_alternative<TExcelNull>(b.Value));
    EXPECT_FALSE(b.HasStyle || b.HasFormat || b.HasComment);
    EXPECT_EQ(TExcelCell::Err("#N/A").CellType, TExcelCellType::ctError);
    // An empty cell from a lookup is all zero with a value never set.
    TExcelRow row;
    // The cell starts with a value so that the check below proves a failed lookup overwrites it. A
    // value that was not set is std::monostate, which is distinct from the TExcelNull of a blank
    // cell.
    TExcelCell out = TExcelCell::Num(3);
    EXPECT_FALSE(row.TryGetCell(1, out));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(out.Value));
}

TEST(ExcelCell, FormatSettersAndStyle) {
    TExcelCell c = TExcelCell::Num(1);
    c.SetStyle(7);
    // The top byte AA is dropped, which leaves 0x1F4E79.
    c.SetFillColorRGB(0xAA1F4E79);
    EXPECT_TRUE(c.HasStyle);  // colours keep the style
    EXPECT_EQ(c.Format().FillColor, 0x1F4E79u);
    c.SetFontBold(true);
    EXPECT_FALSE(c.HasStyle);  // font setters drop it
    EXPECT_EQ(c.StyleIndex, 0);
    // Turning bold on also filled in a default font name and size. SetFontSize further down does
    // not: it leaves the name empty.
    EXPECT_EQ(c.Format().FontName, "Calibri");
    EXPECT_EQ(c.Format().FontSize, 11);
    EXPECT_TRUE(c.Format().HasFill);  // the existing format is kept

    TExcelCell d = TExcelCell::Str("x");
    // In BGR order the low byte is red, so 0x00332211 becomes RGB 0x112233.
    d.SetFontColorBGR(0x00332211);
    EXPECT_EQ(d.Format().FontColor, 0x112233u);
    d.SetFontSize(14);
    EXPECT_EQ(d.Format().FontName, "");
    EXPECT_EQ(d.Format().FontSize, 14);

    d.SetComment("  ");
    EXPECT_FALSE(d.HasComment);
    EXPECT_EQ(d.Comment(), "");
    // Blank text counts as no comment, but other text is stored on the cell with its outer spaces.
    // The sheet's own SetComment trims them.
    d.SetComment(" nota ");
    EXPECT_TRUE(d.HasComment);
    EXPECT_EQ(d.Comment(), " nota ");
}

TEST(ExcelCell, Conversions) {
    // The comma decimals and day-first dates expected below come from these settings.
    FormatSettingsGuard guard(TFormatSettings::Brazilian());
    EXPECT_EQ(TExcelCell::Num(12.5).AsString(), "12,5");
    EXPECT_EQ(TExcelCell::Num(3).AsString(), "3");
    EXPECT_EQ(TExcelCell::Num(12.5).AsDouble(), 12.5);
    // A number with a fraction gives 0 as an integer; it is not truncated to 12.
    EXPECT_EQ(TExcelCell::Num(12.5).AsInteger(), 0);
    EXPECT_EQ(TExcelCell::Num(12).AsInteger(), 12);
    EXPECT_EQ(TExcelCell::Str("7,25").AsDouble(), 7.25);
    EXPECT_EQ(TExcelCell::Str("abc").AsDouble(), 0);
    EXPECT_EQ(TExcelCell::Bool(true).AsString(), "True");
    for (const char* yes : {"sim", "Sim", "1", "TRUE"}) EXPECT_TRUE(TExcelCell::Str(yes).AsBoolean()) << yes;
    // The English "yes" is not among the accepted words, so it reads as false like any other text
    // here.
    for (const char* no : {"yes", "0", ""}) EXPECT_FALSE(TExcelCell::Str(no).AsBoolean()) << no;
    EXPECT_TRUE(TExcelCell::Bool(true).AsBoolean());

    const TDateTime d = EncodeDateTime(2024, 1, 15, 8, 30, 0);
    const TExcelCell date = TExcelCell::DateTime(d);
    EXPECT_EQ(date.AsString(), DateTimeToStr(d));
    EXPECT_NEAR(date.AsDateTime(), d, 1e-9);
    EXPECT_EQ(TExcelCell::Str("15/01/2024").AsDateTime(), EncodeDate(2024, 1, 15));
    EXPECT_EQ(TExcelCell::Str("nada").AsDateTime(), 0);

    // A formula converts through its Null value; its result is elsewhere.
    const TExcelCell f = TExcelCell::FormulaCell("A1", 5.0);
    EXPECT_EQ(f.AsString(), "");
    EXPECT_EQ(f.AsDouble(), 0);
    EXPECT_FALSE(f.AsBoolean());
}

TEST(ExcelSheet, SetCellInheritsFormatStyleAndComment) {
    TExcelSheet s("S");
    TExcelCell styled = TExcelCell::Num(1);
    styled.SetStyle(4);
    styled.SetComment("c");
    s.SetCell(1, 1, styled);
    // The new cell brings only a value, so it takes over the style and the comment of the cell it
    // replaces.
    s.SetCell(1, 1, TExcelCell::Num(2));
    TExcelCell got = s.GetCell(1, 1);
    EXPECT_EQ(std::get<double>(got.Value), 2);
    EXPECT_TRUE(got.HasStyle);
    EXPECT_EQ(got.StyleIndex, 4);
    EXPECT_EQ(got.Comment(), "c");

    // An inherited format blocks the old style.
    TExcelCell both = TExcelCell::Num(1);
    both.SetBorderGrid(TExcelBorderStyle::bsThin);
    both.SetStyle(9);
    s.SetCell(2, 1, both);
    s.SetCell(2, 1, TExcelCell::Str("x"));
    got = s.GetCell(2, 1);
    EXPECT_TRUE(got.HasFormat);
    EXPECT_FALSE(got.HasStyle);

    // Positions below 1 cannot be written and are not stored.
    s.SetCell(0, 1, TExcelCell::Num(1));
    s.SetCell(1, -2, TExcelCell::Num(1));
    // Both earlier writes went to row 1, so one stored row shows that column 0 and row -2 left
    // nothing behind.
    EXPECT_EQ(s.Rows.size(), 1u);
    EXPECT_FALSE(s.TryGetCell(5, 5, got));
}

TEST(ExcelSheet, WidthsHeightsMerges) {
    TExcelSheet s;
    double v = 0;
    // Widths are clamped to 0.5 through 255, and column 0 is ignored.
    s.SetColumnWidth(1, 0.2);
    s.SetColumnWidth(2, 300);
    s.SetColumnWidth(0, 10);
    ASSERT_TRUE(s.TryGetColumnWidth(1, v));
    EXPECT_EQ(v, 0.5);
    ASSERT_TRUE(s.TryGetColumnWidth(2, v));
    EXPECT_EQ(v, 255);
    EXPECT_FALSE(s.TryGetColumnWidth(0, v));
    // Zero and NaN are not clamped like 0.2 was: they remove the stored width, which leaves the
    // sheet without any.
    s.SetColumnWidth(2, 0);
    s.SetColumnWidth(1, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(s.HasColumnWidths());

    // Row heights are clamped in the same way, to 1 through 409.
    s.SetRowHeight(1, 500);
    s.SetRowHeight(2, 0.5);
    ASSERT_TRUE(s.TryGetRowHeight(1, v));
    EXPECT_EQ(v, 409);
    ASSERT_TRUE(s.TryGetRowHeight(2, v));
    EXPECT_EQ(v, 1);

    // Corners are put in order, so this call and the next both mean A1:C3 and are stored once. A
    // single cell is not a merge, and column 0 is refused.
    s.MergeCells(3, 3, 1, 1);
    s.MergeCells(1, 1, 3, 3);
    s.MergeCells(2, 2, 2, 2);
    s.MergeCells(0, 1, 2, 2);
    ASSERT_EQ(s.Merges.size(), 1u);
    EXPECT_EQ(s.Merges[0], "A1:C3");
}

TEST(ExcelSheet, Comments) {
    TExcelSheet s;
    s.SetComment(2, 3, "  revisar  ");
    std::string text;
    ASSERT_TRUE(s.TryGetComment(2, 3, text));
    EXPECT_EQ(text, "revisar");
    TExcelCell c = s.GetCell(2, 3);  // a string cell with an empty text carries it
    EXPECT_EQ(c.CellType, TExcelCellType::ctString);
    EXPECT_EQ(std::get<std::string>(c.Value), "");
    EXPECT_EQ(c.Comment(), "revisar");

    // Setting blank text deletes the comment, and the failed lookup that follows also clears the
    // output string.
    s.SetComment(2, 3, "  ");
    EXPECT_FALSE(s.TryGetComment(2, 3, text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(s.GetCell(2, 3).HasComment);
    EXPECT_FALSE(s.HasComments());
}

TEST(ExcelSheet, RangeFormatting) {
    TExcelSheet s;
    s.SetCell(1, 1, TExcelCell::Num(5));
    s.ApplyFontBold(2, 2, 1, 1, true);  // corners in any order
    // Formatting a range creates the cells that were not there, so row 2 now exists and holds
    // blank cells.
    EXPECT_EQ(s.Rows.size(), 2u);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) EXPECT_TRUE(s.GetCell(c, r).Format().Bold) << c << "," << r;
    EXPECT_EQ(std::get<double>(s.GetCell(1, 1).Value), 5);
    EXPECT_EQ(s.GetCell(2, 2).CellType, TExcelCellType::ctBlank);

    // 0x00795E1F read as BGR has red 1F, green 5E and blue 79.
    s.ApplyFillColorBGR(1, 1, 1, 1, 0x00795E1F);
    EXPECT_EQ(s.GetCell(1, 1).Format().FillColor, 0x1F5E79u);

    // One coordinate of 0 makes the whole call do nothing, even for the valid part of the range.
    s.ApplyWrapText(0, 1, 3, 3);  // needs every coordinate at least 1
    EXPECT_FALSE(s.GetCell(3, 3).HasFormat);
    s.ApplyWrapText(3, 3, 3, 3);
    const TExcelCell w = s.GetCell(3, 3);
    EXPECT_TRUE(w.Format().WrapText);
    // Wrapping is recorded without setting the alignment flag, so the two can be told apart later.
    EXPECT_FALSE(w.Format().HasAlignment);
}

TEST(ExcelSheet, AutoFit) {
    TExcelSheet s;
    s.SetCell(1, 1, TExcelCell::Str("12345678901234567890"));  // 20 characters
    s.SetCell(2, 1, TExcelCell::Str("ab\r\nabcdef\tx"));         // longest line "abcdef    x"
    s.SetCell(1, 2, TExcelCell::Num(1234.5));
    s.SetCell(2, 3, TExcelCell::Str("ção"));                     // code units, not bytes
    // Heights are fitted before widths on purpose of the expected numbers: the columns still have
    // the default width of 8.43, so 20 characters break into 3 lines of 8 and 3 times 15 is 45.
    // With column 1 already widened to 20, that text would fit on one line.
    s.AutoFitRows(1, 3, 15, 0, 400);
    double h = 0;
    ASSERT_TRUE(s.TryGetRowHeight(1, h));
    EXPECT_EQ(h, 45);  // 3 lines of 8 characters in a 8.43 wide column
    ASSERT_TRUE(s.TryGetRowHeight(2, h));
    EXPECT_EQ(h, 15);

    s.AutoFitColumns(1, 3, 2, 100, 1.0);
    double w = 0;
    ASSERT_TRUE(s.TryGetColumnWidth(1, w));
    EXPECT_EQ(w, 20);
    ASSERT_TRUE(s.TryGetColumnWidth(2, w));
    // Only the longest line of the cell counts, and its tab is taken as four characters: 6 + 4 + 1
    // = 11.
    EXPECT_EQ(w, 11);
    ASSERT_TRUE(s.TryGetColumnWidth(3, w));  // no text: the minimum
    EXPECT_EQ(w, 2);

    s.AutoFitColumns(3, 3, 0, 100, 1.0);  // a minimum not above 0 removes the width
    EXPECT_FALSE(s.TryGetColumnWidth(3, w));
    s.AutoFitColumns(3, 3, 50, 10, 1.0);  // the maximum wins
    ASSERT_TRUE(s.TryGetColumnWidth(3, w));
    EXPECT_EQ(w, 10);
}

TEST(ExcelDocument, SheetLookup) {
    TExcelDocument doc;
    EXPECT_THROW(doc.SheetByIndex(0), std::out_of_range);
    doc.AddSheet("Indicadores");
    TExcelSheet* geral = doc.AddSheet("tabela geral");
    // Lookup by name ignores case and outer spaces and returns null when nothing matches, whereas
    // a bad index throws.
    EXPECT_EQ(doc.SheetByName("  TABELA GERAL "), geral);
    EXPECT_EQ(doc.SheetByName("outra"), nullptr);
    EXPECT_EQ(doc.SheetByIndex(1), geral);
    EXPECT_THROW(doc.SheetByIndex(2), std::out_of_range);
}

}  // namespace
}  // namespace talvane
