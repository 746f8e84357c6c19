/*
 * These tests save workbooks through TXlsxIO and TXlsxStreamWriter and check the result at three
 * levels: the raw zip entries and their XML text, the model read back by LoadFromFile, and the
 * values openpyxl sees. Each test works in its own temporary directory, which lets several of them
 * also check that no stray file is left after a save. The exact-text checks include line breaks
 * and indentation, so a change in how the XML is laid out breaks them even if the file stays
 * valid. The last test feeds rows one at a time, in ascending order, and depends on Close to put
 * the file in place.
 */
#include "sheets/xlsx_writer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <fstream>
#include <sstream>

#include "platform/datetime.h"
#include "platform/files.h"
#include "sheets/cell_reference.h"
#include "sheets/xlsx_io.h"
#include "tests/sheets/sheets_fixture.h"

namespace talvane {
namespace {

using namespace sheets_test;

// Keeps the order in which the entries come from the zip, so comparing with a list checks the
// order of the parts as well as their presence.
std::vector<std::string> Names(const Entries& entries) {
    std::vector<std::string> names;
    for (const auto& [n, d] : entries) names.push_back(n);
    return names;
}

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

TEST(XlsxWriter, OneTextSheet) {
    TempDir dir;
    TExcelDocument doc;
    doc.AddSheet("Plan")->SetCell(1, 1, TExcelCell::Str("abc"));
    TXlsxIO::SaveToFile(&doc, dir.File("a.xlsx"));
    const Entries e = ReadZip(dir.File("a.xlsx"));
    const std::vector<std::string> expected{"[Content_Types].xml",      "_rels/.rels",
                                            "xl/workbook.xml",          "xl/_rels/workbook.xml.rels",
                                            "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml",
                                            "xl/styles.xml"};
    EXPECT_EQ(Names(e), expected);
    const std::string rels = EntryText(e, "xl/_rels/workbook.xml.rels");
    // Relationship ids are handed out to the sheets first, then to the shared strings, then to the
    // styles.
    EXPECT_TRUE(Has(rels, "Id=\"rId1\" Type=\"" + std::string(kRelTypeBase) + "worksheet\" Target=\"worksheets/sheet1.xml\""));
    EXPECT_TRUE(Has(rels, "Id=\"rId2\" Type=\"" + std::string(kRelTypeBase) + "sharedStrings\" Target=\"sharedStrings.xml\""));
    EXPECT_TRUE(Has(rels, "Id=\"rId3\" Type=\"" + std::string(kRelTypeBase) + "styles\" Target=\"styles.xml\""));
    const std::string sheet = EntryText(e, "xl/worksheets/sheet1.xml");
    EXPECT_EQ(sheet.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
    // A text cell holds an index into the shared strings, here 0, not the text itself.
    EXPECT_TRUE(Has(sheet, "<c r=\"A1\" t=\"s\">\n        <v>0</v>")) << sheet;
    // The relationship namespace is declared only on sheets that refer to another part, as the
    // comments test shows.
    EXPECT_FALSE(Has(sheet, "xmlns:r"));
    const std::string workbook = EntryText(e, "xl/workbook.xml");
    EXPECT_TRUE(Has(workbook, "<sheet name=\"Plan\" sheetId=\"1\" r:id=\"rId1\"/>")) << workbook;
    const std::string types = EntryText(e, "[Content_Types].xml");
    // The content types list has its own order, with the styles ahead of the sheets, unlike the
    // order of the zip entries.
    EXPECT_LT(types.find("/xl/styles.xml"), types.find("/xl/worksheets/sheet1.xml"));
    EXPECT_LT(types.find("/xl/worksheets/sheet1.xml"), types.find("/xl/sharedStrings.xml"));
}

TEST(XlsxWriter, NumbersAndDatesWhateverTheLocale) {
    // The name is copied into a string because the buffer setlocale returns may be overwritten by
    // the next call.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // Brazilian Portuguese writes decimals with a comma, which would corrupt the XML if numbers
    // were formatted by the C locale.
    const bool haveLocale = std::setlocale(LC_ALL, "pt_BR.UTF-8") != nullptr;
    TempDir dir;
    TExcelDocument doc;
    TExcelSheet* s = doc.AddSheet("N");
    s->SetCell(1, 1, TExcelCell::Num(10.5));
    s->SetCell(2, 1, TExcelCell::DateTime(EncodeDate(2024, 1, 15)));
    s->SetCell(3, 1, TExcelCell::DateTime(EncodeDateTime(2024, 1, 15, 8, 30, 0)));
    s->SetColumnWidth(2, 12.75);
    s->SetRowHeight(1, 20.5);
    TXlsxIO::SaveToFile(&doc, dir.File("n.xlsx"));
    // Reading back also happens under the changed locale, so parsing is tested along with writing.
    const auto back = TXlsxIO::LoadFromFile(dir.File("n.xlsx"));
    // Restored before the first ASSERT, which could otherwise leave the test early and pass the
    // changed locale on to later tests.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(std::get<double>(back->SheetByIndex(0)->GetCell(1, 1).Value), 10.5);
    double width = 0;
    ASSERT_TRUE(back->SheetByIndex(0)->TryGetColumnWidth(2, width));
    EXPECT_EQ(width, 12.75);
    if (!haveLocale) std::cout << "pt_BR.UTF-8 is not installed: ran under the current locale only\n";

    const Entries e = ReadZip(dir.File("n.xlsx"));
    EXPECT_EQ(Names(e).size(), 6u);  // no shared strings
    EXPECT_TRUE(Has(EntryText(e, "xl/_rels/workbook.xml.rels"), "Id=\"rId2\" Type=\"" + std::string(kRelTypeBase) + "styles\""));
    const std::string sheet = EntryText(e, "xl/worksheets/sheet1.xml");
    EXPECT_TRUE(Has(sheet, "<v>10.5</v>")) << sheet;
    // Style 1 is the built-in date entry and style 2 the one with a time. 08:30 is 8.5 / 24 of a
    // day, hence the fraction .354166666664 in the next check.
    EXPECT_TRUE(Has(sheet, "<c r=\"B1\" s=\"1\">\n        <v>45306</v>")) << sheet;
    EXPECT_TRUE(Has(sheet, "<c r=\"C1\" s=\"2\">\n        <v>45306.354166666664</v>")) << sheet;
    EXPECT_TRUE(Has(sheet, "<col min=\"2\" max=\"2\" width=\"12.75\" customWidth=\"1\"/>")) << sheet;
    EXPECT_TRUE(Has(sheet, "<row r=\"1\" ht=\"20.5\" customHeight=\"1\">")) << sheet;
    EXPECT_TRUE(Has(EntryText(e, "xl/styles.xml"), "<sz val=\"11\"/>"));
}

TEST(XlsxWriter, CommentsAndTheirDrawing) {
    TempDir dir;
    TExcelDocument doc;
    // The first sheet has no comments, so the expected names show that comment and drawing parts
    // are numbered by their sheet, 2, and not from 1.
    doc.AddSheet("Sem");
    TExcelSheet* s = doc.AddSheet("Com");
    s->SetComment(2, 2, "segundo");
    s->SetComment(1, 10, " primeiro");
    // This comment lives only on the cell record and is not registered with the sheet. It stays
    // out of the comments part, but it is enough for the otherwise blank C3 to be written as an
    // empty element.
    TExcelCell recordOnly = TExcelCell::Blank();
    recordOnly.SetComment("so no registro");
    s->SetCell(3, 3, recordOnly);
    s->SetCell(4, 3, TExcelCell::Blank());  // nothing to write
    TXlsxIO::SaveToFile(&doc, dir.File("c.xlsx"));
    const Entries e = ReadZip(dir.File("c.xlsx"));
    const std::vector<std::string> expected{
        "[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
        "xl/comments2.xml", "xl/drawings/vmlDrawing2.vml", "xl/worksheets/_rels/sheet2.xml.rels",
        "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/sharedStrings.xml", "xl/styles.xml"};
    EXPECT_EQ(Names(e), expected);

    const std::string comments = EntryText(e, "xl/comments2.xml");
    // A10 comes before B2 although it was added later and lies lower on the sheet, so the order is
    // neither insertion nor row by row.
    EXPECT_LT(comments.find("ref=\"A10\""), comments.find("ref=\"B2\""));
    EXPECT_TRUE(Has(comments, "<author>ExcelLite</author>"));
    EXPECT_FALSE(Has(comments, "so no registro"));
    const std::string vml = EntryText(e, "xl/drawings/vmlDrawing2.vml");
    // The anchor uses zero-based columns and rows with an offset after each. For A10, column 0 and
    // row 9, the box runs from column 1, row 8 to column 2, row 10: one column to the right of the
    // cell and from the row above it to the row below. The same sum for B2 gives 2, 0 and 3, 2.
    EXPECT_TRUE(Has(vml, "<x:Anchor>1, 15, 8, 10, 2, 52, 10, 10</x:Anchor>\r\n")) << vml;
    EXPECT_TRUE(Has(vml, "<x:Anchor>2, 15, 0, 10, 3, 52, 2, 10</x:Anchor>"));
    // Shapes are numbered from 1025 in the same order as the comments, so the first one belongs to
    // A10, whose zero-based row is 9.
    EXPECT_LT(vml.find("_x0000_s1025"), vml.find("<x:Row>9</x:Row>"));
    EXPECT_LT(vml.find("<x:Row>9</x:Row>"), vml.find("_x0000_s1026"));
    EXPECT_TRUE(Has(vml, "<x:Row>1</x:Row>\r\n      <x:Column>1</x:Column>"));
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // check. The drawing part uses CRLF line ends, unlike the sheet XML.
    EXPECT_EQ(vml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<xml ", 0), 0u);

    const std::string sheet = EntryText(e, "xl/worksheets/sheet2.xml");
    EXPECT_TRUE(Has(sheet, "xmlns:r=")) << sheet;
    // The id must agree with the sheet's own relationships part, which numbers independently of
    // the workbook's. There rId2 is the comments part.
    EXPECT_TRUE(Has(sheet, "<legacyDrawing r:id=\"rId1\"/>"));
    EXPECT_TRUE(Has(sheet, "<c r=\"B2\" t=\"s\">"));  // the sheet made an empty string cell
    EXPECT_TRUE(Has(sheet, "<c r=\"C3\"/>"));
    EXPECT_FALSE(Has(sheet, "r=\"D3\""));
    EXPECT_FALSE(Has(EntryText(e, "xl/worksheets/sheet1.xml"), "xmlns:r"));
    const std::string sheetRels = EntryText(e, "xl/worksheets/_rels/sheet2.xml.rels");
    EXPECT_TRUE(Has(sheetRels, "Target=\"../drawings/vmlDrawing2.vml\""));
    EXPECT_TRUE(Has(sheetRels, "Id=\"rId2\" Type=\"" + std::string(kRelTypeBase) + "comments\" Target=\"../comments2.xml\""));
    const std::string types = EntryText(e, "[Content_Types].xml");
    EXPECT_TRUE(Has(types, "PartName=\"/xl/drawings/vmlDrawing2.vml\" ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\""));
}

TEST(XlsxWriter, SharedStringsAndFormulaResults) {
    TempDir dir;
    TExcelDocument doc;
    TExcelSheet* s = doc.AddSheet("F");
    s->SetCell(1, 1, TExcelCell::Str("igual"));
    s->SetCell(2, 1, TExcelCell::Str("igual"));
    s->SetCell(3, 1, TExcelCell::Str(" margem"));
    // Text results of formulas share the string table with the cells. "igual" is 0, " margem" is 1
    // and this result becomes 2, which is the value checked for A2 below.
    s->SetCell(1, 2, TExcelCell::FormulaCell("=A1&B1", std::string("igualigual")));
    s->SetCell(2, 2, TExcelCell::FormulaCell("1=1", true));
    s->SetCell(3, 2, TExcelCell::FormulaCell("2*3", std::int64_t{6}));
    s->SetCell(4, 2, TExcelCell::FormulaCell("NOW()", TExcelDate{45306.5}));
    s->SetCell(5, 2, TExcelCell::FormulaCell("X", TExcelNull{}));
    s->SetCell(6, 2, TExcelCell::FormulaCell("Y", TExcelCurrency{12345}));
    s->SetCell(7, 2, TExcelCell::Err("#N/A"));
    s->SetCell(8, 2, TExcelCell::Bool(false));
    s->MergeCells(1, 2, 2, 3);
    s->MergeCells(1, 10, 2, 11);
    // Writing to the maps directly gets round the range check in SetCell, which would have dropped
    // row 0 and column 0. The save has to skip them by itself.
    s->Rows[0].Cells[1] = TExcelCell::Num(1);  // put in by hand: no reference can name them
    s->Rows[1].Cells[0] = TExcelCell::Num(1);
    TXlsxIO::SaveToFile(&doc, dir.File("f.xlsx"));
    const Entries e = ReadZip(dir.File("f.xlsx"));
    const std::string sst = EntryText(e, "xl/sharedStrings.xml");
    // Four cells point into the table, since "igual" is used twice, yet both counts are 3: count
    // follows the distinct strings here, not the references.
    EXPECT_TRUE(Has(sst, "count=\"3\" uniqueCount=\"3\"")) << sst;
    // Without xml:space="preserve" a reader may drop the leading space.
    EXPECT_TRUE(Has(sst, "<t xml:space=\"preserve\"> margem</t>"));
    const std::string sheet = EntryText(e, "xl/worksheets/sheet1.xml");
    EXPECT_TRUE(Has(sheet, "<c r=\"B1\" t=\"s\">\n        <v>0</v>"));
    EXPECT_TRUE(Has(sheet, "<c r=\"A2\" t=\"s\">\n        <f>A1&amp;B1</f>\n        <v>2</v>")) << sheet;
    EXPECT_TRUE(Has(sheet, "<c r=\"B2\" t=\"b\">\n        <f>1=1</f>\n        <v>1</v>"));
    EXPECT_TRUE(Has(sheet, "<f>2*3</f>\n        <v>6</v>"));
    EXPECT_TRUE(Has(sheet, "<f>NOW()</f>\n        <v>45306.5</v>"));  // a day count, not a serial
    // A null result leaves out the value element altogether, so the formula reads as having no
    // cached result.
    EXPECT_TRUE(Has(sheet, "<c r=\"E2\">\n        <f>X</f>\n      </c>"));
    // Currency is held as an integer in ten-thousandths, so 12345 is written as 1.2345.
    EXPECT_TRUE(Has(sheet, "<f>Y</f>\n        <v>1.2345</v>"));
    EXPECT_TRUE(Has(sheet, "<c r=\"G2\" t=\"e\">\n        <v>#N/A</v>"));
    EXPECT_TRUE(Has(sheet, "<c r=\"H2\" t=\"b\">\n        <v>0</v>"));
    // The ranges are compared as text, where "A10" sorts before "A2" because '1' is less than '2'.
    EXPECT_LT(sheet.find("A10:B11"), sheet.find("A2:B3"));  // ordinal order
    EXPECT_FALSE(Has(sheet, "r=\"A0\""));
    EXPECT_FALSE(Has(sheet, "<row r=\"0\""));
    EXPECT_FALSE(Has(sheet, "<c r=\"1\""));
}

TEST(XlsxWriter, RejectsEmptyDocuments) {
    TempDir dir;
    try {
        TXlsxIO::SaveToFile(nullptr, dir.File("x.xlsx"));
        FAIL();
    } catch (const EXlsxError& e) {
        // The message is compared in full, so rewording it in the writer breaks this test.
        EXPECT_STREQ(e.what(), "Documento nulo.");
    }
    TExcelDocument empty;
    try {
        TXlsxIO::SaveToFile(&empty, dir.File("x.xlsx"));
        FAIL();
    } catch (const EXlsxError& e) {
        EXPECT_STREQ(e.what(), "Documento sem planilhas.");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.xlsx")));
}

TEST(XlsxWriter, ReplacesAndAFailedSaveKeepsTheOldFile) {
    TempDir dir;
    const std::string path = dir.File("r.xlsx");
    TExcelDocument first;
    first.AddSheet("Primeira")->SetCell(1, 1, TExcelCell::Num(1));
    TXlsxIO::SaveToFile(&first, path);
    TExcelDocument second;
    second.AddSheet("Segunda")->SetCell(1, 1, TExcelCell::Num(2));
    TXlsxIO::SaveToFile(&second, path);
    EXPECT_EQ(TXlsxIO::LoadFromFile(path)->SheetByIndex(0)->Name, "Segunda");

    // A target that cannot be replaced (a non-empty folder stands at the path) fails with no
    // temporary file left behind; an existing file elsewhere is untouched by that failure.
    const std::string blocked = dir.File("pasta.xlsx");
    // The folder inside makes the target non-empty, so a rename cannot take its place.
    std::filesystem::create_directories(blocked + "/dentro");
    EXPECT_THROW(TXlsxIO::SaveToFile(&first, blocked), EXlsxError);
    EXPECT_THROW(TXlsxIO::SaveToFile(&first, dir.File("nao/existe/x.xlsx")), EXlsxError);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) left.push_back(entry.path().filename());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"pasta.xlsx", "r.xlsx"}));

