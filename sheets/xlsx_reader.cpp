/*
 * Loads an xlsx package into a TExcelDocument. The workbook part gives the sheet names and
 * relationship ids, and its relationships lead to the styles, shared strings and worksheets.
 * Styles are reduced to one date flag per cell format and shared strings to an indexed table; both
 * must be ready before any worksheet, since cells refer to them by index. WorksheetReader then
 * streams each wanted sheet into the document, while one budget counts cells and text bytes over
 * the whole load. Malformed details are mostly skipped or defaulted, whereas exceeded limits stop
 * the load with EXlsxError.
 */
#include "sheets/xlsx_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "platform/files.h"
#include "platform/text.h"
#include "sheets/cell_reference.h"
#include "sheets/xlsx_io.h"
#include "sheets/xlsx_numbers.h"
#include "sheets/xlsx_shared_strings.h"
#include "sheets/xlsx_workbook.h"
#include "sheets/xlsx_xml.h"

namespace talvane {

using namespace xlsx_detail;

// Serials below 60 move up one day, as the date scale here has no fictitious leap day: 1 becomes
// 2, 59 becomes 60, and 61 stays 61. The tolerance lets a serial that misses 60 by rounding alone
// still give exactly 60.
double ExcelSerialToDateTime(double S) {
    if (std::fabs(S - 60.0) <= 60.0 * 1e-12) return 60.0;
    return S < 60.0 ? S + 1.0 : S;
}

// Dates below 61 move down one day, so 60 gives serial 59 and 61 stays 61. Serial 60 is therefore
// not produced, and a 60 that was read comes back as 59.
double DateTimeToExcelSerial(double D) { return D - 1.0 < 60.0 ? D - 1.0 : D; }

namespace xlsx_detail {

namespace {

// Folds ASCII letters only, which is enough for relationship types and does not depend on the
// locale.
bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    if (suffix.size() > text.size()) return false;
    text = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char a = text[i], b = suffix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
        if (a != b) return false;
    }
    return true;
}

// An elapsed-time section: [h], [hh], [mm], [ss] ... one letter repeated.
bool IsElapsedTimeSection(std::string_view inner) {
    if (inner.empty()) return false;
    const char first = inner.front();
    if (first != 'h' && first != 'm' && first != 's') return false;
    // Comparing each letter with the first rejects "magenta", which passes the first-letter test;
    // "hh" passes both.
    for (char ch : inner)
        if (ch != first) return false;
    return true;
}

// Returns the target of the first relationship the predicate accepts, or an empty text. A separate
// flag marks the match, so a first match with an empty Target is not replaced by a later one.
template <class F>
std::string WalkRelationships(std::string_view relsXml, F&& matches) {
    const XmlPart part = XmlPart::Parse(relsXml, "xl/_rels/workbook.xml.rels");
    std::string target;
    bool found = false;
    ForEachChildNamed(part.Root(), "Relationship", [&](const xmlNode* rel) {
        if (found || !matches(rel)) return;
        found = true;
        target = LerAtributoXml(rel, "Target", "");
    });
    return target;
}

// The part a relationship leads to, or the default part when the workbook names none.
std::string ReadRelatedPart(const ZipArchive& archive, std::string_view workbookRels, std::string_view typeSuffix,
                            std::string_view defaultPart) {
    // The default name serves only when no relationship target was found. If a target is named but
    // its part is absent, the result is empty and the default is not tried.
    const std::string target = RelationshipTargetByType(workbookRels, typeSuffix);
    if (!target.empty()) {
        const std::string name = "xl/" + target;
        return HasEntry(archive, name) ? ReadTextEntry(archive, name) : std::string();
    }
    return HasEntry(archive, defaultPart) ? ReadTextEntry(archive, defaultPart) : std::string();
}

constexpr int kMaxColunas = 16384;  // column XFD

// The two failures are kept apart because ReadColumns skips an Invalid element but stops the load
// on Beyond. The column is assigned only with Ok.
enum class TColumnNumber { Ok, Invalid, Beyond };

// A column number read as the number reader reads numbers (blanks around, a sign); a number above
// the format's last column, however many digits it has, is beyond it.
TColumnNumber ReadColumnNumber(std::string_view text, int& column) {
    text = TrimView(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return TColumnNumber::Invalid;
    long long n = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // This test comes before the range test because from_chars moves past all the digits even when
    // the value overflows: a number of twenty nines is then reported as Beyond, while the same
    // digits followed by a letter are Invalid.
    if (ptr != text.data() + text.size()) return TColumnNumber::Invalid;
    if (ec == std::errc::result_out_of_range) return text.front() == '-' ? TColumnNumber::Invalid : TColumnNumber::Beyond;
    if (ec != std::errc()) return TColumnNumber::Invalid;
    // Zero and small negative numbers still come out as Ok; ReadColumns rejects them with its own
    // lower bound.
    if (n > kMaxColunas) return TColumnNumber::Beyond;
    column = static_cast<int>(n);
    return TColumnNumber::Ok;
}

// Name matching of FirstChildNamed: the qualified or the local name.
bool NamedAs(std::string_view qname, std::string_view local, std::string_view name) {
    return qname == name || local == name;
}

// Fills one sheet from its worksheet part. It holds references only, so the sheet, strings, flags
// and budget must outlive it.
class WorksheetReader {
public:
    WorksheetReader(TExcelSheet& sheet, const TSharedStrings& strings, const std::vector<bool>& dateFlags,
                    TXlsxReadBudget& budget)
        : sheet_(sheet), strings_(strings), dateFlags_(dateFlags), budget_(budget) {}

    // The part as a stream: one row (or one of the other groups) in memory at a time. Each group is
    // read from the first child of the document element with its name.
    void Read(std::string_view text, std::string_view partName) {
        // These flags record which groups were already met, so a second group of the same name is
        // skipped; the group variable tells both callbacks which one is being read.
        bool cols = false, merges = false, validations = false, data = false;
        enum class TGroup { None, Cols, Merges, Validations, Data } group = TGroup::None;
        StreamPart(
            text, partName,
            [&](int depth, std::string_view qname, std::string_view local) {
                // Depth 2 is reached by descending into sheetData, and only its rows are built as
                // trees.
                if (depth == 2) return group == TGroup::Data && qname == "row" ? TStreamStep::Expand : TStreamStep::Skip;
                group = TGroup::None;
                const auto first = [&](bool& seen, std::string_view name, TGroup g) {
                    if (seen || !NamedAs(qname, local, name)) return false;
                    seen = true;
                    group = g;
                    return true;
                };
                // sheetData can be very large, so it is entered and its rows arrive one by one;
                // the other groups are small enough to be expanded whole.
                if (first(data, "sheetData", TGroup::Data)) return TStreamStep::Descend;
                if (first(cols, "cols", TGroup::Cols) || first(merges, "mergeCells", TGroup::Merges) ||
                    first(validations, "dataValidations", TGroup::Validations))
                    return TStreamStep::Expand;
                return TStreamStep::Skip;
            },
            [&](int depth, const xmlNode* n) {
                if (depth == 2) return ReadRow(n);
                switch (group) {
                    case TGroup::Cols: return ReadColumns(n);
                    case TGroup::Merges: return ReadMerges(n);
                    case TGroup::Validations: return ReadValidations(n);
                    default: return;
                }
            });
    }

private:
    void ReadColumns(const xmlNode* cols) {
        // Column elements do not overlap in a valid file, so together they span at most the format's
        // columns: more is refused rather than stored column by column, however it is spelled.
        long long span = 0;
        ForEachChildNamed(cols, "col", [&](const xmlNode* col) {
            const std::string min = LerAtributoXml(col, "min", "");
            const std::string max = LerAtributoXml(col, "max", "");
            const std::string width = LerAtributoXml(col, "width", "");
            // A column element needs both ends and a width; without one of them it has nothing to
            // store.
            if (min.empty() || max.empty() || width.empty()) return;
            int c1 = 0, c2 = 0;
            const TColumnNumber n1 = ReadColumnNumber(min, c1), n2 = ReadColumnNumber(max, c2);
            if (n1 == TColumnNumber::Beyond || n2 == TColumnNumber::Beyond)
                throw EXlsxError("Intervalo de colunas além do limite do formato (" + std::to_string(kMaxColunas) +
                                 " colunas): min=\"" + min + "\" max=\"" + max + "\"");
            if (n1 != TColumnNumber::Ok || n2 != TColumnNumber::Ok || c1 < 1 || c2 < c1) return;
            // Checked after each element and before its widths are stored. With 1 to 16384 already
            // counted, another element for column 1 brings the sum to 16385 and is refused. Each
            // addition is at most 16384, so the sum cannot overflow.
            span += c2 - c1 + 1;
            if (span > kMaxColunas)
                throw EXlsxError("Larguras de colunas além do limite do formato (" + std::to_string(kMaxColunas) +
                                 " colunas): os elementos <col> se sobrepõem.");
            const double w = InvariantDoubleOr(width, 0.0);
            for (int c = c1; c <= c2; ++c) sheet_.SetColumnWidth(c, w);
        });
    }

    void ReadMerges(const xmlNode* merges) {
        ForEachChildNamed(merges, "mergeCell", [&](const xmlNode* m) {
            const std::string ref = LerAtributoXml(m, "ref", "");
            const std::size_t colon = ref.find(':');
            // A reference without a colon names a single cell, which leaves nothing to merge.
            if (ref.empty() || colon == std::string::npos) return;
            int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
            ParseCellRef(std::string_view(ref).substr(0, colon), c1, r1);
            ParseCellRef(std::string_view(ref).substr(colon + 1), c2, r2);
            // Both corners need a column and a row of at least 1; otherwise the range is dropped
            // and the load goes on.
            if (c1 >= 1 && r1 >= 1 && c2 >= 1 && r2 >= 1) sheet_.MergeCells(c1, r1, c2, r2);
        });
    }

    void ReadValidations(const xmlNode* validations) {
        ForEachChildNamed(validations, "dataValidation", [&](const xmlNode* dv) {
            auto v = std::make_unique<TExcelDataValidation>();
            // Attributes are copied by name without a fixed list, so type, operator or sqref all
            // pass through the same way. Names with a prefix are left out.
            for (const xmlAttr* a = dv->properties; a != nullptr; a = a->next) {
                const std::string name = QualifiedName(a);
                if (name.find(':') == std::string::npos) v->Attributes()[name] = AttrValue(a);
            }
            ForEachChildNamed(dv, "formula1", [&](const xmlNode* f) { v->Formula1 = ElementText(f); });
            ForEachChildNamed(dv, "formula2", [&](const xmlNode* f) { v->Formula2 = ElementText(f); });
            sheet_.AddDataValidation(std::move(v));
        });
    }

    // A height is stored only when the row gives its own number and the height is positive. The
    // cells do not depend on that number, since each one carries its full reference.
    void ReadRow(const xmlNode* row) {
        const std::string ht = LerAtributoXml(row, "ht", "");
        if (!ht.empty()) {
            const double height = InvariantDoubleOr(ht, 0.0);
            const int r = IntOr(LerAtributoXml(row, "r", ""), 0);
            if (r >= 1 && height > 0) sheet_.SetRowHeight(r, height);
        }
        ForEachChildNamed(row, "c", [&](const xmlNode* c) { ReadCell(c); });
    }

    // Both paths of ReadCell end here. The budget is charged first, so the cell that crosses a
    // limit throws before it reaches the sheet.
    void Store(int col, int row, TExcelCell&& cell) {
        budget_.Take(sheet_.Name, cell);
        sheet_.SetCell(col, row, std::move(cell));
    }

    std::string SharedString(std::string_view indexText) const {
        int index = 0;
        // An index that is unreadable or outside the table gives an empty text, so one bad cell
        // does not fail the load.
        if (!TryParseInt(indexText, index) || index < 0 || index >= strings_.Count()) return {};
        return strings_.GetItem(index);
    }

    // Finds the position, then the style, then takes either the formula path or the plain value
    // path; both store the cell through Store.
    void ReadCell(const xmlNode* c) {
        const std::string ref = LerAtributoXml(c, "r", "");
        // The position comes from the reference alone and is not counted from neighbouring cells,
        // so a cell without one is skipped.
        if (ref.empty()) return;
        int col = 0, row = 0;
        ParseCellRef(ref, col, row);
        if (col < 1 || row < 1) return;

        const xmlNode* f = FirstChildNamed(c, "f");
        const xmlNode* v = FirstChildNamed(c, "v");
        const std::string t(TrimView(LerAtributoXml(c, "t", "")));
        const std::string s = LerAtributoXml(c, "s", "");
        // -1 stands for both no style and an unreadable one.
        const int styleIndex = s.empty() ? -1 : IntOr(s, -1);
        // An index past the end of the flags counts as no date, which also covers a package
        // without styles.
        const bool dateStyle = styleIndex >= 0 && static_cast<std::size_t>(styleIndex) < dateFlags_.size() &&
                               dateFlags_[static_cast<std::size_t>(styleIndex)];

        if (f != nullptr) {
            const std::string formula = ElementText(f);
            // A follower of a shared formula may have an f element with no text. It falls through
            // and is read by its stored value, like a cell without a formula.
            if (!TrimView(formula).empty()) {
                TExcelValue result = TExcelNull{};
                const std::string vText = v != nullptr ? ElementText(v) : std::string();
                // A formula saved without a cached result keeps a null result, which stays
                // distinct from zero.
                if (v == nullptr || TrimView(vText).empty())
                    result = TExcelNull{};
                else if (t == "s")
                    result = SharedString(vText);
                else if (t == "b")
                    result = vText == "1";
                else if (t == "e")
                    result = vText;
                else if (t.empty() && dateStyle)
                    result = TExcelDate{ExcelSerialToDateTime(InvariantDoubleOr(vText, 0.0))};
                else
                    result = InvariantDoubleOr(vText, 0.0);
                Store(col, row, TExcelCell::FormulaCell(formula, std::move(result)));
                return;
            }
        }

        // With neither formula text nor value there is nothing to store, and the budget is not
        // charged.
        if (v == nullptr) return;
        const std::string vText = ElementText(v);
        TExcelCell cell;
        if (t == "e") {
            cell = TExcelCell::Err(vText);
        } else if (t == "s") {
            cell = TExcelCell::Str(SharedString(vText));
        } else if (t == "b") {
            cell = TExcelCell::Bool(vText == "1");
        } else if (t.empty() && dateStyle) {
            // The file stores dates as plain numbers, so the style decides: 45306 with a date
            // style becomes a date, and with any other style it stays the number 45306. An
            // unreadable value counts as 0 before the conversion.
            cell = TExcelCell::DateTime(ExcelSerialToDateTime(InvariantDoubleOr(vText, 0.0)));
            cell.SetStyle(styleIndex);
            Store(col, row, std::move(cell));
            return;
        } else {
            cell = TExcelCell::Num(InvariantDoubleOr(vText, 0.0));
        }
        // An index below zero is not passed on, so the cell keeps the style it was created with.
        if (!s.empty() && styleIndex >= 0) cell.SetStyle(styleIndex);
        Store(col, row, std::move(cell));
    }

    TExcelSheet& sheet_;
    const TSharedStrings& strings_;
    // Indexed by a cell's s attribute, which is the position of its format in cellXfs.
    const std::vector<bool>& dateFlags_;
    // Shared by all sheets of a load, so the counts continue from one sheet to the next.
    TXlsxReadBudget& budget_;
};

}  // namespace

// LoadFromFile opens the package with these limits: 128 MiB for an entry and 10000 entries. A part
// is read into memory whole before it is parsed, so the entry size bounds that buffer.
ZipLimits ReaderZipLimits() {
    ZipLimits limits;
    limits.maxEntrySize = 128ull * 1024 * 1024;
    limits.maxEntries = 10000;
    return limits;
}

// Exactly kMaxCells cells are accepted and the next one throws. As the totals run over the whole
// load, the message names the sheet being read when a limit was crossed, which need not be the
// largest.
void TXlsxReadBudget::Take(const std::string& sheetName, const TExcelCell& cell) {
    if (++cells > kMaxCells)
        throw EXlsxError("A planilha \"" + sheetName + "\" passa de " + std::to_string(kMaxCells) +
                         " células, o máximo que o programa lê de um arquivo xlsx: o arquivo não foi lido.");
    textBytes += cell.ExtraBytes();
    if (textBytes > kMaxTextBytes)
        throw EXlsxError("A planilha \"" + sheetName + "\" passa de " + std::to_string(kMaxTextBytes / (1024 * 1024)) +
                         " MiB de textos nas células, o máximo que o programa lê de um arquivo xlsx: o arquivo não foi lido.");
}

// Copies the bytes unchanged; no encoding is converted here.
std::string ReadTextEntry(const ZipArchive& archive, std::string_view entryName) {
    const std::vector<std::uint8_t> bytes = archive.Read(entryName);
    return std::string(bytes.begin(), bytes.end());
}

// Any exception from the lookup counts as absence, so an odd relationship target makes a sheet be
// skipped and does not end the load.
bool HasEntry(const ZipArchive& archive, std::string_view entryName) noexcept {
    try {
        return archive.Has(entryName);
    } catch (...) {
        return false;
    }
}

std::string RelationshipTargetById(std::string_view relsXml, std::string_view id) {
    return WalkRelationships(relsXml, [&](const xmlNode* rel) { return LerAtributoXml(rel, "Id", "") == id; });
}

// Only the end of the type is compared, because the transitional and strict variants of the format
// use different prefixes before endings such as "/styles".
std::string RelationshipTargetByType(std::string_view relsXml, std::string_view typeSuffix) {
    return WalkRelationships(relsXml, [&](const xmlNode* rel) {
        return EndsWithIgnoringCase(LerAtributoXml(rel, "Type", ""), typeSuffix);
    });
}

// Built-in formats may be used without a code in the styles part, so they are recognised by
// number: 14 to 22 and 45 to 47 are dates and times, and the other two ranges are dates of East
// Asian locales.
bool IsBuiltInDateFormat(int id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// Collects the lowercased code without quoted texts, escaped characters and bracketed sections,
// then looks for date letters in what is left. "dd/mm/yyyy" is a date; "[Red]0.00" leaves "0.00"
// and is not.
bool IsDateFormatCode(std::string_view code) {
    std::string rest;
    bool elapsed = false;
    bool quoted = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char ch = code[i];
        if (ch == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        if (ch == '\\') {  // an escaped literal character
            // Skips the escaped character as well, so a literal d or h is not taken for a date
            // letter.
            ++i;
            continue;
        }
        if (ch == '[') {
            const std::size_t close = code.find(']', i + 1);
            // Without a closing bracket the scan ends, and the answer rests on what was collected
            // so far.
            if (close == std::string_view::npos) break;
            std::string inner;
            for (char c : code.substr(i + 1, close - i - 1))
                inner.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
            if (IsElapsedTimeSection(inner)) elapsed = true;
            i = close;
            continue;
        }
        rest.push_back(static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch));
    }
    if (elapsed) return true;
    if (rest.find_first_of("ydhs") != std::string::npos) return true;
    // The letter m alone is not enough; it needs a date or time separator somewhere in the code.
    return rest.find('m') != std::string::npos && rest.find_first_of("/-:") != std::string::npos;
}

// Gives one flag per cellXfs entry, in order, so that a cell's style index can be used directly.
// Blank styles give an empty list.
std::vector<bool> BuildDateStyleFlags(std::string_view stylesXml) {
    std::vector<bool> flags;
    if (TrimView(stylesXml).empty()) return flags;
    // As a stream, each group from the first child of the document element with its name; the
    // number format of each cellXfs entry is kept (-1 for an entry that is no "xf") until the
    // custom formats, which may come in any order, are all known.
    std::map<int, std::string> customFormats;
    std::vector<int> xfFormats;
    bool numFmts = false, cellXfs = false, inCellXfs = false;
    StreamPart(
        stylesXml, "xl/styles.xml",
        [&](int depth, std::string_view qname, std::string_view local) {
            if (depth == 2) {
                if (!inCellXfs) return TStreamStep::Skip;
                if (qname != "xf") {
                    // The placeholder keeps later entries at their own index; without it every
                    // following style would be shifted by one.
                    xfFormats.push_back(-1);
                    return TStreamStep::Skip;
                }
                return TStreamStep::Expand;
            }
            inCellXfs = false;
            if (!numFmts && NamedAs(qname, local, "numFmts")) {
                numFmts = true;
                return TStreamStep::Expand;
            }
            if (!cellXfs && NamedAs(qname, local, "cellXfs")) {
                cellXfs = inCellXfs = true;
                return TStreamStep::Descend;
            }
            return TStreamStep::Skip;
        },
        [&](int depth, const xmlNode* n) {
            if (depth == 2) {
                // A missing, unreadable or negative number counts as 0, the general format, which
                // leaves -1 free for the placeholder.
                xfFormats.push_back(std::max(0, IntOr(LerAtributoXml(n, "numFmtId", "0"), 0)));
                return;
            }
            ForEachChildNamed(n, "numFmt", [&](const xmlNode* f) {
                const int id = IntOr(LerAtributoXml(f, "numFmtId", "-1"), -1);
                std::string code = LerAtributoXml(f, "formatCode", "");
                // When an id is repeated, the last code with text wins.
                if (id >= 0 && !code.empty()) customFormats[id] = std::move(code);
            });
        });
    flags.reserve(xfFormats.size());
    for (const int id : xfFormats) {
        const auto custom = id < 0 ? customFormats.end() : customFormats.find(id);
        // Number 14 is a date by its id alone; 165 is one only if its custom code reads as a date,
        // such as "dd/mm/yyyy"; the placeholder is not one.
        flags.push_back(id >= 0 &&
                        (IsBuiltInDateFormat(id) || (custom != customFormats.end() && IsDateFormatCode(custom->second))));
    }
    return flags;
}

std::vector<TSheetInfo> ReadSheetList(std::string_view workbookXml) {
    std::vector<TSheetInfo> sheets;
    const XmlPart part = XmlPart::Parse(workbookXml, "xl/workbook.xml");
    ForEachChildNamed(FirstChildNamed(part.Root(), "sheets"), "sheet", [&](const xmlNode* s) {
        TSheetInfo info;
        // The default name counts from 1 in workbook order, so a third sheet without a name
        // becomes "Planilha3".
        info.Name = LerAtributoXml(s, "name", "Planilha" + std::to_string(sheets.size() + 1));
        info.RelId = LerAtributoXml(s, "r:id", "");
        sheets.push_back(std::move(info));
    });
    return sheets;
}

}  // namespace xlsx_detail

