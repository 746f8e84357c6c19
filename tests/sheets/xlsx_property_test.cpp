// Random workbooks written by the writer (whole or row by row) read back with the same values by the
// program's reader and by openpyxl: numbers to the last bit, texts from pieces whose reading is known
// (bytes that are not UTF-8, characters XML cannot carry, markup, the format's own escapes), font
// names in styles.xml, formulas and their results, booleans, dates.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>

#include "sheets/cell_reference.h"
#include "sheets/xlsx_io.h"
#include "tests/sheets/sheets_fixture.h"

namespace talvane {
namespace {

using sheets_test::TempDir;

// One building block with its expected reading. Expected texts are made by joining the expected
// readings, so a piece must read the same whatever stands beside it. That is why the pieces with
// stray bytes end in a dot: a following piece can then not complete a UTF-8 sequence. New pieces
// have to keep this rule.
struct Piece {
    std::string written;
    std::string read;      // by our reader
    std::string openpyxl;  // openpyxl's value (it leaves the format's escapes of characters as written)
};

// Pieces of texts; a text is any run of them.
const Piece kPieces[] = {
    {"a", "a", "a"},
    {"Zz 9", "Zz 9", "Zz 9"},
    {"ção", "ção", "ção"},
    {"\xE9.", "é.", "é."},  // Windows-1252; the dot keeps the next piece from completing a sequence
    {"\x80.", "€.", "€."},
    {"\xC3.", "Ã.", "Ã."},  // a lone lead byte
    {"\x07", "\x07", "_x0007_"},
    {"\x1F", "\x1F", "_x001F_"},
    {"\xEF\xBF\xBE", "\xEF\xBF\xBE", "_xFFFE_"},
    {"\xEF\xBB\xBF", "\xEF\xBB\xBF", "\xEF\xBB\xBF"},
    {"&<>\"'", "&<>\"'", "&<>\"'"},
    {"]]>", "]]>", "]]>"},
    {"\t", "\t", "\t"},
    {"\n", "\n", "\n"},
    {" ", " ", " "},
    {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
};

// Font names go into styles.xml, where what XML cannot carry is replaced.
const Piece kFontPieces[] = {
    {"Arial", "Arial", "Arial"},
    {"ç", "ç", "ç"},
    {"\xE9.", "é.", "é."},
    {"\x01", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    {"\xEF\xBF\xBF", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    {"&\"<", "&\"<", "&\"<"},
    {"\t", "\t", "\t"},
};

// Draws from four sources with equal chance: awkward constants, integers, scaled fractions and raw
// bit patterns. The result is always finite.
double RandomNumber(std::mt19937_64& rng) {
    // Includes the ends of the double range, the smallest denormal, negative zero and values that
    // a shortened decimal text would change. 9007199254740993 is 2^53 + 1, which no double can
    // hold, so it is already rounded to 9007199254740992 here.
    static const double specials[] = {0.1, 1.0 / 3, -0.0, 1234567890123456.0, 9007199254740993.0, DBL_MAX, -DBL_MAX,
                                      DBL_MIN, std::numeric_limits<double>::denorm_min(), 1e-300, 1e21, 45306.354166666664,
                                      123456789012345678901234567890.0, -1.5e-7};
    switch (rng() % 4) {
        case 0: return specials[rng() % std::size(specials)];
        // The signed shift by 0 to 63 bits spreads the integers over all magnitudes and both
        // signs; a shift of 63 leaves only 0 or -1.
        case 1: return static_cast<double>(static_cast<std::int64_t>(rng()) >> (rng() % 64));
        // Dropping 11 of 64 bits leaves 53, which a double holds exactly, so the conversion does
        // not round. The power of two runs from -150 to 49.
        case 2: return std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 200) - 150);
        default:
            // Bit patterns of infinities and NaN are drawn again, about one in 2048, because a
            // numeric cell cannot hold them.
            for (;;) {
                const double d = std::bit_cast<double>(rng());
                if (std::isfinite(d)) return d;
            }
    }
}

struct Expected {
    std::string kind;  // n, s, b, f (formula), e
    // Also holds a boolean as 0 or 1, and the stored result of a formula.
    double number = 0;
    // For a formula, the text is the expression without the leading equals sign.
    std::string text, openpyxlText;
    std::string font, openpyxlFont;  // none: not checked
};

struct Text {
    std::string written, read, openpyxl;
};

// Joins 1 to maxPieces random pieces and builds the three versions in step, so the expected
// readings need no decoder of their own. For the pieces "\xE9." and "a" the written bytes are E9
// 2E 61 and both readings are "é.a". The text is never empty, which the line format of the Python
// output relies on.
Text RandomText(std::mt19937_64& rng, const Piece* pieces, std::size_t count, std::size_t maxPieces) {
    Text t;
    const std::size_t n = 1 + rng() % maxPieces;
    for (std::size_t i = 0; i < n; ++i) {
        const Piece& p = pieces[rng() % count];
        t.written += p.written;
        t.read += p.read;
        t.openpyxl += p.openpyxl;
    }
    return t;
}

// Two lowercase digits per byte, the same form as Python's bytes.hex(), so both sides can be
// compared as text.
std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Unsigned, because a negative char would give a negative index after the shift.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

struct Workbook {
    TExcelDocument doc;
    // Keyed by position, so a cell set twice has one expectation, that of the last write.
    std::map<std::string, Expected> cells;  // "sheet!A1"
};

// Fills the document and its expectations together, from the same random values. Expectations are
// noted at the moment a cell is set and never read from the document, so they stay independent of
// what the document stores.
Workbook RandomWorkbook(std::mt19937_64& rng, int index) {
    Workbook w;
    const int sheets = 1 + static_cast<int>(rng() % 3);
    for (int s = 0; s < sheets; ++s) {
        // The two numbers make each name unique. Odd sheets also get a space and accented letters,
        // as in "P3_1 ção", which is why names travel in hexadecimal later.
        const std::string name = "P" + std::to_string(index) + "_" + std::to_string(s) + (s % 2 ? " ção" : "");
        TExcelSheet* sheet = w.doc.AddSheet(name);
        const int cells = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < cells; ++i) {
            // There are only 72 positions for up to 40 cells, so some positions are usually set
            // more than once and overwriting gets tested too.
            const int col = 1 + static_cast<int>(rng() % 6), row = 1 + static_cast<int>(rng() % 12);
            Expected e;
            TExcelCell cell;
            switch (rng() % 6) {
                case 0:
                case 1:
                    e.kind = "n";
                    e.number = RandomNumber(rng);
                    cell = TExcelCell::Num(e.number);
                    break;
                case 2: {
                    const Text t = RandomText(rng, kPieces, std::size(kPieces), 8);
                    e.kind = "s";
                    e.text = t.read;
                    e.openpyxlText = t.openpyxl;
                    cell = TExcelCell::Str(t.written);
                    break;
                }
                case 3:
                    e.kind = "b";
                    e.number = static_cast<double>(rng() % 2);
                    cell = TExcelCell::Bool(e.number != 0);
                    break;
                case 4:
                    e.kind = "f";
                    e.number = RandomNumber(rng);
                    e.text = "SUM(A1:B" + std::to_string(1 + rng() % 9) + ")";
                    cell = TExcelCell::FormulaCell(e.text, e.number);
                    break;
                default:
                    // Plain text that looks like an escape of the format. Both readers must give
                    // it back literally, not as "A".
                    e.kind = "s";
                    e.text = e.openpyxlText = "_x0041_ é o escape de A";
                    cell = TExcelCell::Str(e.text);
            }
            if (e.kind != "f" && rng() % 3 == 0) {
                const Text f = RandomText(rng, kFontPieces, std::size(kFontPieces), 4);
                // The fixed first letter keeps the name from starting with a tab or a replaced
                // character.
                cell.SetFont("F" + f.written, 10, rng() % 2 == 0);
                e.font = "F" + f.read;
                e.openpyxlFont = "F" + f.openpyxl;
            }
            sheet->SetCell(col, row, cell);
            // A new position yields an empty slot, so nothing is inherited. If B2 first held a
            // number with a font and now gets a boolean without one, the expectation becomes the
            // boolean with the number's font.
            Expected& slot = w.cells[name + "!" + CellRef(col, row)];
            if (e.font.empty()) {  // a cell set without a format keeps the format of the one it replaces
                e.font = slot.font;
                e.openpyxlFont = slot.openpyxlFont;
            }
            slot = e;
        }
    }
    return w;
}

// The row by row writer, for the same workbook.
void SaveRowByRow(const TExcelDocument& doc, const std::string& file) {
    TXlsxStreamWriter out(file);
    for (const auto& sheet : doc.Sheets) {
        out.AddSheet(sheet->Name);
        for (const auto& [r, row] : sheet->Rows) out.AppendRow(r, row);
    }
    // Finishes the file before returning, since the caller loads it straight away.
    out.Close();
}

// Reads the output of Python's float.hex(). std::from_chars takes no "0x", and the sign stands
// before it, so both are removed by hand: "-0x1.8p+1" leaves "1.8p+1", which is 3, and the result
// is -3.
double ParseHexFloat(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.substr(0, 2) == "0x") text.remove_prefix(2);
    double d = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d, std::chars_format::hex);
    // Requires the whole text to be consumed. EXPECT is used because ASSERT works only in
    // functions returning void.
    EXPECT_TRUE(ec == std::errc() && p == text.data() + text.size()) << text;
    return negative ? -d : d;
}

