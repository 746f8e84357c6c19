/*
 * Checks how an xlsx package turns into a document in memory, from single helpers for date
 * formats, attributes and shared strings up to whole loads. The whole-load tests compose zip
 * entries as text, sometimes replace or erase one, write them to a temporary directory and read
 * them back through TXlsxIO, so zip, relationships, XML and cell conversion run together. Refused
 * input is expected to surface as EXlsxError, and several tests also look into its message to tell
 * the intended refusal from another one. Tests that replace entries by index depend on the order
 * in which OneSheetPackage lists them: workbook, workbook relationships, sheet.
 */
#include "sheets/xlsx_reader.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <fstream>
#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();  // the sanitizer runtime's
#endif

#include "platform/datetime.h"
#include "sheets/cell_reference.h"
#include "sheets/xlsx_io.h"
#include "sheets/xlsx_shared_strings.h"
#include "sheets/xlsx_xml.h"
#include "tests/sheets/sheets_fixture.h"

namespace talvane {
namespace {

using namespace sheets_test;
using xlsx_detail::BuildDateStyleFlags;
using xlsx_detail::IsDateFormatCode;

// Goes through a real file, so a test covers the zip layer as well as the XML. Calls that share a
// directory and keep the default name use the same path, so a test that needs two packages side by
// side has to pass its own names.
std::unique_ptr<TExcelDocument> Load(const TempDir& dir, const Entries& entries, const std::string& name = "t.xlsx") {
    const std::string path = dir.File(name);
    WriteZip(path, entries);
    return TXlsxIO::LoadFromFile(path);
}

// Indented as a person or another program writes it: whitespace nodes between the cellXfs entries.
const std::string kIndentedStyles = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
  <numFmts count="6">
    <numFmt numFmtId="164" formatCode="dd/mm/yyyy"/>
    <numFmt numFmtId="165" formatCode="[h]:mm"/>
    <numFmt numFmtId="166" formatCode="0.00"/>
    <numFmt numFmtId="167" formatCode="mm"/>
    <numFmt numFmtId="168" formatCode="&quot;dias&quot; 0"/>
    <numFmt numFmtId="169" formatCode="0.00;[Red]-0.00"/>
  </numFmts>
  <cellXfs count="9">
    <xf numFmtId="0" fontId="0"/>
    <xf numFmtId="0" fontId="0"/>
    <xf numFmtId="2" fontId="0"/>
    <xf numFmtId="14" fontId="0"/>
    <xf numFmtId="164"/>
    <xf numFmtId="165"/>
    <xf numFmtId="166"/>
    <xf numFmtId="167"/>
    <xf numFmtId="168"/>
    <xf numFmtId="169"/>
  </cellXfs>
</styleSheet>
)";

TEST(XlsxDateFormats, CodesAndBuiltIns) {
    struct Case {
        const char* code;
        bool date;
    };
    // Letters count as date parts only where they act as format codes: the d of a quoted "d", of
    // an escaped \d or of the colour [Red] does not, while the elapsed forms [h], [mm] and [ss]
    // do. A lone "mm" is not taken as a date, but "mm:ss" is, because the seconds settle it. The
    // locale prefix [$-416] leaves the date after it recognised.
    for (const Case& c : {Case{"dd/mm/yyyy", true}, Case{"[h]:mm", true}, Case{"[mm]:ss", true}, Case{"[ss]", true},
                          Case{"0.00", false}, Case{"mm", false}, Case{"mm:ss", true}, Case{"yyyy", true},
                          Case{"\"d\"0", false}, Case{"0.00;[Red]-0.00", false}, Case{"[Blue]0", false},
                          Case{"[>=100]0;0.0", false}, Case{"[$-416]dd/mm/yyyy", true}, Case{"0\\d", false},
                          Case{"General", false}, Case{"#,##0.00 \"dias\"", false}})
        EXPECT_EQ(IsDateFormatCode(c.code), c.date) << c.code;
    // The ids sit at the ends of the accepted ranges, 14 to 22, 27 to 36, 45 to 47 and 50 to 58,
    // and the next line takes their neighbours just outside. 164 is refused here because it is a
    // custom id: only the format code declared for it in the styles can make it a date.
    for (int id : {14, 22, 27, 36, 45, 47, 50, 58}) EXPECT_TRUE(xlsx_detail::IsBuiltInDateFormat(id)) << id;
    for (int id : {0, 13, 23, 26, 37, 44, 48, 49, 59, 164}) EXPECT_FALSE(xlsx_detail::IsBuiltInDateFormat(id)) << id;
}

TEST(XlsxDateFormats, FlagsCountElementsOnly) {
    // A flag's position must equal the style index that cells carry in their s attribute, so a
    // whitespace node counted as an entry would shift every later flag. The styles declare
    // count="9" but hold ten xf elements, and ten flags are expected: the elements decide, not the
    // declared count. Positions 3, 4 and 5 are dates through built-in 14, dd/mm/yyyy and [h]:mm.
    const std::vector<bool> flags = BuildDateStyleFlags(kIndentedStyles);
    const std::vector<bool> expected{false, false, false, true, true, true, false, false, false, false};
    EXPECT_EQ(flags, expected);
    // Blank text and a stylesheet without cellXfs both give an empty list instead of an error, so
    // code that looks up a style index must allow for an index past the end.
    EXPECT_TRUE(BuildDateStyleFlags("  ").empty());
    EXPECT_TRUE(BuildDateStyleFlags("<styleSheet/>").empty());
}

TEST(XlsxDateSerials, OneBasedWithTheFictitiousLeapDay) {
    struct Case {
        double serial;
        int y, m, d;
        double back;
    };
    // Serial 1 is 1 January 1900, which makes 28 February serial 59. Serial 60 would be 29
    // February, a day 1900 did not have, so it reads as the 28th and goes back as 59: the one row
    // here that does not survive the round trip. From 61, 1 March, both directions agree again.
    for (const Case& c : {Case{1, 1900, 1, 1, 1}, Case{59, 1900, 2, 28, 59}, Case{60, 1900, 2, 28, 59},
                          Case{61, 1900, 3, 1, 61}, Case{45000, 2023, 3, 15, 45000}}) {
        const double dt = ExcelSerialToDateTime(c.serial);
        EXPECT_EQ(dt, EncodeDate(c.y, c.m, c.d)) << c.serial;
        EXPECT_EQ(DateTimeToExcelSerial(dt), c.back) << c.serial;
    }
}

TEST(XlsxAttributes, NamespaceTolerantReading) {
    // Each attribute takes a different route. An exact name gives a trimmed value, "  v  "
    // becoming "v", while a name matched only by ignoring case or prefix keeps its blanks, as " y
    // " does. A value of blanks alone counts as present, so the default "d" is not used for it.
    const auto part = xlsx_detail::XmlPart::Parse(
        R"(<a xmlns:rel="urn:r" xmlns:z="urn:z" rel:id="rId7" plain="  v  " blank="  " z:Other="x" CASE=" y "/>)",
        "t");
    const xmlNode* a = part.Root();
    EXPECT_EQ(xlsx_detail::LerAtributoXml(a, "r:id", ""), "rId7");  // another prefix, same local name
    EXPECT_EQ(xlsx_detail::LerAtributoXml(a, "plain", ""), "v");
    EXPECT_EQ(xlsx_detail::LerAtributoXml(a, "blank", "d"), "  ");  // found by the walk, untrimmed
    EXPECT_EQ(xlsx_detail::LerAtributoXml(a, "other", ""), "x");
    EXPECT_EQ(xlsx_detail::LerAtributoXml(a, "case", ""), " y ");
    EXPECT_EQ(xlsx_detail::LerAtributoXml(a, "missing", "def"), "def");
    // A null node yields the default, so a caller can pass on the result of a failed element
    // search without testing it first.
    EXPECT_EQ(xlsx_detail::LerAtributoXml(nullptr, "x", "def"), "def");
}

TEST(XlsxSharedStrings, PlainRichAndRepeated) {
    // Cells refer to these entries by position, so the repeated "um" must keep its own place
    // instead of being merged with the first. The second entry joins its runs, "do" and "is ",
    // into "dois " with the final blank kept, and leaves out the "x" of the phonetic rPh element.
    const auto table = TSharedStrings::FromXml(SharedStringsXml(
        "<si><t>um</t></si>"
        "<si><r><rPr><b/></rPr><t>do</t></r><r><t xml:space=\"preserve\">is </t></r><rPh><t>x</t></rPh></si>"
        "<si><t>um</t></si>"
        "<si><t xml:space=\"preserve\">  </t></si>"));
    ASSERT_EQ(table->Count(), 4);
    EXPECT_EQ(table->GetItem(1), "dois ");
    EXPECT_EQ(table->GetItem(2), "um");
    EXPECT_EQ(table->GetItem(3), "  ");
    EXPECT_EQ(table->IndexOfOrAdd("um"), 0);  // the first position
    // The table itself throws for an index past its end. A cell that points outside the table is
    // handled more gently by the reader, which gives it an empty text, as CellsOfEveryKind checks
    // with index 99.
    EXPECT_THROW(table->GetItem(4), std::out_of_range);

    // Escaped code units: a carriage return as files often carry it, an escaped underscore, a pair
    // of halves, and a lone half that stays as written.
    const auto escaped = TSharedStrings::FromXml(SharedStringsXml(
        "<si><t>linha_x000D_\nnova _x005F_x0041_ _xD83D__xDE00_ _xD800_ _x12_</t></si>"));
    // Decoding is a single pass: _x005F_ becomes an underscore and the x0041_ after it is not
    // decoded again, which leaves _x0041_ instead of "A". The halves D83D and DE00 combine into
    // U+1F600, written as four UTF-8 bytes. _x12_ stays as it is because it has fewer than four
    // hexadecimal digits.
    EXPECT_EQ(escaped->GetItem(0), "linha\r\nnova _x0041_ \xF0\x9F\x98\x80 _xD800_ _x12_");
}

TEST(XlsxReader, CellsOfEveryKind) {
    TempDir dir;
    const std::string sst = SharedStringsXml(
        "<si><t>abc</t></si><si><r><t>d</t></r><r><rPr><b/></rPr><t>ef</t></r><phoneticPr/></si>");
    // Row 1 holds plain values, row 2 formulas with each kind of cached result, and the last row
    // has no number of its own. The s values index the cellXfs of kIndentedStyles, counted from
    // zero: 2 is a plain number, 3 built-in format 14, 4 dd/mm/yyyy, 5 [h]:mm and 9 the format
    // with a [Red] section.
    const std::string body = R"(
  <sheetData>
    <row r="1" ht="30">
      <c r="A1" t="s"><v>1</v></c>
      <c r="B1"><v>12.5</v></c>
      <c r="C1" t="b"><v>1</v></c>
      <c r="D1" t="e"><v>#DIV/0!</v></c>
      <c r="E1" s="3"><v>45000.5</v></c>
      <c r="F1" s="2"><v>7</v></c>
      <c r="G1" t="s"><v>99</v></c>
      <c r="H1" t="inlineStr"><is><t>inline</t></is></c>
      <c r="I1" s="2"/>
      <c r="J1" s="4"><v>45000</v></c>
      <c r="K1" s="9"><v>-3.25</v></c>
      <c r="L1" s="5"><v>1.5</v></c>
    </row>
    <row r="2">
      <c r="A2"><f>SUM(B1:B3)</f><v>12.5</v></c>
      <c r="B2" t="str"><f>"a"&amp;"bc"</f><v>abc</v></c>
      <c r="C2"><f>NOW()</f></c>
      <c r="D2" t="b"><f>TRUE()</f><v>1</v></c>
      <c r="E2" t="e"><f>1/0</f><v>#DIV/0!</v></c>
      <c r="F2" t="s"><f>X</f><v>0</v></c>
      <c r="G2" s="3"><f>=TODAY()</f><v>45000</v></c>
      <c r="H2" s="2"><f> </f><v>4</v></c>
      <c r="I2"><f/></c>
    </row>
    <row><c r="$b$5"><v>1E3</v></c><c><v>1</v></c><c r="0"><v>1</v></c></row>
  </sheetData>)";
    const auto doc = Load(dir, OneSheetPackage(WorksheetXml(body), sst, kIndentedStyles));
    ASSERT_EQ(doc->SheetCount(), 1);
    const TExcelSheet& s = *doc->SheetByIndex(0);
    EXPECT_EQ(s.Name, "Dados");
    // The styles part is kept byte for byte, indentation included, not rebuilt from what was
    // parsed.
    EXPECT_EQ(doc->StylesXml, kIndentedStyles);

