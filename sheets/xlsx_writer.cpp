/*
 * Turns a spreadsheet document into an xlsx package, either in one go from a full model or row by
 * row through the stream writer. Both routes share one package object, which writes one sheet at a
 * time to a temporary file while a single string table and, unless the document brings its own
 * styles, a single style builder collect entries from all sheets. Strings and styles are therefore
 * put out only after the last sheet has ended. The parts then go into a zip under a temporary
 * name, which is renamed onto the target. Part names and relationship ids must agree between the
 * builders.
 */
#include "sheets/xlsx_writer.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "platform/text.h"
#include "sheets/cell_reference.h"
#include "sheets/xlsx_io.h"
#include "sheets/xlsx_numbers.h"
#include "sheets/xlsx_package.h"
#include "sheets/xlsx_text_out.h"
#include "sheets/xlsx_xml.h"

namespace talvane {

namespace xlsx_detail {

namespace {

constexpr int kMaxColumns = 16384;   // XFD
constexpr int kMaxRows = 1048576;

std::string Num(double v) { return FormatRoundTrip(v); }

// The fraction is measured from the floor, so it also works for negative days: 45000.0 gives
// false, 45000.25 and -1.25 give true.
bool HasTimeOfDay(double days) { return days - std::floor(days) != 0.0; }

// Accepts a date or a plain number of days; a value of another kind counts as day 0.
double DateDays(const TExcelValue& v) {
    if (const TExcelDate* d = std::get_if<TExcelDate>(&v)) return d->Days;
    if (const double* n = std::get_if<double>(&v)) return *n;
    return 0;
}

// The comments part and the VML drawing both take their keys from here, so the two list the notes
// in the same order.
std::vector<std::string> SortedCommentKeys(const TExcelSheet& sheet) {
    std::vector<std::string> keys;
    for (const auto& [key, text] : sheet.Comments) keys.push_back(key);
    std::sort(keys.begin(), keys.end());  // ordinal: A10 before B2
    return keys;
}

void AddRelationship(XmlOut& out, const std::string& id, const char* type, const std::string& target) {
    xmlNode* rel = out.Add(out.Root(), "Relationship");
    out.Attr(rel, "Id", id);
    out.Attr(rel, "Type", type);
    out.Attr(rel, "Target", target);
}

void AddOverride(XmlOut& out, const std::string& partName, const char* contentType) {
    xmlNode* o = out.Add(out.Root(), "Override");
    out.Attr(o, "PartName", partName);
    out.Attr(o, "ContentType", contentType);
}

// The cell reference and sheet name go into the message so that the user can find the offending
// value in a large document.
[[noreturn]] void RecusarNaoFinito(const std::string& sheet, int col, int row) {
    throw EXlsxError("Número não finito (NaN ou infinito) na célula " + CellRef(col, row) + " da planilha \"" + sheet +
                     "\": o formato xlsx não guarda esse valor.");
}

// The check comes before formatting because a NaN or infinity has no numeric form in a cell's v
// element.
std::string FiniteNum(double v, const std::string& sheet, int col, int row) {
    if (!std::isfinite(v)) RecusarNaoFinito(sheet, col, row);
    return Num(v);
}

// One "c" element, at level 3 of the worksheet.
void WriteCell(TTextSink& out, const std::string& sheetName, int col, int row, const TExcelCell& cell,
               TSharedStrings& strings, TStyleBuilder* builder) {
    // Only the upper limits are tested here; TWorksheetOut::Row has already skipped rows and
    // columns below 1.
    if (col > kMaxColumns || row > kMaxRows)
        throw EXlsxError("Célula " + CellRef(col, row) + " da planilha \"" + sheetName +
                         "\" além dos limites do formato xlsx (" + std::to_string(kMaxColumns) + " colunas, " +
                         std::to_string(kMaxRows) + " linhas).");
    std::string type, value, formula;
    // Kept apart from the texts because a formula may have no stored result and a blank cell has
    // neither. An empty type is meaningful too: the t attribute is left out and the cell reads as
    // a number.
    bool hasValue = false, hasFormula = false;
    const auto set = [&](const char* t, std::string v) {
        type = t;
        value = std::move(v);
        hasValue = true;
    };
    switch (cell.CellType) {
        case TExcelCellType::ctBlank:
            break;
        case TExcelCellType::ctNumber: {
            // A number cell may hold a date instead of a double; then its day count is written,
            // and 0 for other kinds.
            const double* d = std::get_if<double>(&cell.Value);
            set("", FiniteNum(d != nullptr ? *d : DateDays(cell.Value), sheetName, col, row));
            break;
        }
        // The v element holds an index into the shared string table, not the text. Equal texts can
        // share one entry, and the table must outlive all the sheets.
        case TExcelCellType::ctString:
            set("s", std::to_string(strings.IndexOfOrAdd(ExcelValueToText(cell.Value))));
            break;
        case TExcelCellType::ctBoolean: {
            // A boolean cell whose value is not a bool is written as 0.
            const bool* b = std::get_if<bool>(&cell.Value);
            set("b", (b != nullptr && *b) ? "1" : "0");
            break;
        }
        case TExcelCellType::ctDateTime:
            set("", FiniteNum(DateTimeToExcelSerial(DateDays(cell.Value)), sheetName, col, row));
            break;
        case TExcelCellType::ctFormula: {
            hasFormula = true;
            formula = cell.Formula();
            // Picks the cached result by its type. The two empty alternatives leave hasValue
            // false, so the cell gets an f element without v. Integers skip the finite check
            // because they cannot be NaN or infinite.
            struct Visitor {
                const std::function<void(const char*, std::string)>& set;
                const std::string& sheet;
                int col, row;
                TSharedStrings& strings;
                void operator()(std::monostate) const {}
                void operator()(TExcelNull) const {}
                void operator()(double d) const { set("", FiniteNum(d, sheet, col, row)); }
                void operator()(std::int64_t i) const { set("", std::to_string(i)); }
                void operator()(TExcelCurrency m) const { set("", FiniteNum(m.AsDouble(), sheet, col, row)); }
                void operator()(TExcelDate d) const { set("", FiniteNum(d.Days, sheet, col, row)); }
                void operator()(bool b) const { set("b", b ? "1" : "0"); }
                void operator()(const std::string& t) const { set("s", std::to_string(strings.IndexOfOrAdd(t))); }
            };
            // The visitor stores only a reference to the function object, so it needs a named
            // variable that lives through the visit.
            const std::function<void(const char*, std::string)> setter = set;
            std::visit(Visitor{setter, sheetName, col, row, strings}, cell.FormulaResult());
            break;
        }
        // Error texts go inline in v, unlike strings, which go through the shared table.
        case TExcelCellType::ctError:
            set("e", ExcelValueToText(cell.Value));
            break;
    }
    // The value is fully worked out before this point, so a refused number throws before any of
    // the cell's own markup is put out.
    out.Put("      <c");
    out.Attr("r", CellRef(col, row));
    const int style = CellStyleIndex(cell, builder);
    // Style 0 is the default when s is absent, so leaving it out keeps plain cells short.
    if (style != 0) out.Attr("s", std::to_string(style));
    if (!type.empty()) out.Attr("t", type);
    // A blank cell kept for its format, style or comment ends here as an empty element that
    // carries just its reference and style.
    if (!hasValue && !hasFormula) {
        out.Put("/>\n");
        return;
    }
    out.Put(">\n");
    // The schema wants f before v.
    if (hasFormula) out.TextElement(4, "f", formula);
    if (hasValue) out.TextElement(4, "v", value);
    out.Put("      </c>\n");
}

// A worksheet written row by row: the start (with the column widths), each row in ascending
// order, then the end (merged ranges, validations, the comments' drawing).
class TWorksheetOut {
public:
    TWorksheetOut(TTextSink& out, std::string sheetName, bool hasComments, TSharedStrings& strings,
                  TStyleBuilder* builder)
        : out_(out), name_(std::move(sheetName)), comments_(hasComments), strings_(strings), builder_(builder) {}