    // An existing file whose name leaves no room for the temporary name beside it: the save fails
    // before anything is written, and the old file stays as it was.
    const std::string longName = dir.File(std::string(240, 'x') + ".xlsx");
    std::filesystem::copy_file(path, longName);
    EXPECT_THROW(TXlsxIO::SaveToFile(&first, longName), EXlsxError);
    EXPECT_EQ(TXlsxIO::LoadFromFile(longName)->SheetByIndex(0)->Name, "Segunda");
}

TEST(XlsxRoundTrip, WriterThenReader) {
    TempDir dir;
    TExcelDocument doc;
    TExcelSheet* s = doc.AddSheet("Tabela Geral");
    s->SetCell(1, 1, TExcelCell::Str("Código"));
    s->SetCell(2, 1, TExcelCell::Str("  espaços  "));
    s->SetCell(3, 1, TExcelCell::Str("<&>\"'"));
    // Control characters are stored as _xHHHH_ escapes. Text that already looks like such an
    // escape, as in the next cell, must have its first underscore escaped as _x005F_, or it would
    // come back as "A".
    s->SetCell(4, 1, TExcelCell::Str(std::string("controle\x01\x1F fim")));  // not carried by XML as is
    s->SetCell(5, 1, TExcelCell::Str("_x0041_ literal"));
    s->SetCell(1, 2, TExcelCell::Num(-0.125));
    s->SetCell(2, 2, TExcelCell::Num(1e20));
    s->SetCell(3, 2, TExcelCell::Num(123456789012345.0));
    s->SetCell(1, 3, TExcelCell::Bool(true));
    // Workbook date serials count a 29 February 1900 that did not exist, so dates before March
    // 1900 are off by one from a plain day count. This cell checks that writing and reading make
    // the same correction.
    s->SetCell(2, 3, TExcelCell::DateTime(EncodeDate(1900, 1, 1)));
    s->SetCell(3, 3, TExcelCell::DateTime(EncodeDateTime(2024, 2, 29, 23, 59, 59)));
    s->SetCell(1, 4, TExcelCell::FormulaCell("SUM(A2:C2)", 5.5));
    s->SetCell(2, 4, TExcelCell::FormulaCell("B3", true));
    s->SetCell(3, 4, TExcelCell::FormulaCell("\"x\"", std::string("x")));
    s->SetCell(4, 4, TExcelCell::Err("#REF!"));
    TExcelCell bold = TExcelCell::Num(7);
    bold.SetFontBold(true);
    s->SetCell(5, 4, bold);
    s->SetColumnWidth(1, 30);
    s->SetRowHeight(4, 25);
    s->MergeCells(1, 5, 3, 6);
    auto v = std::make_unique<TExcelDataValidation>();
    v->Attributes()["type"] = "list";
    v->Attributes()["sqref"] = "A1:A3";
    // The inner quotes are part of the formula: a literal list is itself a quoted string.
    v->Formula1 = "\"S,N\"";
    // The sheet takes ownership, so v is empty after this line and the later checks go through
    // DataValidations().
    s->AddDataValidation(std::move(v));
    // s is still used after this second sheet is added, so the test relies on AddSheet leaving
    // earlier sheets where they are in memory.
    doc.AddSheet("Segunda")->SetCell(2, 2, TExcelCell::Num(2));
    TXlsxIO::SaveToFile(&doc, dir.File("rt.xlsx"));

    const auto back = TXlsxIO::LoadFromFile(dir.File("rt.xlsx"));
    ASSERT_EQ(back->SheetCount(), 2);
    // A reference into the document that back owns, so back has to outlive the checks that use b.
    const TExcelSheet& b = *back->SheetByIndex(0);
    EXPECT_EQ(b.Name, "Tabela Geral");
    ASSERT_EQ(b.Rows.size(), s->Rows.size());
    for (const auto& [r, row] : s->Rows) {
        for (const auto& [c, cell] : row.Cells) {
            // The maps are keyed by row and then by column, while GetCell takes the column first.
            const TExcelCell got = b.GetCell(c, r);
            EXPECT_EQ(got.CellType, cell.CellType) << CellRef(c, r);
            // Date-times keep 15 significant digits in the file: equal to well under a millisecond.
            if (const TExcelDate* d = std::get_if<TExcelDate>(&cell.Value))
                EXPECT_NEAR(std::get<TExcelDate>(got.Value).Days, d->Days, 1e-9) << CellRef(c, r);
            else
                EXPECT_EQ(got.Value, cell.Value) << CellRef(c, r);
            EXPECT_EQ(got.Formula(), cell.Formula()) << CellRef(c, r);
            EXPECT_EQ(got.FormulaResult(), cell.FormulaResult()) << CellRef(c, r);
        }
    }
    EXPECT_EQ(b.GetCell(2, 3).StyleIndex, 1);  // date without time
    EXPECT_EQ(b.GetCell(3, 3).StyleIndex, 2);  // date with time
    // On reading, a format comes back as an index into the styles part. Bold was the first format
    // added, so it follows the six built-in entries.
    EXPECT_EQ(b.GetCell(5, 4).StyleIndex, 6);  // the bold format
    EXPECT_EQ(b.ColumnWidths(), s->ColumnWidths());
    EXPECT_EQ(b.RowHeights(), s->RowHeights());
    EXPECT_EQ(b.Merges, s->Merges);
    ASSERT_EQ(b.DataValidations().size(), 1u);
    EXPECT_EQ(b.DataValidations()[0]->Attributes(), s->DataValidations()[0]->Attributes());
    EXPECT_EQ(b.DataValidations()[0]->Formula1, "\"S,N\"");
    EXPECT_EQ(std::get<double>(back->SheetByIndex(1)->GetCell(2, 2).Value), 2);

    // Saved again, the styles part read is stored unchanged and style indexes stay.
    TXlsxIO::SaveToFile(back.get(), dir.File("rt2.xlsx"));
    const Entries first = ReadZip(dir.File("rt.xlsx"));
    const Entries second = ReadZip(dir.File("rt2.xlsx"));
    const std::string sst = EntryText(first, "xl/sharedStrings.xml");
    EXPECT_TRUE(Has(sst, "<t>controle_x0001__x001F_ fim</t>")) << sst;
    EXPECT_TRUE(Has(sst, "<t>_x005F_x0041_ literal</t>")) << sst;
    EXPECT_EQ(EntryText(second, "xl/styles.xml"), EntryText(first, "xl/styles.xml"));
    // Byte equality of the sheet shows that the second save puts back the same style indexes,
    // string indexes, widths and merges that were read, and not just equal values.
    EXPECT_EQ(EntryText(second, "xl/worksheets/sheet1.xml"), EntryText(first, "xl/worksheets/sheet1.xml"));
}

// An independent reader (openpyxl, installed by scripts/install-deps.sh) reads our files as we wrote
// them: strings, numbers, booleans, dates with and without time, formulas with their cached results,
// merged cells and sheet names.
TEST(XlsxRoundTrip, AnIndependentReaderReadsTheSameValues) {
    const std::string python = "/usr/bin/python3";
    // A missing openpyxl fails the test instead of skipping it, so a machine without it cannot
    // pass unnoticed.
    ASSERT_EQ(std::system((python + " -c 'import openpyxl' >/dev/null 2>&1").c_str()), 0)
        << "python3-openpyxl is not installed: run scripts/install-deps.sh";

    TempDir dir;
    TExcelDocument doc;
    TExcelSheet* s = doc.AddSheet("Dados");
    s->SetCell(1, 1, TExcelCell::Str("codigo"));
    s->SetCell(2, 1, TExcelCell::Str("valor"));
    // The leading zero must survive: the cell has to stay text and not turn into the number 10101.
    s->SetCell(1, 2, TExcelCell::Str("010101"));
    s->SetCell(2, 2, TExcelCell::Num(10.5));
    s->SetCell(1, 3, TExcelCell::Str("Manutenção & \"suporte\" <já>"));
    s->SetCell(2, 3, TExcelCell::Num(-3));
    s->SetCell(1, 4, TExcelCell::Bool(true));
    s->SetCell(2, 4, TExcelCell::DateTime(EncodeDate(2024, 3, 15)));
    s->SetCell(3, 4, TExcelCell::DateTime(EncodeDateTime(2024, 2, 29, 23, 59, 59)));
    // The cached 7.5 is simply given by the caller. openpyxl does not calculate, so it can show
    // that value only if it was stored in the file.
    s->SetCell(2, 5, TExcelCell::FormulaCell("SUM(B2:B3)", 7.5));
    s->SetCell(1, 6, TExcelCell::Str("junta"));
    s->MergeCells(1, 6, 3, 6);
    doc.AddSheet("Resumo Geral")->SetCell(1, 1, TExcelCell::Num(1234567.25));
    TXlsxIO::SaveToFile(&doc, dir.File("lido.xlsx"));

    // Every cell as written, then the formula's cached result as a consumer without a calculator sees it.
    std::ofstream(dir.File("ler.py")) << R"(import sys, openpyxl
for data_only in (False, True):
    wb = openpyxl.load_workbook(sys.argv[1], data_only=data_only)
    for ws in wb.worksheets:
        for row in ws.iter_rows():
            for c in row:
                if c.value is None:
                    continue
                if not data_only:
                    print(ws.title + '!' + c.coordinate, type(c.value).__name__, repr(c.value))
                elif ws.title == 'Dados' and c.coordinate == 'B5':
                    print('cached ' + ws.title + '!' + c.coordinate, type(c.value).__name__, repr(c.value))
        if not data_only:
            for m in ws.merged_cells.ranges:
                print('merged', ws.title, m.coord)
)";
    // Error output goes to the same file, so a Python traceback appears in the message when the
    // exit code is not 0.
    const std::string cmd = python + " " + dir.File("ler.py") + " " + dir.File("lido.xlsx") + " >" +
                            dir.File("saida.txt") + " 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(dir.File("saida.txt"));
    std::stringstream saida;
    saida << in.rdbuf();
    ASSERT_EQ(rc, 0) << saida.str();
    // The script loads the file twice. The first pass prints each sheet's cells followed by its
    // merges, and the second prints only B5 with its cached result, which is why that line comes
    // last although it belongs to the first sheet.
    EXPECT_EQ(saida.str(),
              "Dados!A1 str 'codigo'\n"
              "Dados!B1 str 'valor'\n"
              "Dados!A2 str '010101'\n"
              "Dados!B2 float 10.5\n"
              "Dados!A3 str 'Manutenção & \"suporte\" <já>'\n"
              "Dados!B3 int -3\n"
              "Dados!A4 bool True\n"
              "Dados!B4 datetime datetime.datetime(2024, 3, 15, 0, 0)\n"
              "Dados!C4 datetime datetime.datetime(2024, 2, 29, 23, 59, 59)\n"
              "Dados!B5 str '=SUM(B2:B3)'\n"
              "Dados!A6 str 'junta'\n"
              "merged Dados A6:C6\n"
              "Resumo Geral!A1 float 1234567.25\n"
              "cached Dados!B5 float 7.5\n");
}