    EXPECT_EQ(std::get<std::string>(s.GetCell(1, 1).Value), "def");
    EXPECT_EQ(std::get<double>(s.GetCell(2, 1).Value), 12.5);
    EXPECT_EQ(std::get<bool>(s.GetCell(3, 1).Value), true);
    EXPECT_EQ(s.GetCell(4, 1).CellType, TExcelCellType::ctError);
    EXPECT_EQ(std::get<std::string>(s.GetCell(4, 1).Value), "#DIV/0!");
    const TExcelCell date = s.GetCell(5, 1);
    EXPECT_EQ(date.CellType, TExcelCellType::ctDateTime);
    // The fraction of the serial is the time of day: 45000 is 15 March 2023 and .5 adds twelve
    // hours.
    EXPECT_EQ(std::get<TExcelDate>(date.Value).Days, EncodeDateTime(2023, 3, 15, 12, 0, 0));
    EXPECT_TRUE(date.HasStyle);
    EXPECT_EQ(date.StyleIndex, 3);
    const TExcelCell number = s.GetCell(6, 1);
    EXPECT_EQ(number.CellType, TExcelCellType::ctNumber);
    EXPECT_EQ(number.StyleIndex, 2);
    EXPECT_EQ(std::get<std::string>(s.GetCell(7, 1).Value), "");  // index outside the table
    // TryGetCell is used where no cell may exist at all. That differs from G1 above, which does
    // exist and holds an empty text.
    TExcelCell none;
    EXPECT_FALSE(s.TryGetCell(8, 1, none));  // inline string
    EXPECT_FALSE(s.TryGetCell(9, 1, none));  // styled empty cell
    EXPECT_EQ(s.GetCell(10, 1).CellType, TExcelCellType::ctDateTime);  // custom dd/mm/yyyy
    EXPECT_EQ(s.GetCell(11, 1).CellType, TExcelCellType::ctNumber);    // colour section only
    EXPECT_EQ(s.GetCell(12, 1).CellType, TExcelCellType::ctDateTime);  // elapsed hours
    double h = 0;
    ASSERT_TRUE(s.TryGetRowHeight(1, h));
    EXPECT_EQ(h, 30);