    // Writes the header and column widths, which must come before sheetData. The cols element is
    // opened at the first usable width, since an empty one is not valid. The r prefix is declared
    // just for sheets with comments, because the legacyDrawing element written by End is its sole
    // user.
    void Start(const std::map<int, double>& widths) {
        out_.Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet");
        out_.Attr("xmlns", kNsMain);
        if (comments_) out_.Attr("xmlns:r", kNsOfficeRels);
        out_.Put(">\n");
        bool any = false;
        for (const auto& [col, width] : widths) {
            // Unusable widths are dropped silently, unlike cells beyond the last column, which
            // raise an error.
            if (col < 1 || col > kMaxColumns || !std::isfinite(width)) continue;
            if (!any) out_.Put("  <cols>\n");
            any = true;
            out_.Put("    <col");
            // Each column gets an element of its own, so min equals max: a width for column 3
            // gives min 3 and max 3. The map's key order keeps the elements ascending.
            out_.Attr("min", std::to_string(col));
            out_.Attr("max", std::to_string(col));
            out_.Attr("width", Num(width));
            out_.Attr("customWidth", "1");
            out_.Put("/>\n");
        }
        if (any) out_.Put("  </cols>\n");
    }

    void Row(int rowNumber, const TExcelRow& row, double height) {
        if (rowNumber < 1) return;  // no reference can name it
        // Rows go straight to the sink and cannot be reordered later, so a number must be greater
        // than the last one. After row 5, row 7 is accepted, while a second 5 or a 4 throws. Gaps
        // are fine.
        if (rowNumber <= lastRow_)
            throw EXlsxError("Linhas fora de ordem na planilha \"" + name_ + "\": a linha " +
                             std::to_string(rowNumber) + " veio depois da " + std::to_string(lastRow_) + ".");
        lastRow_ = rowNumber;
        OpenData();
        out_.Put("    <row");
        out_.Attr("r", std::to_string(rowNumber));
        // Zero means that no height was set. A NaN fails the first comparison and infinity the
        // second, so neither reaches the file.
        if (height > 0 && std::isfinite(height)) {
            out_.Attr("ht", Num(height));
            out_.Attr("customHeight", "1");
        }
        // The row's start tag stays open until the first cell is really written. If none is, the
        // tag is closed as an empty element, which still keeps the row's height.
        bool any = false;
        for (const auto& [col, cell] : row.Cells) {
            if (col < 1) continue;
            // A blank cell matters only when it carries a format, style or comment; otherwise
            // writing it would just enlarge the file.
            if (cell.CellType == TExcelCellType::ctBlank && !cell.HasFormat && !cell.HasStyle && !cell.HasComment)
                continue;
            if (!any) out_.Put(">\n");
            any = true;
            WriteCell(out_, name_, col, rowNumber, cell, strings_, builder_);
        }
        out_.Put(any ? "    </row>\n" : "/>\n");
    }