// Runs f and returns the message of the EXlsxError it throws. When nothing is thrown the result is
// a text that no expected message contains, so a search for part of a message fails as it should.
// Other exception types pass through.
std::string Erro(const std::function<void()>& f) {
    try {
        f();
    } catch (const EXlsxError& e) {
        return e.what();
    }
    return "<no error>";
}

// What openpyxl reads of a file: one line per cell with a value, as "ref repr(value)".
std::string LidoPeloOpenpyxl(const TempDir& dir, const std::string& arquivo) {
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before Python starts. It prints with ascii(), which keeps the output plain
    // ASCII whatever the encoding of the console.
    std::ofstream(dir.File("ler2.py")) << R"(import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
for ws in wb.worksheets:
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                print(ws.title + '!' + c.coordinate, ascii(c.value))
)";
    const std::string saida = dir.File("saida2.txt");
    const int rc = std::system(("/usr/bin/python3 " + dir.File("ler2.py") + " " + arquivo + " >" + saida + " 2>&1").c_str());
    std::ifstream in(saida);
    std::stringstream t;
    t << in.rdbuf();
    // A failed run is marked with its exit code in front of the output, so the traceback shows up
    // in the caller's failure message.
    return (rc == 0 ? "" : "rc " + std::to_string(rc) + ": ") + t.str();
}