    const TExcelCell sum = s.GetCell(1, 2);
    EXPECT_EQ(sum.CellType, TExcelCellType::ctFormula);
    EXPECT_EQ(sum.Formula(), "SUM(B1:B3)");
    EXPECT_EQ(std::get<double>(sum.FormulaResult()), 12.5);
    EXPECT_FALSE(sum.HasStyle);
    EXPECT_EQ(std::get<double>(s.GetCell(2, 2).FormulaResult()), 0);  // "str" results are not kept
    // A formula without a v element has no cached result, and that is told apart from a result of
    // zero or an empty text.
    EXPECT_TRUE(std::holds_alternative<TExcelNull>(s.GetCell(3, 2).FormulaResult()));
    EXPECT_EQ(std::get<bool>(s.GetCell(4, 2).FormulaResult()), true);
    EXPECT_EQ(std::get<std::string>(s.GetCell(5, 2).FormulaResult()), "#DIV/0!");
    // With t="s" the cached result is an index into the shared strings, as for a plain cell, so 0
    // resolves to "abc".
    EXPECT_EQ(std::get<std::string>(s.GetCell(6, 2).FormulaResult()), "abc");
    const TExcelCell today = s.GetCell(7, 2);
    // The "=" written in the file is dropped, so formula texts are held without it. The cell
    // reports no style although it has s="3", yet that style still decides the type of its result:
    // 45000 comes out as a date and not as a number.
    EXPECT_EQ(today.Formula(), "TODAY()");
    EXPECT_FALSE(today.HasStyle);
    EXPECT_EQ(std::get<TExcelDate>(today.FormulaResult()).Days, EncodeDate(2023, 3, 15));
    const TExcelCell blankFormula = s.GetCell(8, 2);  // a blank formula reads as its value
    EXPECT_EQ(blankFormula.CellType, TExcelCellType::ctNumber);
    EXPECT_EQ(blankFormula.StyleIndex, 2);
    // With neither formula text nor value nothing is left to store, so the cell does not exist.
    EXPECT_FALSE(s.TryGetCell(9, 2, none));