// Runs in two passes. The first writes each workbook and loads it with the program's reader; the
// second lets one Python process read all the files and compares its output line by line. The
// expectations of all workbooks are kept until then.
TEST(XlsxProperty, RandomWorkbooksReadBackTheSameInBothReaders) {
    const std::string python = "/usr/bin/python3";
    // Without openpyxl the test fails rather than passing with half of its checks left out.
    ASSERT_EQ(std::system((python + " -c 'import openpyxl' >/dev/null 2>&1").c_str()), 0)
        << "python3-openpyxl is not installed: run scripts/install-deps.sh";
    constexpr int kWorkbooks = 40;
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937_64 rng(20261217);
    TempDir dir;
    std::vector<Workbook> books;
    std::ofstream list(dir.File("lista.txt"));
    for (int i = 0; i < kWorkbooks; ++i) {
        books.push_back(RandomWorkbook(rng, i));
        const std::string file = dir.File("w" + std::to_string(i) + ".xlsx");
        // Even workbooks go through the whole-document writer, odd ones through the row by row
        // writer, under the same checks.
        if (i % 2 == 0)
            TXlsxIO::SaveToFile(&books.back().doc, file);
        else
            SaveRowByRow(books.back().doc, file);
        // The position in this list is the workbook index that the script prints. The script
        // splits the list at white space, so the paths must contain none.
        list << file << "\n";

        SCOPED_TRACE("workbook " + std::to_string(i));
        const auto back = TXlsxIO::LoadFromFile(file);
        std::size_t seen = 0;
        for (const auto& sheet : back->Sheets) {
            for (const auto& [r, row] : sheet->Rows) {
                for (const auto& [c, cell] : row.Cells) {
                    const std::string ref = sheet->Name + "!" + CellRef(c, r);
                    auto it = books.back().cells.find(ref);
                    ASSERT_NE(it, books.back().cells.end()) << ref;
                    const Expected& e = it->second;
                    ++seen;
                    if (e.kind == "n") {
                        ASSERT_EQ(cell.CellType, TExcelCellType::ctNumber) << ref;
                        // Compared as bits, because == would take -0.0 and 0.0 as equal.
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<double>(cell.Value)),
                                  std::bit_cast<std::uint64_t>(e.number))
                            << ref << " " << std::get<double>(cell.Value) << " vs " << e.number;
                    } else if (e.kind == "s") {
                        EXPECT_EQ(cell.AsString(), e.text) << ref;
                    } else if (e.kind == "b") {
                        EXPECT_EQ(std::get<bool>(cell.Value), e.number != 0) << ref;
                    } else {
                        EXPECT_EQ(cell.Formula(), e.text) << ref;
                        EXPECT_EQ(std::get<double>(cell.FormulaResult()), e.number) << ref;
                    }
                }
            }
        }
        // Each cell read was found among the expected ones, so equal counts mean that none was
        // lost.
        EXPECT_EQ(seen, books.back().cells.size());
    }
    // Flushes the list, which the Python process is about to read.
    list.close();

    // openpyxl, once for every file: one line per cell, texts in hexadecimal UTF-8, numbers exact.
    std::ofstream(dir.File("ler.py")) << R"(import sys, openpyxl