// Texts XML cannot carry as they are: bytes that are not UTF-8 read as Windows-1252, characters XML
// does not allow escaped in cell texts and comments (so they come back) and replaced elsewhere; the
// file opens in our reader and in openpyxl.
TEST(XlsxWriter, TextsThatXmlCannotCarryStillGiveAReadableFile) {
    // A lone \xE9 or \x80 is not valid UTF-8 and reads as Windows-1252, giving é and €. The bytes
    // EF BF BE and EF BF BF are valid UTF-8 for U+FFFE and U+FFFF, which XML forbids, so those are
    // escaped instead.
    const struct {
        std::string texto;
        std::string lido;    // by our reader
        std::string python;  // ascii() of openpyxl's value (it shows the format's escapes as written)
    } casos[] = {
        {"Jos\xE9 \x80", "José €", "'Jos\\xe9 \\u20ac'"},
        {"a\xEF\xBF\xBE" "b\xEF\xBF\xBF", "a\xEF\xBF\xBE" "b\xEF\xBF\xBF", "'a_xFFFE_b_xFFFF_'"},
        {"tab\tsino\x07", "tab\tsino\x07", "'tab\\tsino_x0007_'"},
        {"_x0041_ literal", "_x0041_ literal", "'_x0041_ literal'"},
    };
    TempDir dir;
    TExcelDocument doc;
    TExcelSheet* s = doc.AddSheet("T");
    int linha = 1;
    // Case i lands in column A, row i + 1, which both reading loops below count on. The extra
    // cells share row 1 from column B on.
    for (const auto& c : casos) s->SetCell(1, linha++, TExcelCell::Str(c.texto));
    // The formula text and its result are treated differently: in the formula U+FFFE is replaced
    // for good by U+FFFD, while the stray \xE9 in the result is read as é.
    s->SetCell(2, 1, TExcelCell::FormulaCell("\"x\xEF\xBF\xBE\"", std::string("r\xE9")));
    s->SetCell(3, 1, TExcelCell::Err("#N/A\x01"));
    // No check reads this comment back. It is here so that a comments part with such text has to
    // be written and the file still has to open in both readers.
    s->SetComment(4, 1, "nota \xE9\xEF\xBF\xBE");
    const std::string arquivo = dir.File("t.xlsx");
    TXlsxIO::SaveToFile(&doc, arquivo);

    const auto lido = TXlsxIO::LoadFromFile(arquivo);
    const TExcelSheet& l = *lido->SheetByIndex(0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(l.GetCell(1, i + 1).AsString(), casos[i].lido) << i;
    EXPECT_EQ(l.GetCell(2, 1).Formula(), "\"x\xEF\xBF\xBD\"");
    EXPECT_EQ(std::get<std::string>(l.GetCell(2, 1).FormulaResult()), "ré");
    EXPECT_EQ(l.GetCell(3, 1).AsString(), "#N/A\xEF\xBF\xBD");

    const std::string python = LidoPeloOpenpyxl(dir, arquivo);
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(python.find("T!A" + std::to_string(i + 1) + " " + casos[i].python + "\n"), std::string::npos)
            << python;
}

// Numbers the format cannot hold and sheet names spreadsheet programs refuse are refused, naming
// what is wrong, and no file is left.
TEST(XlsxWriter, RefusesWhatNoReaderCouldOpen) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Each case fills a fresh document with one thing the save must refuse, and gives a part of
    // the message that names the reason.
    const struct {
        const char* oque;
        std::function<void(TExcelDocument&)> montar;
        const char* erro;  // part of the message
    } casos[] = {
        {"NaN", [&](TExcelDocument& d) { d.AddSheet("N")->SetCell(2, 3, TExcelCell::Num(nan)); }, "na célula B3"},
        {"infinity", [&](TExcelDocument& d) { d.AddSheet("N")->SetCell(1, 1, TExcelCell::Num(-inf)); }, "não finito"},
        {"infinite date", [&](TExcelDocument& d) { d.AddSheet("N")->SetCell(1, 1, TExcelCell::DateTime(inf)); },
         "não finito"},
        {"NaN formula result",
         [&](TExcelDocument& d) { d.AddSheet("N")->SetCell(1, 1, TExcelCell::FormulaCell("A2", nan)); }, "não finito"},
        {"slash", [](TExcelDocument& d) { d.AddSheet("a/b"); }, "Nome de planilha inválido: \"a/b\""},
        {"brackets and friends", [](TExcelDocument& d) { d.AddSheet("x[1]"); }, "não pode ter"},
        {"backslash", [](TExcelDocument& d) { d.AddSheet("a\\b"); }, "não pode ter"},
        {"question mark", [](TExcelDocument& d) { d.AddSheet("a?"); }, "não pode ter"},
        {"star", [](TExcelDocument& d) { d.AddSheet("*"); }, "não pode ter"},
        {"colon", [](TExcelDocument& d) { d.AddSheet("a:b"); }, "não pode ter"},
        {"32 characters", [](TExcelDocument& d) { d.AddSheet(std::string(32, 'a')); }, "mais de 31"},
        {"31 accented, then one more", [](TExcelDocument& d) {
             std::string n;
             // Each "ç" takes two bytes, so this is 32 characters in 64 bytes. The limit is
             // counted in characters, so 31 of them would still be allowed.
             for (int i = 0; i < 32; ++i) n += "ç";
             d.AddSheet(n);
         }, "mais de 31"},
        {"empty", [](TExcelDocument& d) { d.AddSheet(" "); }, "vazio"},
        {"apostrophe", [](TExcelDocument& d) { d.AddSheet("'a"); }, "apóstrofo"},
        {"same but for case", [](TExcelDocument& d) {
             // Comparing names without regard to case has to work for accented letters too, not
             // just for ASCII.
             d.AddSheet("Ação");
             d.AddSheet("AÇÃO");
         }, "repetido"},
        {"a character XML cannot carry", [](TExcelDocument& d) { d.AddSheet("a\x01"); }, "não aceita"},
        {"beyond the last column", [](TExcelDocument& d) { d.AddSheet("N")->SetCell(16385, 1, TExcelCell::Num(1)); },
         "além dos limites"},
        {"beyond the last row", [](TExcelDocument& d) { d.AddSheet("N")->SetCell(1, 1048577, TExcelCell::Num(1)); },
         "além dos limites"},
    };
    TempDir dir;
    for (const auto& c : casos) {
        TExcelDocument doc;
        c.montar(doc);
        const std::string arquivo = dir.File("r.xlsx");
        const std::string e = Erro([&] { TXlsxIO::SaveToFile(&doc, arquivo); });
        EXPECT_NE(e.find(c.erro), std::string::npos) << c.oque << ": " << e;
        // All cases use the same path, so a file left by one would also be noticed here by the
        // next.
        EXPECT_FALSE(std::filesystem::exists(arquivo)) << c.oque;
    }
    // Checked after all the cases: the directory is still empty, so the refused saves left neither
    // a target nor a temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()),
              0);  // no temporary part left behind
    // The largest legal name, and names that differ: saved.
    TExcelDocument ok;
    // The name has exactly 31 characters and the cell is in the last column and the last row, one
    // step inside each limit that the cases above cross.
    ok.AddSheet(std::string(31, 'a'))->SetCell(16384, 1048576, TExcelCell::Num(1));
    ok.AddSheet("Ação 2");
    // Case is ignored when names are compared but accents are not, so this does not repeat the
    // sheet before it.
    ok.AddSheet("Acao 2");
    TXlsxIO::SaveToFile(&ok, dir.File("ok.xlsx"));
    EXPECT_EQ(TXlsxIO::LoadFromFile(dir.File("ok.xlsx"))->SheetByIndex(0)->GetCell(16384, 1048576).AsString(), "1");
}