    // The reference "$b$5" places the cell at column 2, row 5, despite the lower case, the dollar
    // signs and the row element without a number.
    EXPECT_EQ(std::get<double>(s.GetCell(2, 5).Value), 1000);  // placed by its own reference
    // Rows 1, 2 and 5. The cell without a reference and the one with r="0" do not bring in a row
    // of their own.
    EXPECT_EQ(s.Rows.size(), 3u);
}

TEST(XlsxReader, ColumnsMergesAndValidations) {
    TempDir dir;
    const std::string body = R"(
  <cols><col min="1" max="3" width="12.5"/><col min="2" max="2" width="0"/><col min="5" max="4" width="9"/>
        <col min="6" width="9"/></cols>
  <sheetData/>
  <mergeCells count="3"><mergeCell ref="A1:C3"/><mergeCell ref="D4"/><mergeCell ref="B2:0"/></mergeCells>
  <dataValidations count="1" xmlns:x14="urn:ext">
    <dataValidation type="list" operator="between" sqref="A1:A9" x14:flag="1">
      <formula1>"S,N"</formula1><formula2>1</formula2><formula2>2</formula2>
    </dataValidation>
  </dataValidations>)";
    const auto doc = Load(dir, OneSheetPackage(WorksheetXml(body)));
    const TExcelSheet& s = *doc->SheetByIndex(0);
    double w = 0;
    ASSERT_TRUE(s.TryGetColumnWidth(1, w));
    EXPECT_EQ(w, 12.5);
    // Later elements act on earlier ones: the first range gives columns 1 to 3 a width of 12.5,
    // then the zero width for column 2 leaves it with no stored width.
    EXPECT_FALSE(s.TryGetColumnWidth(2, w));
    EXPECT_TRUE(s.TryGetColumnWidth(3, w));
    // Only columns 1 and 3 remain. The reversed range 5 to 4 and the element with no max store
    // nothing, and neither stops the load.
    EXPECT_EQ(s.GetColumnWidthKeys().size(), 2u);
    // A merge needs two valid corners, so the single cell D4 and the range ending in "0" are
    // dropped without an error.
    EXPECT_EQ(s.Merges, std::vector<std::string>{"A1:C3"});
    ASSERT_EQ(s.DataValidations().size(), 1u);
    const TExcelDataValidation& v = *s.DataValidations()[0];
    // The prefixed x14:flag is left out, so only the attributes without a prefix are kept.
    const std::map<std::string, std::string> attrs{{"operator", "between"}, {"sqref", "A1:A9"}, {"type", "list"}};
    EXPECT_EQ(v.Attributes(), attrs);
    EXPECT_EQ(v.Formula1, "\"S,N\"");
    // When formula2 appears twice, the last one wins. Formula1 keeps its quotation marks, since
    // they are part of the list's formula text.
    EXPECT_EQ(v.Formula2, "2");
}