    // The order of these blocks is fixed by the worksheet schema: sheetData, mergeCells,
    // dataValidations, legacyDrawing. With a null sheet the merges and validations are left out,
    // which is how streamed sheets end.
    void End(const TExcelSheet* sheet) {
        // The sheetData element is required even for a sheet without rows, so an empty one is
        // written if no row opened it.
        if (dataOpen_)
            out_.Put("  </sheetData>\n");
        else
            out_.Put("  <sheetData/>\n");
        if (sheet != nullptr && sheet->HasMerges()) {
            // Sorted on a copy, as the model is const. The order is that of text, so A10:B10 comes
            // before A2:B2.
            std::vector<std::string> merges = sheet->Merges;
            std::sort(merges.begin(), merges.end());
            out_.Put("  <mergeCells");
            out_.Attr("count", std::to_string(merges.size()));
            out_.Put(">\n");
            for (const std::string& m : merges) {
                out_.Put("    <mergeCell");
                out_.Attr("ref", m);
                out_.Put("/>\n");
            }
            out_.Put("  </mergeCells>\n");
        }
        if (sheet != nullptr && sheet->HasDataValidations()) {
            out_.Put("  <dataValidations");
            out_.Attr("count", std::to_string(sheet->DataValidations().size()));
            out_.Put(">\n");
            for (const auto& v : sheet->DataValidations()) {
                out_.Put("    <dataValidation");
                for (const auto& [name, value] : v->Attributes()) {
                    if (!IsXmlName(name))
                        throw EXlsxError("Validação de dados da planilha \"" + name_ +
                                         "\" com um atributo de nome inválido: \"" + XmlChars(name) + "\".");
                    out_.Attr(name, value);
                }
                // The cast matters where char is signed: without it, UTF-8 bytes from 0x80 up
                // would be negative and pass as blank. An empty text counts as blank.
                auto blank = [](const std::string& t) {
                    return std::all_of(t.begin(), t.end(), [](char ch) { return static_cast<unsigned char>(ch) <= ' '; });
                };
                // Attributes alone can make up a validation, so with no formula the element closes
                // itself.
                if (blank(v->Formula1) && blank(v->Formula2)) {
                    out_.Put("/>\n");
                    continue;
                }
                out_.Put(">\n");
                if (!blank(v->Formula1)) out_.TextElement(3, "formula1", v->Formula1);
                if (!blank(v->Formula2)) out_.TextElement(3, "formula2", v->Formula2);
                out_.Put("    </dataValidation>\n");
            }
            out_.Put("  </dataValidations>\n");
        }
        if (comments_) {
            out_.Put("  <legacyDrawing");
            // Must match BuildSheetRelsXml, where rId1 is the VML drawing and rId2 the comments
            // part.
            out_.Attr("r:id", "rId1");
            out_.Put("/>\n");
        }
        out_.Put("</worksheet>\n");
    }

private:
    // Opens sheetData at the first row and does nothing afterwards; End reads the same flag to
    // choose between a closing tag and an empty element.
    void OpenData() {
        if (dataOpen_) return;
        out_.Put("  <sheetData>\n");
        dataOpen_ = true;
    }

    // Attribute names of a data validation come from the model: only plain names can be written.
    static bool IsXmlName(const std::string& n) {
        // Accepts ASCII names that start with a letter or underscore. A colon is refused, so a
        // prefixed name cannot bring in an undeclared namespace.
        if (n.empty()) return false;
        const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
        if (!letter(n.front())) return false;
        return std::all_of(n.begin(), n.end(), [&](char c) {
            return letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
        });
    }

