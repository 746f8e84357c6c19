/*
 * These tests drive TStyleBuilder, which turns cells into indexes of the cellXfs table and then
 * writes that table with its fonts, fills and borders as XML. Each test asks StyleIndexForCell for
 * some cells, building up state in one builder, and then inspects the BuildStylesXml text by plain
 * substring search. Expected indexes therefore depend on the order of the calls: entries 0 to 5
 * exist from the start and new ones follow in the order they are first asked for.
 */
#include "sheets/xlsx_styles.h"

#include <gtest/gtest.h>


namespace talvane {
namespace {

int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches count too.
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// The n-th (0-based) <xf .../> or <xf ...> element inside cellXfs.
std::string CellXf(const std::string& styles, int n) {
    const std::size_t start = styles.find("<cellXfs");
    // Starting at cellXfs skips any xf elements that stand earlier in the text. The trailing space
    // in the pattern below keeps it from matching longer element names.
    std::size_t pos = start;
    for (int i = 0; i <= n; ++i) pos = styles.find("<xf ", pos + 1);
    // The cut is at the first '>', so an entry with a child element yields its opening tag only,
    // ending in ">" rather than "/>".
    const std::size_t end = styles.find('>', pos);
    return styles.substr(pos, end - pos + 1);
}

TEST(StyleBuilder, FreshBuilder) {
    TStyleBuilder b;
    const TExcelCell plain = TExcelCell::Num(1);
    EXPECT_EQ(b.StyleIndexForCell(plain, 0), 0);
    EXPECT_EQ(b.StyleIndexForCell(TExcelCell::DateTime(45306), 164), 1);
    EXPECT_EQ(b.StyleIndexForCell(TExcelCell::DateTime(45306.5), 165), 2);
    const std::string xml = b.BuildStylesXml();
    EXPECT_NE(xml.find("<fonts count=\"1\">"), std::string::npos);
    EXPECT_NE(xml.find("<fills count=\"2\">"), std::string::npos);
    EXPECT_NE(xml.find("<borders count=\"2\">"), std::string::npos);
    EXPECT_NE(xml.find("<cellXfs count=\"6\">"), std::string::npos);
    EXPECT_NE(xml.find("<numFmt numFmtId=\"165\" formatCode=\"yyyy-mm-dd hh:mm:ss\"/>"), std::string::npos);
    EXPECT_EQ(CellXf(xml, 1), "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                              "applyNumberFormat=\"1\"/>");
    // Entry 3 ends in a bare ">" because its alignment is a child element.
    EXPECT_EQ(CellXf(xml, 3), "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                              "applyAlignment=\"1\">");
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<styleSheet xmlns=", 0), 0u);
    EXPECT_NE(xml.find("<tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" "
                       "defaultPivotStyle=\"PivotStyleLight16\"/>"),
              std::string::npos);
}

TEST(StyleBuilder, FormatsAreSharedAndAppended) {
    TStyleBuilder b;
    TExcelCell bold = TExcelCell::Num(1);
    bold.SetFontBold(true);
    // The six built-in entries take 0 to 5, so the first new format gets 6.
    EXPECT_EQ(b.StyleIndexForCell(bold, 0), 6);
    EXPECT_EQ(b.FontCount(), 2);
    TExcelCell boldDate = TExcelCell::DateTime(45306);
    boldDate.SetFontBold(true);
    // The same bold font with another number format needs its own entry, yet both point to fontId
    // 1.
    EXPECT_EQ(b.StyleIndexForCell(boldDate, 164), 7);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(b.StyleIndexForCell(bold, 0), 6);
    EXPECT_EQ(b.XfCount(), 8);

    TExcelCell filled = TExcelCell::Str("x");
    filled.SetFillColorRGB(0x1F4E79);
    // Two fills are there from the start, so this first added colour is fillId 2 in the XML below.
    EXPECT_EQ(b.StyleIndexForCell(filled, 0), 8);
    // Wrapping alone has the format's default top alignment, so it is not the default entry 3.
    TExcelCell wrapOnly = TExcelCell::Str("x");
    wrapOnly.SetWrapTextOnly();
    EXPECT_EQ(b.StyleIndexForCell(wrapOnly, 0), 9);
    TExcelCell wrapBottom = TExcelCell::Str("x");
    wrapBottom.SetAlignment(TExcelHAlign::haGeneral, TExcelVAlign::vaBottom, true);
    EXPECT_EQ(b.StyleIndexForCell(wrapBottom, 0), 3);
    // A style wins over a format.
    TExcelCell styled = bold;
    styled.SetStyle(42);
    // The table holds only entries 0 to 9 by now, so 42 comes back just as the cell gave it.
    EXPECT_EQ(b.StyleIndexForCell(styled, 0), 42);

    const std::string xml = b.BuildStylesXml();
    EXPECT_EQ(CellXf(xml, 6), "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                              "applyFont=\"1\"/>");
    EXPECT_EQ(CellXf(xml, 7), "<xf numFmtId=\"164\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                              "applyNumberFormat=\"1\" applyFont=\"1\"/>");
    EXPECT_EQ(CellXf(xml, 8), "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"2\" applyFill=\"1\" borderId=\"0\" "
                              "xfId=\"0\"/>");
    // The six-digit RGB colour is written with a leading FF for opacity.
    EXPECT_NE(xml.find("<fgColor rgb=\"FF1F4E79\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<bgColor indexed=\"64\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<alignment vertical=\"top\" wrapText=\"1\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<b/>"), std::string::npos);
    EXPECT_EQ(CountOf(xml, "<font>"), 2);
}

TEST(StyleBuilder, FontsBordersAndColours) {
    TStyleBuilder b;
    TExcelCell c = TExcelCell::Num(1);
    c.SetFont("  ", 0, false);  // blank name and no size: the defaults, which font 0 already is
    // Having a format at all is enough to leave entry 0: the cell gets a new entry although its
    // font resolves to font 0.
    EXPECT_EQ(b.StyleIndexForCell(c, 0), 0 + 6);
    EXPECT_EQ(b.FontCount(), 1);

    TExcelCell red = TExcelCell::Num(1);
    red.SetFont("Arial", 10.5, false);
    red.SetFontColorRGB(0xFF0000);
    red.SetBorderGrid(TExcelBorderStyle::bsThin);
    red.SetAlignment(TExcelHAlign::haRight, TExcelVAlign::vaCenter, false);
    // Only the side effect matters here: the call registers the font, border and alignment that
    // the XML is searched for.
    b.StyleIndexForCell(red, 0);
    const std::string xml = b.BuildStylesXml();
    EXPECT_NE(xml.find("<sz val=\"10.5\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<color rgb=\"FFFF0000\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<name val=\"Arial\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<left style=\"thin\"/>"), std::string::npos);
    EXPECT_NE(xml.find("applyBorder=\"1\" applyAlignment=\"1\">"), std::string::npos);
    EXPECT_NE(xml.find("<alignment horizontal=\"right\" vertical=\"center\"/>"), std::string::npos);

    // An explicit black and no colour share one font: the key does not record the flag.
    TFontKey black = TFontKey::From(TExcelCellFormat{});
    TExcelCellFormat withBlack;
    withBlack.HasFontColor = true;
    EXPECT_EQ(TFontKey::From(withBlack).ToKey(), black.ToKey());
}

}  // namespace
}  // namespace talvane