// Column ranges up to the format's last column (XFD, 16,384) are read; a wider one, as a 2.7 KB file
// can declare, is refused with a clear error instead of storing 2^31 widths.
TEST(XlsxReader, ColumnRangesStopAtTheFormatsLastColumn) {
    // The bound is tested on both sides, 16384 accepted and 16385 refused. The twenty-digit value
    // does not fit in 64 bits and must still count as too large, not wrap around or pass for a
    // missing number. A min above the limit is refused even when the range is reversed, unlike the
    // small reversed range in the test above, which is ignored. Leading zeros do not change a
    // value.
    const struct {
        const char* min;
        const char* max;
        std::size_t larguras;  // 0: refused
    } casos[] = {
        {"1", "2147483647", 0}, {"1", "16385", 0},   {"16385", "16385", 0}, {"1", "99999999999999999999", 0},
        {"2147483647", "1", 0}, {"1", "16384", 16384}, {"16384", "16384", 1}, {"00001", "0016384", 16384},
        // signs and blanks as the number reader takes them
        {"1", "+2147483647", 0}, {" +1", "+16385", 0}, {"+1 ", " +16384", 16384}, {"-1", "+99999999999999999999", 0},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.min) + ":" + c.max);
        TempDir dir;
        const std::string body = std::string(R"(<cols><col min=")") + c.min + R"(" max=")" + c.max +
                                 R"(" width="9.5" customWidth="1"/></cols><sheetData/>)";
        const auto pacote = OneSheetPackage(WorksheetXml(body));
        if (c.larguras == 0) {
            try {
                Load(dir, pacote);
                // ADD_FAILURE records the failure and lets the loop go on to the remaining cases,
                // where FAIL would leave the whole test.
                ADD_FAILURE() << "lido";
            } catch (const EXlsxError& e) {
                EXPECT_NE(std::string(e.what()).find("além do limite do formato (16384 colunas)"), std::string::npos)
                    << e.what();
            }
            continue;
        }
        const auto doc = Load(dir, pacote);
        const TExcelSheet& s = *doc->SheetByIndex(0);
        EXPECT_EQ(s.ColumnWidths().size(), c.larguras);
        double w = 0;
        // Every accepted case ends at column 16384, so this one lookup shows for each that the end
        // of the range is included.
        EXPECT_TRUE(s.TryGetColumnWidth(16384, w));
        EXPECT_EQ(w, 9.5);
    }
}

// Column elements span at most the format's columns together: a few kilobytes of overlapping
// full-width elements cost no more than one.
TEST(XlsxReader, OverlappingColumnElementsAreRefused) {
    // The limit applies to the sum of the spans, not to the number of distinct columns. Two
    // elements of 1 to 16384 add up to 32768 and are refused although they name the same columns.
    // Small overlaps still pass, such as 1 to 3 with 2 to 2 in ColumnsMergesAndValidations.
    const struct {
        int elementos;
        bool lido;
    } casos[] = {{1, true}, {2, false}, {300, false}};
    for (const auto& c : casos) {
        TempDir dir;
        std::string cols;
        for (int i = 0; i < c.elementos; ++i) cols += R"(<col min="1" max="16384" width="9"/>)";
        const auto pacote = OneSheetPackage(WorksheetXml("<cols>" + cols + "</cols><sheetData/>"));
        if (c.lido) {
            EXPECT_EQ(Load(dir, pacote)->SheetByIndex(0)->ColumnWidths().size(), 16384u);
            continue;
        }
        try {
            Load(dir, pacote);
            ADD_FAILURE() << c.elementos << " lidos";
        } catch (const EXlsxError& e) {
            EXPECT_NE(std::string(e.what()).find("além do limite do formato (16384 colunas)"), std::string::npos)
                << e.what();
        }
    }
}