    // Held by reference, as is the string table: both must outlive this object, so the package
    // destroys the worksheet before its sink.
    TTextSink& out_;
    std::string name_;
    // Fixed at construction, since Start declares the namespace prefix that End uses much later.
    bool comments_;
    TSharedStrings& strings_;
    // Null when the document supplies its own styles text; CellStyleIndex then falls back to fixed
    // indexes.
    TStyleBuilder* builder_;
    // Starts at 0 so that row 1 passes the order check.
    int lastRow_ = 0;
    bool dataOpen_ = false;
};

// Placed in the target's own directory so that the final rename does not cross file systems. For
// out/a.xlsx the result looks like out/.a.xlsx.0012abcd.tmp, with eight hex digits from the random
// source.
std::string TempPathBeside(const std::filesystem::path& target) {
    std::random_device rd;
    const std::string name = fmt::format(".{}.{:08x}.tmp", target.filename().string(), rd());
    return (target.parent_path() / name).string();
}

}  // namespace

// An explicit style index wins and is returned untouched. Without a builder, a date cell gets 1,
// or 2 when it has a time of day (45000 gives 1, 45000.5 gives 2), and other cells get 0. With a
// builder, the number format is chosen by the same test and the builder supplies the index.
int CellStyleIndex(const TExcelCell& cell, TStyleBuilder* builder) {
    if (cell.HasStyle) return cell.StyleIndex;
    const bool isDate = cell.CellType == TExcelCellType::ctDateTime;
    const bool withTime = isDate && HasTimeOfDay(DateDays(cell.Value));
    if (builder == nullptr) return isDate ? (withTime ? 2 : 1) : 0;
    const int numFmt = isDate ? (withTime ? TStyleBuilder::kNumFmtDateTime : TStyleBuilder::kNumFmtDate) : 0;
    return builder->StyleIndexForCell(cell, numFmt);
}

// Declares a content type for each part that Finish stores, so the flags passed here must be the
// ones that decide which parts are written. Part names begin with a slash, while the zip entry
// names do not.
std::string BuildContentTypesXml(int sheetCount, bool hasSharedStrings, bool hasStyles,
                                 const std::vector<bool>& commentFlags) {
    XmlOut out("Types", kNsContentTypes);
    // The two defaults go by file extension; the overrides below give the parts that need one a
    // more precise type.
    xmlNode* d1 = out.Add(out.Root(), "Default");
    out.Attr(d1, "Extension", "rels");
    out.Attr(d1, "ContentType", "application/vnd.openxmlformats-package.relationships+xml");
    xmlNode* d2 = out.Add(out.Root(), "Default");
    out.Attr(d2, "Extension", "xml");
    out.Attr(d2, "ContentType", "application/xml");
    AddOverride(out, "/xl/workbook.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml");
    if (hasStyles)
        AddOverride(out, "/xl/styles.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
    for (int i = 1; i <= sheetCount; ++i) {
        AddOverride(out, fmt::format("/xl/worksheets/sheet{}.xml", i),
                    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
        // The flag list may be shorter than the sheet count; sheets past its end count as having
        // no comments.
        if (static_cast<std::size_t>(i - 1) < commentFlags.size() && commentFlags[static_cast<std::size_t>(i - 1)]) {
            AddOverride(out, fmt::format("/xl/comments{}.xml", i),
                        "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml");
            AddOverride(out, fmt::format("/xl/drawings/vmlDrawing{}.vml", i),
                        "application/vnd.openxmlformats-officedocument.vmlDrawing");
        }
    }
    if (hasSharedStrings)
        AddOverride(out, "/xl/sharedStrings.xml",
                    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml");
    return out.ToText();
}

std::string BuildRootRelsXml() {
    XmlOut out("Relationships", kNsPackageRels);
    AddRelationship(out, "rId1", kRelOfficeDocument, "xl/workbook.xml");
    return out.ToText();
}

// Uses only the sheet names and their order. Sheet i refers to rId followed by i, which
// BuildWorkbookRelsXml must map to the worksheet of the same number.
std::string BuildWorkbookXml(const TExcelDocument& doc) {
    XmlOut out("workbook", kNsMain);
    xmlNs* r = out.DeclarePrefix(out.Root(), "r", kNsOfficeRels);
    xmlNode* sheets = out.Add(out.Root(), "sheets");
    for (int i = 1; i <= doc.SheetCount(); ++i) {
        xmlNode* s = out.Add(sheets, "sheet");
        out.Attr(s, "name", doc.Sheets[static_cast<std::size_t>(i - 1)]->Name);
        out.Attr(s, "sheetId", std::to_string(i));
        out.Attr(s, r, "id", "rId" + std::to_string(i));
    }
    return out.ToText();
}

// Sheets take the first ids, and the optional parts follow without gaps. With 3 sheets, strings
// get rId4 and styles rId5; without strings, styles get rId4. Targets are relative to the xl
// folder.
std::string BuildWorkbookRelsXml(int sheetCount, bool hasSharedStrings, bool hasStyles) {
    XmlOut out("Relationships", kNsPackageRels);
    for (int i = 1; i <= sheetCount; ++i)
        AddRelationship(out, "rId" + std::to_string(i), kRelWorksheet, fmt::format("worksheets/sheet{}.xml", i));
    int next = sheetCount + 1;
    if (hasSharedStrings) AddRelationship(out, "rId" + std::to_string(next++), kRelSharedStrings, "sharedStrings.xml");
    if (hasStyles) AddRelationship(out, "rId" + std::to_string(next), kRelStyles, "styles.xml");
    return out.ToText();
}

// Runs the full Start, Row, End sequence for a sheet held in memory, relying on sheet.Rows to hand
// over rows in ascending order.
void WriteWorksheet(TTextSink& out, const TExcelSheet& sheet, TSharedStrings& strings, bool hasComments,
                    TStyleBuilder* builder) {
    TWorksheetOut w(out, sheet.Name, hasComments, strings, builder);
    w.Start(sheet.ColumnWidths());
    for (const auto& [rowNumber, row] : sheet.Rows) {
        double height = 0;
        if (!sheet.TryGetRowHeight(rowNumber, height)) height = 0;
        w.Row(rowNumber, row, height);
    }
    w.End(&sheet);
}

// Uses a sink without a file, so the whole sheet is gathered in memory and returned as text.
std::string BuildWorksheetXml(const TExcelSheet& sheet, TSharedStrings& strings, bool hasComments,
                              TStyleBuilder* builder) {
    TTextSink out;
    WriteWorksheet(out, sheet, strings, hasComments, builder);
    return out.Take();
}

// There is a single author entry, so each comment points to it with authorId 0.
std::string BuildCommentsXml(const TExcelSheet& sheet) {
    XmlOut out("comments", kNsMain);
    out.AddText(out.Add(out.Root(), "authors"), "author", "ExcelLite");
    xmlNode* list = out.Add(out.Root(), "commentList");
    for (const std::string& key : SortedCommentKeys(sheet)) {
        const std::string& text = sheet.Comments.at(key);
        xmlNode* comment = out.Add(list, "comment");
        out.Attr(comment, "ref", key);
        out.Attr(comment, "authorId", "0");
        xmlNode* t = out.AddText(out.Add(out.Add(comment, "text"), "r"), "t", EncodeXString(text));
        // Without the space-preserving mark, readers may drop blanks at the ends of the text.
        if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) out.PreserveSpace(t);
    }
    return out.ToText();
}

// Spreadsheet programs take the look and place of a note's box from this older VML drawing, while
// the text itself sits in the comments part. Each comment gets one hidden shape, tied to its cell
// by the Row and Column elements.
std::string BuildVmlDrawing(const TExcelSheet& sheet) {
    std::string s;
    auto line = [&s](int level, std::string_view text) {
        s.append(static_cast<std::size_t>(level) * 2, ' ');
        s += text;
        s += "\r\n";
    };
    line(0, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>");
    line(0, fmt::format("<xml xmlns:v=\"{}\" xmlns:o=\"{}\" xmlns:x=\"{}\">", kNsVml, kNsOffice, kNsExcel));
    line(1, "<o:shapelayout v:ext=\"edit\">");
    line(2, "<o:idmap v:ext=\"edit\" data=\"1\"/>");
    line(1, "</o:shapelayout>");
    line(1, "<v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" "
            "path=\"m,l,21600r21600,l21600,xe\">");
    line(2, "<v:stroke joinstyle=\"miter\"/>");
    line(2, "<v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/>");
    line(1, "</v:shapetype>");
    // Keeps shape ids unique within the drawing: the first note gets 1025, the next 1026.
    int k = 0;
    for (const std::string& key : SortedCommentKeys(sheet)) {
        int col = 0, row = 0;
        ParseCellRef(key, col, row);
        // The row is counted from 1 and the anchor from 0, so this starts the box one row above
        // the cell. Row 5 gives 3; rows 1 and 2 both give 0, and row 1 also takes a smaller
        // offset.
        const int top = std::max(0, row - 2);
        const int topOffset = row == 1 ? 2 : 10;
        line(1, fmt::format("<v:shape id=\"_x0000_s{}\" type=\"#_x0000_t202\" style=\"position:absolute; "
                            "margin-left:80pt; margin-top:5pt; width:120pt; height:60pt; z-index:1; "
                            "visibility:hidden\" fillcolor=\"#ffffe1\" o:insetmode=\"auto\">",
                            1025 + k));
        line(2, "<v:fill color2=\"#ffffe1\"/>");
        line(2, "<v:shadow on=\"t\" color=\"black\" obscured=\"t\"/>");
        line(2, "<v:path o:connecttype=\"none\"/>");
        line(2, "<v:textbox style=\"mso-direction-alt:auto\">");
        line(3, "<div style=\"text-align:left\"></div>");
        line(2, "</v:textbox>");
        line(2, "<x:ClientData ObjectType=\"Note\">");
        line(3, "<x:MoveWithCells/>");
        line(3, "<x:SizeWithCells/>");
        // Four pairs of position and offset: left column, top row, right column, bottom row. As
        // positions count from 0, the 1-based col already names the column to the right of the
        // cell. For C5 the result is 3, 15, 3, 10, 4, 52, 5, 10.
        line(3, fmt::format("<x:Anchor>{}, 15, {}, {}, {}, 52, {}, 10</x:Anchor>", col, top, topOffset, col + 1,
                            top + 2));
        line(3, "<x:AutoFill>False</x:AutoFill>");
        // Both numbers count from 0 here: C5 becomes row 4 and column 2.
        line(3, fmt::format("<x:Row>{}</x:Row>", row - 1));
        line(3, fmt::format("<x:Column>{}</x:Column>", col - 1));
        line(2, "</x:ClientData>");
        line(1, "</v:shape>");
        ++k;
    }
    line(0, "</xml>");
    return s;
}

// The position is the sheet's number counted from 1, the same that names its worksheet part.
// Targets climb one level because they are relative to xl/worksheets.
std::string BuildSheetRelsXml(int sheetPosition) {
    XmlOut out("Relationships", kNsPackageRels);
    AddRelationship(out, "rId1", kRelVmlDrawing, fmt::format("../drawings/vmlDrawing{}.vml", sheetPosition));
    AddRelationship(out, "rId2", kRelComments, fmt::format("../comments{}.xml", sheetPosition));
    return out.ToText();
}

void AddTextEntry(ZipArchive& archive, const std::string& entryName, const std::string& text) {
    archive.Add(entryName, std::string_view(text));
}

}  // namespace xlsx_detail

using namespace xlsx_detail;

namespace {

// Spaces and control characters count as blank, and so does an empty text. Also used to decide
// whether a document has styles of its own.
bool Blank(const std::string& t) {
    return std::all_of(t.begin(), t.end(), [](char ch) { return static_cast<unsigned char>(ch) <= ' '; });
}

// Sheet names as spreadsheet programs accept them: 1 to 31 characters (UTF-16 units), none of
// : \ / ? * [ ], no apostrophe at either end, unique regardless of letter case.
void CheckSheetName(const std::string& name, const std::vector<std::string>& before) {
    const auto refuse = [&](const std::string& why) {
        throw EXlsxError("Nome de planilha inválido: \"" + XmlChars(name) + "\" (" + why + ").");
    };
    // Any character that XmlChars would change makes the name invalid, rather than being altered
    // silently.
    if (XmlChars(name) != name) refuse("caracteres que o formato não aceita");
    std::size_t units = 0;
    // Code points above 0xFFFF take two UTF-16 units, so 30 letters and one emoji make 32 and are
    // refused.
    for (char32_t cp : Utf8ToU32(name)) units += cp > 0xFFFF ? 2 : 1;
    // Must come before the apostrophe test, which calls front() and back() and so needs a name
    // that is not empty.
    if (Blank(name)) refuse("vazio");
    if (units > 31) refuse("mais de 31 caracteres");
    if (name.find_first_of(":\\/?*[]") != std::string::npos) refuse("não pode ter : \\ / ? * [ ]");
    if (name.front() == '\'' || name.back() == '\'') refuse("não pode começar nem terminar com apóstrofo");
    for (const std::string& other : before)
        if (SameText(other, name)) refuse("repetido");
}

// Files beside the target that hold the big parts until the archive is written; removed at the end.
class TTempParts {
public:
    explicit TTempParts(std::filesystem::path dir) : dir_(std::move(dir)) {}
    // Not copyable, since a copy's destructor would delete files the other object still needs.
    TTempParts(const TTempParts&) = delete;
    TTempParts& operator=(const TTempParts&) = delete;
    // Runs on success and on failure alike. The error_code overload is used because an exception
    // leaving a destructor would end the program.
    ~TTempParts() {
        for (const std::string& p : paths_) {
            std::error_code ignored;
            std::filesystem::remove(p, ignored);
        }
    }
    // A new file open for writing; its path is paths().back().
    std::FILE* Open() {
        std::random_device rd;
        const std::string p = (dir_ / fmt::format(".xlsx-part.{:08x}{:08x}.tmp", rd(), rd())).string();
        // The x mode makes fopen fail if the file already exists, so a name clash raises an error
        // instead of overwriting another file.
        std::FILE* f = std::fopen(p.c_str(), "wbx");
        if (f == nullptr) throw EXlsxError("Falha ao criar um arquivo temporário em " + dir_.string() + ".");
        // Recorded only after the open succeeds, so the destructor does not delete a file that
        // this object did not create.
        paths_.push_back(p);
        return f;
    }
    const std::vector<std::string>& Paths() const { return paths_; }

private:
    std::filesystem::path dir_;
    std::vector<std::string> paths_;
};

// Owns an open file. The destructor covers the error paths and ignores failures; the normal path
// calls Close, which reports them.
class TFileCloser {
public:
    explicit TFileCloser(std::FILE* f) : f_(f) {}
    ~TFileCloser() {
        if (f_ != nullptr) std::fclose(f_);
    }
    void Close() {
        // The pointer is cleared before fclose, so the destructor cannot close the file a second
        // time even when this throws.
        std::FILE* f = std::exchange(f_, nullptr);
        // Buffered data may reach the disk only at this point, so a full disk can first show up as
        // a failed fclose.
        if (f != nullptr && std::fclose(f) != 0) throw EXlsxError("Falha ao gravar uma parte do arquivo xlsx no disco.");
    }
    TFileCloser(const TFileCloser&) = delete;
    TFileCloser& operator=(const TFileCloser&) = delete;

private:
    std::FILE* f_;
};

}  // namespace

// The package being written: worksheets stream to temporary files as they are given, the shared
// strings follow, and the archive takes every part when it is closed.
struct TXlsxPackageOut {
    struct Sheet {
        std::string name;
        std::string part;  // temporary file
        // Not owned. It is read again in Finish, so the sheet must stay alive and unchanged until
        // then.
        const TExcelSheet* model = nullptr;  // for the comments, when there are any
        bool comments = false;
    };

    // Without own styles the builder stays null, and Finish stores the raw styles text instead. A
    // target without a directory part puts its temporary files in the current directory.
    TXlsxPackageOut(const std::string& fileName, bool ownStyles)
        : target(fileName),
          temps(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path()),
          builder(ownStyles ? std::make_unique<TStyleBuilder>() : nullptr) {}

    TWorksheetOut& Begin(const std::string& name, bool comments, const std::map<int, double>& widths,
                         const TExcelSheet* model) {
        // Ends a sheet that is still open, without merges or validations. SaveToFile ends its own
        // sheets first, so there this does nothing.
        EndSheet(nullptr);
        std::vector<std::string> names;
        for (const Sheet& s : sheets) names.push_back(s.name);
        CheckSheetName(name, names);
        // Opened only after the name has passed, so a refused sheet leaves no file or entry
        // behind.
        std::FILE* f = temps.Open();
        file = std::make_unique<TFileCloser>(f);
        sink = std::make_unique<TTextSink>(f);
        // The position in this list becomes the sheet's number in part names and relationship ids.
        sheets.push_back({name, temps.Paths().back(), model, comments});
        current = std::make_unique<TWorksheetOut>(*sink, name, comments, strings, builder.get());
        current->Start(widths);
        return *current;
    }

    // The steps must keep this order. The worksheet writes its tail into the sink, the sink is
    // flushed into the file, and only then is the file closed. Calling it with no open sheet is
    // harmless.
    void EndSheet(const TExcelSheet* model) {
        if (!current) return;
        current->End(model);
        current.reset();
        sink->Flush();
        sink.reset();
        file->Close();
        file.reset();
    }

    void Finish(const std::string& rawStyles) {
        EndSheet(nullptr);
        // Reached when a stream writer is closed without a sheet; SaveToFile tests for this
        // earlier.
        if (sheets.empty()) throw EXlsxError("Documento sem planilhas.");
        const int n = static_cast<int>(sheets.size());
        // Valid only now that the last sheet has ended, since cells add strings as they are
        // written.
        const bool hasStrings = strings.Count() > 0;
        std::string sharedPart;
        if (hasStrings) {
            std::FILE* f = temps.Open();
            TFileCloser closer(f);
            TTextSink out(f);
            strings.WriteXml(out);
            out.Flush();
            closer.Close();
            sharedPart = temps.Paths().back();
        }
        // Built this late because cells from any sheet may have added styles to the builder.
        const std::string stylesXml = builder ? builder->BuildStylesXml() : rawStyles;
        const bool hasStyles = !Blank(stylesXml);
        std::vector<bool> commentFlags;
        TExcelDocument names;  // the workbook part needs the names only
        for (const Sheet& s : sheets) {
            commentFlags.push_back(s.comments);
            names.AddSheet(s.name);
        }

        // The archive grows under a temporary name, so an existing target stays untouched until
        // the new file is complete.
        const std::string temp = TempPathBeside(target);
        try {
            ZipArchive archive = ZipArchive::Create(temp);
            AddTextEntry(archive, "[Content_Types].xml", BuildContentTypesXml(n, hasStrings, hasStyles, commentFlags));
            AddTextEntry(archive, "_rels/.rels", BuildRootRelsXml());
            AddTextEntry(archive, "xl/workbook.xml", BuildWorkbookXml(names));
            AddTextEntry(archive, "xl/_rels/workbook.xml.rels", BuildWorkbookRelsXml(n, hasStrings, hasStyles));
            for (int i = 1; i <= n; ++i) {
                const Sheet& s = sheets[static_cast<std::size_t>(i - 1)];
                if (!s.comments || s.model == nullptr) continue;
                AddTextEntry(archive, fmt::format("xl/comments{}.xml", i), BuildCommentsXml(*s.model));
                AddTextEntry(archive, fmt::format("xl/drawings/vmlDrawing{}.vml", i), BuildVmlDrawing(*s.model));
                AddTextEntry(archive, fmt::format("xl/worksheets/_rels/sheet{}.xml.rels", i), BuildSheetRelsXml(i));
            }
            // Sheet contents are taken from the temporary files, so they need not be held in
            // memory as one text.
            for (int i = 1; i <= n; ++i)
                archive.AddFile(fmt::format("xl/worksheets/sheet{}.xml", i), sheets[static_cast<std::size_t>(i - 1)].part);
            if (hasStrings) archive.AddFile("xl/sharedStrings.xml", sharedPart);
            if (hasStyles) AddTextEntry(archive, "xl/styles.xml", stylesXml);
            archive.Close();
        } catch (const ZipError& e) {
            // Unwinding has already destroyed the archive object when this runs. A failed removal
            // is ignored so that the zip error is the one reported.
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            throw EXlsxError(std::string("Falha ao gravar o arquivo xlsx ") + target.string() + ": " + e.what());
        }
        std::error_code ec;
        // Replaces an existing target. If it fails, the temporary archive is removed and the
        // reason is passed on.
        std::filesystem::rename(temp, target, ec);
        if (ec) {
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            throw EXlsxError("Falha ao gravar o arquivo xlsx " + target.string() + ": " + ec.message());
        }
    }

    // The order of members matters. The target must precede temps, which is initialised from it,
    // and destruction runs in reverse: worksheet, sink and file go first, so the file is closed
    // before temps deletes it.
    std::filesystem::path target;
    TTempParts temps;
    TSharedStrings strings;
    std::unique_ptr<TStyleBuilder> builder;
    std::vector<Sheet> sheets;
    std::unique_ptr<TFileCloser> file;
    std::unique_ptr<TTextSink> sink;
    std::unique_ptr<TWorksheetOut> current;
};

void TXlsxIO::SaveToFile(const TExcelDocument* Doc, const std::string& FileName) {
    if (Doc == nullptr) throw EXlsxError("Documento nulo.");
    if (Doc->SheetCount() == 0) throw EXlsxError("Documento sem planilhas.");
    // A document with blank styles text gets a style builder; otherwise its own text is stored and
    // its style indexes refer to that.
    TXlsxPackageOut package(FileName, Blank(Doc->StylesXml));
    for (const auto& sheet : Doc->Sheets) {
        TWorksheetOut& w = package.Begin(sheet->Name, sheet->HasComments(), sheet->ColumnWidths(), sheet.get());
        for (const auto& [rowNumber, row] : sheet->Rows) {
            double height = 0;
            if (!sheet->TryGetRowHeight(rowNumber, height)) height = 0;
            w.Row(rowNumber, row, height);
        }
        package.EndSheet(sheet.get());
    }
    package.Finish(Doc->StylesXml);
}

TXlsxStreamWriter::TXlsxStreamWriter(const std::string& FileName)
    : package_(std::make_unique<TXlsxPackageOut>(FileName, true)) {}

// Defined here, where TXlsxPackageOut is a complete type, as deleting through unique_ptr requires.
// Destroying the writer without Close removes the temporary parts and leaves the target as it was.
TXlsxStreamWriter::~TXlsxStreamWriter() = default;

// A streamed sheet has no model behind it, so it gets no comments, merges or validations. An
// earlier sheet that is still open is ended by Begin.
void TXlsxStreamWriter::AddSheet(const std::string& Name, const std::map<int, double>& ColumnWidths) {
    if (!package_) throw EXlsxError("Arquivo xlsx já fechado.");
    package_->Begin(Name, false, ColumnWidths, nullptr);
}

void TXlsxStreamWriter::AppendRow(int ARow, const TExcelRow& Row, double AHeightPts) {
    // Covers a writer already closed as well as a call made before the first AddSheet.
    if (!package_ || !package_->current) throw EXlsxError("Nenhuma planilha aberta para receber linhas.");
    package_->current->Row(ARow, Row, AHeightPts);
}

void TXlsxStreamWriter::Close() {
    if (!package_) return;
    // Ownership moves to a local first, so the writer counts as closed even if Finish throws, and
    // the temporary parts are deleted on leaving. A second Close then returns at once.
    const std::unique_ptr<TXlsxPackageOut> package = std::move(package_);
    package->Finish({});
}

}  // namespace talvane