std::unique_ptr<TExcelDocument> TXlsxIO::LoadFromFile(const std::string& FileName) {
    return LoadFromFile(FileName, [](int, const std::string&) { return true; });
}

std::unique_ptr<TExcelDocument> TXlsxIO::LoadFromFile(const std::string& FileName, const TSheetFilter& Wanted) {
    // Tested ahead of the package, so a missing file gets its own message and not the one for a
    // corrupt archive.
    if (!FileExists(FileName)) throw EXlsxError("Arquivo não encontrado: " + FileName);
    try {
        auto doc = std::make_unique<TExcelDocument>();
        const ZipArchive archive = ZipArchive::OpenRead(FileName, ReaderZipLimits());
        const std::string workbook = ReadTextEntry(archive, "xl/workbook.xml");
        const std::string workbookRels = ReadTextEntry(archive, "xl/_rels/workbook.xml.rels");

        doc->StylesXml = ReadRelatedPart(archive, workbookRels, "/styles", "xl/styles.xml");
        const std::vector<bool> dateFlags = BuildDateStyleFlags(doc->StylesXml);

        const std::string sharedXml = ReadRelatedPart(archive, workbookRels, "/sharedStrings", "xl/sharedStrings.xml");
        // A workbook without shared strings gets an empty table, so the sheet reader needs no
        // special case.
        const std::unique_ptr<TSharedStrings> strings =
            sharedXml.empty() ? std::make_unique<TSharedStrings>() : TSharedStrings::FromXml(sharedXml);

        TXlsxReadBudget budget;
        int position = 0;
        for (const TSheetInfo& info : ReadSheetList(workbook)) {
            const std::string target = RelationshipTargetById(workbookRels, info.RelId);
            if (target.empty()) continue;
            const std::string partName = "xl/" + target;
            if (!HasEntry(archive, partName)) continue;
            // The position moves on only for sheets whose part exists, whether or not they are
            // accepted. If the second of three sheets has no part, the filter sees 0 for the first
            // and 1 for the third. Asking before the read means a refused sheet is not unpacked.
            if (!Wanted(position++, info.Name)) continue;
            const std::vector<std::uint8_t> bytes = archive.Read(partName);
            TExcelSheet* sheet = doc->AddSheet(info.Name);
            // The reader works on a view of the bytes, so the buffer has to stay alive until Read
            // returns.
            WorksheetReader(*sheet, *strings, dateFlags, budget)
                .Read(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), partName);
        }
        return doc;
    } catch (const ZipError& e) {
        // Archive errors are turned into EXlsxError, so callers handle one type for both; an
        // EXlsxError from the readers passes through unchanged, and the partly filled document is
        // freed.
        throw EXlsxError(std::string("Arquivo xlsx inválido ou corrompido: ") + e.what());
    }
}

}  // namespace talvane