TEST(XlsxReader, WorkbookStructure) {
    TempDir dir;
    // Another prefix for the relationships namespace, an unnamed second sheet, a sheet whose part is
    // missing, entry names in other letter case, and no styles or shared strings at all.
    const std::string workbook = std::string("<workbook xmlns=\"") + kMainNs + "\" xmlns:rel=\"" + kRelNs +
                                 "\"><sheets>"
                                 "<sheet name=\"Um\" sheetId=\"1\" rel:id=\"rId1\"/>"
                                 "<sheet name=\"Falta\" sheetId=\"2\" rel:id=\"rId2\"/>"
                                 "<sheet sheetId=\"3\" rel:id=\"rId3\"/>"
                                 "<sheet name=\"SemRel\" sheetId=\"4\" rel:id=\"rId9\"/>"
                                 "</sheets></workbook>";
    const Entries entries{
        {"XL/Workbook.xml", workbook},
        {"xl/_RELS/workbook.xml.rels", RelsXml(Rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                                               Rel("rId2", "worksheet", "worksheets/sheet2.xml") +
                                               Rel("rId3", "worksheet", "worksheets/Sheet3.XML"))},
        {"xl/worksheets/SHEET1.xml", WorksheetXml("<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>")},
        {"xl/worksheets/sheet3.xml", WorksheetXml("<sheetData><row r=\"1\"><c r=\"A1\"><v>3</v></c></row></sheetData>")}};
    const auto doc = Load(dir, entries);
    // Two of the four declared sheets are loaded. One without a part or a relationship is skipped
    // without an error, but it still counts for the default name: the unnamed sheet is the second
    // loaded and yet becomes Planilha3.
    ASSERT_EQ(doc->SheetCount(), 2);
    EXPECT_EQ(doc->SheetByIndex(0)->Name, "Um");
    EXPECT_EQ(doc->SheetByIndex(1)->Name, "Planilha3");  // named by its position among the sheets
    EXPECT_EQ(std::get<double>(doc->SheetByIndex(1)->GetCell(1, 1).Value), 3);
    EXPECT_EQ(doc->StylesXml, "");
}

TEST(XlsxReader, RelationshipTargetsAndDefaults) {
    // The two ids differ only in letter case and must stay apart. Types are matched the other way,
    // by their ending and without regard to case, so "/styles" finds "urn:x/STYLES".
    const std::string rels =
        RelsXml(Rel("rId1", "worksheet", "a.xml") + Rel("RID1", "worksheet", "b.xml") +
                "<Relationship Id=\"rId3\" Type=\"urn:x/STYLES\" Target=\"estilos.xml\"/>");
    EXPECT_EQ(xlsx_detail::RelationshipTargetById(rels, "rId1"), "a.xml");
    EXPECT_EQ(xlsx_detail::RelationshipTargetById(rels, "RID1"), "b.xml");  // letter case counts
    EXPECT_EQ(xlsx_detail::RelationshipTargetById(rels, "rId2"), "");
    EXPECT_EQ(xlsx_detail::RelationshipTargetByType(rels, "/styles"), "estilos.xml");
    EXPECT_EQ(xlsx_detail::RelationshipTargetByType(rels, "/sharedStrings"), "");

    // Styles named by the workbook relationships, elsewhere than the default part.
    TempDir dir;
    Entries e = OneSheetPackage(WorksheetXml("<sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"><v>45000</v></c>"
                                             "</row></sheetData>"));
    // Index 1 is the workbook relationships part in the package the fixture builds. The
    // replacement has to name the sheet again, or the workbook would lose it.
    e[1].second = RelsXml(Rel("rId1", "worksheet", "worksheets/sheet1.xml") + Rel("rId2", "styles", "estilos.xml"));
    const std::string styles = std::string("<styleSheet xmlns=\"") + kMainNs +
                               "\"><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
    e.emplace_back("xl/estilos.xml", styles);
    // This part sits at the default place but declares no formats. If it were read in place of
    // estilos.xml, style 1 would not be a date and both checks below would fail.
    e.emplace_back("xl/styles.xml", "<styleSheet/>");
    const auto doc = Load(dir, e);
    EXPECT_EQ(doc->StylesXml, styles);
    EXPECT_EQ(doc->SheetByIndex(0)->GetCell(1, 1).CellType, TExcelCellType::ctDateTime);
}

TEST(XlsxReader, Failures) {
    TempDir dir;
    try {
        TXlsxIO::LoadFromFile(dir.File("não existe.xlsx"));
        FAIL();
    } catch (const EXlsxError& e) {
        EXPECT_EQ(std::string(e.what()), "Arquivo não encontrado: " + dir.File("não existe.xlsx"));
    }
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before the load opens it.
    std::ofstream(dir.File("texto.xlsx")) << "isto nao e um zip";
    EXPECT_THROW(TXlsxIO::LoadFromFile(dir.File("texto.xlsx")), EXlsxError);

    Entries noRels = OneSheetPackage(WorksheetXml("<sheetData/>"));
    // Removes the workbook relationships, without which no sheet id can be resolved. This is an
    // error for the whole load, whereas one missing relationship only skips its sheet.
    noRels.erase(noRels.begin() + 1);
    EXPECT_THROW(Load(dir, noRels), EXlsxError);

    Entries broken = OneSheetPackage(WorksheetXml("<sheetData><row></sheetData>"));
    try {
        Load(dir, broken);
        FAIL();
    } catch (const EXlsxError& e) {
        // The message has to name the part that failed to parse, since a package holds several and
        // the user sees only this text.
        EXPECT_NE(std::string(e.what()).find("xl/worksheets/sheet1.xml"), std::string::npos) << e.what();
    }
}