// Rows given one at a time reach the file as the model's save writes them; out of order is refused,
// and a writer given up before Close leaves the target as it was.
TEST(XlsxStreamWriter, WritesRowsAsTheyComeAndReadsBack) {
    TempDir dir;
    const std::string arquivo = dir.File("s.xlsx");
    {
        TXlsxStreamWriter w(arquivo);
        // The column widths are given along with the sheet, here 12.5 for column 2, before any of
        // its rows.
        w.AddSheet("Dados", {{2, 12.5}});
        for (int r = 1; r <= 1000; ++r) {
            TExcelRow row;
            // The remainder limits the texts to seven distinct strings over 1000 rows. Row 999
            // gives 999 % 7 = 5, the "item 5" expected below.
            row.SetCell(1, TExcelCell::Str("item " + std::to_string(r % 7)));
            row.SetCell(2, TExcelCell::Num(r * 0.5));
            row.SetCell(3, TExcelCell::DateTime(45306.5));
            w.AppendRow(r, row, r == 1 ? 20 : 0);
        }
        w.AddSheet("Outra");
        TExcelRow um;
        um.SetCell(1, TExcelCell::Bool(true));
        // Rows may be skipped, since this sheet starts at row 5, but each number has to be higher
        // than the last. Giving 5 again is already out of order.
        w.AppendRow(5, um);
        EXPECT_NE(Erro([&] { w.AppendRow(5, um); }).find("fora de ordem"), std::string::npos);
        // Names are compared without regard to case here as well. Neither refused call spoils the
        // writer, since Close still succeeds and the file reads back with two sheets.
        EXPECT_NE(Erro([&] { w.AddSheet("dados"); }).find("repetido"), std::string::npos);
        w.Close();
    }
    const auto doc = TXlsxIO::LoadFromFile(arquivo);
    ASSERT_EQ(doc->SheetCount(), 2);
    const TExcelSheet& s = *doc->SheetByIndex(0);
    EXPECT_EQ(s.Rows.size(), 1000u);
    EXPECT_EQ(s.GetCell(1, 999).AsString(), "item 5");
    // 1000 * 0.5 = 500, so the last row arrived too.
    EXPECT_EQ(std::get<double>(s.GetCell(2, 1000).Value), 500);
    EXPECT_EQ(s.GetCell(3, 7).CellType, TExcelCellType::ctDateTime);
    double w = 0, h = 0;
    EXPECT_TRUE(s.TryGetColumnWidth(2, w));
    EXPECT_TRUE(s.TryGetRowHeight(1, h));
    EXPECT_EQ(doc->SheetByIndex(1)->GetCell(1, 5).AsBoolean(), true);

    // The whole file is kept as bytes, so the comparison after the abandoned writer would notice
    // even a partial overwrite.
    const std::string antes = ReadFileString(arquivo);
    {
        TXlsxStreamWriter w(arquivo);
        w.AddSheet("Nova");
        TExcelRow row;
        row.SetCell(1, TExcelCell::Num(1));
        // The block ends without Close, so the destructor has to discard what was written so far.
        // The final count of one directory entry shows that no temporary file stays behind.
        w.AppendRow(1, row);
    }  // not closed
    EXPECT_EQ(ReadFileString(arquivo), antes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace talvane