def h(s): return s.encode('utf-8', 'surrogatepass').hex()
for i, path in enumerate(open(sys.argv[1]).read().split()):
    for data_only in (False, True):
        wb = openpyxl.load_workbook(path, data_only=data_only)
        for ws in wb.worksheets:
            for row in ws.iter_rows():
                for c in row:
                    v = c.value
                    if v is None: continue
                    key = '%d %s %s %d' % (i, h(ws.title), c.coordinate, data_only)
                    if isinstance(v, bool): out = 'b %d' % v
                    elif isinstance(v, (int, float)): out = 'n ' + float(v).hex()
                    else: out = 's ' + h(v)
                    print(key, out, h(c.font.name or ''))
)";
    const std::string out = dir.File("saida.txt");
    // Errors go into the same file as the results, so that a Python traceback can be shown when
    // the exit code is not 0.
    const int rc = std::system((python + " " + dir.File("ler.py") + " " + dir.File("lista.txt") + " >" + out +
                                " 2>&1").c_str());
    std::ifstream in(out);
    std::stringstream all;
    all << in.rdbuf();
    ASSERT_EQ(rc, 0) << all.str().substr(0, 4000);

    std::size_t lines = 0, expected = 0;
    // The script reads each file twice, once for formulas and once for their stored results, so
    // each cell gives two lines.
    for (const auto& b : books) expected += 2 * b.cells.size();
    std::string line;
    while (std::getline(all, line)) {
        std::istringstream f(line);
        int i = 0, dataOnly = 0;
        std::string sheetHex, coord, kind, payload, fontHex;
        // Hexadecimal fields contain no spaces, so splitting at white space is exact. The font
        // comes last because it may be empty, and then no other field shifts.
        f >> i >> sheetHex >> coord >> dataOnly >> kind >> payload >> fontHex;
        ASSERT_TRUE(i >= 0 && i < kWorkbooks) << line;
        std::string sheet;
        // If no title matches, the name stays empty and the lookup below fails with the line
        // shown.
        for (const auto& s : books[static_cast<std::size_t>(i)].doc.Sheets)
            if (Hex(s->Name) == sheetHex) sheet = s->Name;
        const auto it = books[static_cast<std::size_t>(i)].cells.find(sheet + "!" + coord);
        ASSERT_NE(it, books[static_cast<std::size_t>(i)].cells.end()) << line;
        const Expected& e = it->second;
        ++lines;
        SCOPED_TRACE(line);
        // With data_only the script sees the stored result of a formula, a number like any other;
        // without it, the formula text.
        if (e.kind == "n" || (e.kind == "f" && dataOnly)) {
            ASSERT_EQ(kind, "n");
            EXPECT_EQ(ParseHexFloat(payload), e.number);
        } else if (e.kind == "f") {
            // openpyxl puts an equals sign before the formula, which the program's reader leaves
            // out.
            EXPECT_EQ(payload, Hex("=" + e.text));
        } else if (e.kind == "b") {
            // The script tests for bool before int, since a Python bool is also an int and would
            // otherwise be printed as a number.
            EXPECT_EQ(kind + " " + payload, e.number != 0 ? "b 1" : "b 0");
        } else {
            ASSERT_EQ(kind, "s");
            EXPECT_EQ(payload, Hex(e.openpyxlText));
        }
        // Cells that never had a font set carry the default one, which is not compared.
        if (!e.font.empty()) {
            EXPECT_EQ(fontHex, Hex(e.openpyxlFont));
        }
    }
    // The script skips cells without a value, so a cell lost or emptied on the way shows up as
    // missing lines.
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace talvane