TEST(XlsxReader, EntityBombAndExternalEntitiesAreRefused) {
    TempDir dir;
    std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    bomb += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
    // Each level repeats the one below ten times, so lol9 stands for 10^9 copies of "lol", about 3
    // GB of text from a very small part.
    for (int i = 2; i <= 9; ++i) {
        bomb += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) bomb += "&lol" + std::to_string(i - 1) + ";";
        bomb += "\">\n";
    }
    bomb += "]>\n<sst xmlns=\"" + std::string(kMainNs) + "\"><si><t>&lol9;</t></si></sst>";
    try {
        Load(dir, OneSheetPackage(WorksheetXml("<sheetData/>"), bomb));
        FAIL();
    } catch (const EXlsxError& e) {
        // Looking for "DTD" in the message shows that the declaration itself was refused, before
        // any expansion, and not that the parser gave up at some later point.
        EXPECT_NE(std::string(e.what()).find("DTD"), std::string::npos) << e.what();
    }

    const std::string xxe = "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                            "<workbook xmlns=\"" + std::string(kMainNs) + "\"><sheets/>&x;</workbook>";
    Entries e = OneSheetPackage(WorksheetXml("<sheetData/>"));
    // Index 0 is the workbook part, so the refusal is checked there as well as in the shared
    // strings above.
    e[0].second = xxe;
    EXPECT_THROW(Load(dir, e), EXlsxError);
}

TEST(XlsxReader, ZipBombIsRefused) {
    TempDir dir;
    // 130 MiB of zeros deflate to a few hundred kilobytes.
    const std::string zeros(130u * 1024 * 1024, '0');
    Entries e = OneSheetPackage(WorksheetXml("<sheetData/>"));
    // A comment after the root element is still well-formed XML, so the sheet would be valid apart
    // from its size and the refusal can come only from the limit.
    e[2].second = WorksheetXml("<sheetData/>") + "<!--" + zeros + "-->";
    try {
        Load(dir, e);
        FAIL();
    } catch (const EXlsxError& ex) {
        EXPECT_NE(std::string(ex.what()).find("limite"), std::string::npos) << ex.what();
    }
}

TEST(XlsxReader, TooManyEntriesAreRefused) {
    TempDir dir;
    Entries e = OneSheetPackage(WorksheetXml("<sheetData/>"));
    // The extra entries are empty and nothing refers to them, so it is their number that matters
    // here, not their size or content.
    for (int i = 0; i < 10001; ++i) e.emplace_back("x/" + std::to_string(i), "");
    EXPECT_THROW(Load(dir, e), EXlsxError);
}

}  // namespace
}  // namespace talvane

namespace talvane {
namespace {

using namespace sheets_test;

std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    // Large blocks are mapped separately by glibc and counted in hblkhd, not in uordblks, so both
    // are needed for a full figure. Under the address sanitizer malloc is replaced and these
    // counters no longer follow the program's allocations, hence the other branch.
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// What a load holds follows the cells: the sheet's tree is never built whole, and a cell costs a
// few times its own text in the file (here the densest form a cell can take, 22 bytes: about 4x).
TEST(XlsxReader, WhatALoadHoldsFollowsTheSheetsSize) {
    constexpr int kRows = 5000, kCols = 10;
    std::string body = "<sheetData>";
    for (int r = 1; r <= kRows; ++r) {
        body += "<row r=\"" + std::to_string(r) + "\">";
        for (int c = 1; c <= kCols; ++c) body += "<c r=\"" + CellRef(c, r) + "\"><v>1</v></c>";
        body += "</row>";
    }
    body += "</sheetData>";
    const std::string sheet = WorksheetXml(body);
    TempDir dir;
    const std::string path = dir.File("denso.xlsx");
    WriteZip(path, OneSheetPackage(sheet));
    // Taken after the sheet text and the file have been made, so those are in both readings and
    // cancel out. The second reading comes while doc is still alive, so the difference is what the
    // document keeps, not the peak reached during the load.
    const std::size_t before = HeapInUse();
    const auto doc = TXlsxIO::LoadFromFile(path);
    const std::size_t held = HeapInUse() - before;
    // Counts 50,000 cells first, so that a load that dropped some could not pass the memory check
    // by holding less.
    std::size_t cells = 0;
    for (const auto& [r, row] : doc->SheetByIndex(0)->Rows) cells += row.Cells.size();
    EXPECT_EQ(cells, static_cast<std::size_t>(kRows) * kCols);
    EXPECT_LE(held, 5 * sheet.size()) << held << " bytes held for a sheet of " << sheet.size();
}

// A text shared by every cell is copied into each: past the budget of texts the load is refused
// in plain words, before the copies take the machine's memory.
TEST(XlsxReader, CopiesOfASharedTextAreCapped) {
    // The file stores this 1 MiB text once, but 300 cells refer to it, so the copies would take
    // 300 MiB against a budget of 256. Neither the file nor its shared strings part is large; only
    // the copies pass the limit.
    const std::string big(1024 * 1024, 'x');
    std::string body = "<sheetData>";
    for (int r = 1; r <= 300; ++r)
        body += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>0</v></c></row>";
    body += "</sheetData>";
    TempDir dir;
    const std::string path = dir.File("copias.xlsx");
    WriteZip(path, OneSheetPackage(WorksheetXml(body), SharedStringsXml("<si><t>" + big + "</t></si>")));
    try {
        TXlsxIO::LoadFromFile(path);
        ADD_FAILURE() << "loaded";
    } catch (const EXlsxError& e) {
        EXPECT_STREQ(e.what(),
                     "A planilha \"Dados\" passa de 256 MiB de textos nas células, o máximo que o programa lê de um "
                     "arquivo xlsx: o arquivo não foi lido.");
    }
    xlsx_detail::TXlsxReadBudget budget;
    // Starting one below the cap avoids building millions of cells. The first Take reaches the cap
    // exactly and is accepted, and the second is refused, so the cap itself is a permitted count.
    // The sheet name passed in appears in the message.
    budget.cells = xlsx_detail::TXlsxReadBudget::kMaxCells - 1;
    budget.Take("S", TExcelCell::Num(1));
    try {
        budget.Take("S", TExcelCell::Num(1));
        ADD_FAILURE() << "the cell past the cap was taken";
    } catch (const EXlsxError& e) {
        EXPECT_STREQ(e.what(),
                     "A planilha \"S\" passa de 2000000 células, o máximo que o programa lê de um arquivo xlsx: o "
                     "arquivo não foi lido.");
    }
}

// Sheets left out are not read at all: a broken one does not stop the load of the others.
TEST(XlsxReader, OnlyTheSheetsAskedForAreRead) {
    const Entries entries{
        {"xl/workbook.xml", WorkbookXml("<sheet name=\"Um\" sheetId=\"1\" r:id=\"rId1\"/>"
                                        "<sheet name=\"Quebrada\" sheetId=\"2\" r:id=\"rId2\"/>"
                                        "<sheet name=\" Tabela GERAL\" sheetId=\"3\" r:id=\"rId3\"/>")},
        {"xl/_rels/workbook.xml.rels", RelsXml(Rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                                               Rel("rId2", "worksheet", "worksheets/sheet2.xml") +
                                               Rel("rId3", "worksheet", "worksheets/sheet3.xml"))},
        {"xl/worksheets/sheet1.xml", WorksheetXml("<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>")},
        {"xl/worksheets/sheet2.xml", WorksheetXml("<sheetData><row>")},
        {"xl/worksheets/sheet3.xml", WorksheetXml("<sheetData><row r=\"1\"><c r=\"A1\"><v>3</v></c></row></sheetData>")}};
    TempDir dir;
    const std::string path = dir.File("tres.xlsx");
    WriteZip(path, entries);
    // Shows that the second sheet really is unreadable. Without this, the filtered loads below
    // would prove nothing by succeeding.
    EXPECT_THROW(TXlsxIO::LoadFromFile(path), EXlsxError);
    std::vector<std::pair<int, std::string>> offered;
    // The filter receives the zero-based position and the name of each sheet and returns true for
    // those to read. It is asked about the broken sheet too, which shows that the choice is made
    // from the workbook list before a sheet's part is parsed.
    const auto first = TXlsxIO::LoadFromFile(path, [&](int i, const std::string& name) {
        offered.emplace_back(i, name);
        return i == 0;
    });
    ASSERT_EQ(first->SheetCount(), 1);
    EXPECT_EQ(std::get<double>(first->SheetByIndex(0)->GetCell(1, 1).Value), 1);
    EXPECT_EQ(offered, (std::vector<std::pair<int, std::string>>{{0, "Um"}, {1, "Quebrada"}, {2, "Tabela GERAL"}}));  // names as read, trimmed
    // Chooses by name instead of position: " Tabela GERAL" in the file matches "tabela geral", as
    // blanks at the ends and letter case do not count. The value 3 confirms that the third part
    // was read.
    const auto named = TXlsxIO::LoadFromFile(
        path, [](int, const std::string& name) { return TExcelDocument::SheetNameMatches(name, "tabela geral"); });
    ASSERT_EQ(named->SheetCount(), 1);
    EXPECT_EQ(std::get<double>(named->SheetByName("tabela geral")->GetCell(1, 1).Value), 3);
}

}  // namespace
}  // namespace talvane
