/*
 * Holds cells in sparse maps, row first and then column, and implements the edits, lookups and
 * auto-fit on them. Single-cell writes go through TExcelSheet::SetCell, which lets a new value
 * inherit the format, style and comment of the cell it replaces. The Apply methods copy each cell
 * of a rectangle, change the copy and store it through SetCell as well. Comments are kept both in
 * the sheet's map and in the cell, and TExcelSheet::SetComment updates the two together.
 * AutoFitRows wraps text at the stored column widths, so widths should be settled before it runs.
 */
#include "sheets/xlsx_workbook.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/text.h"
#include "sheets/cell_reference.h"
#include "sheets/xlsx_numbers.h"
#include "sheets/xlsx_value_text.h"

namespace talvane {

namespace {

// Independent of the locale and leaves bytes outside a-z alone, so UTF-8 text stays intact but
// accented letters keep their case: "ã" and "Ã" do not compare equal.
char AsciiUpper(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

bool SameAsciiText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

// Characters as UTF-16 code units: code points above the BMP count two.
std::size_t Utf16Length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char ch : text) {
        if ((ch & 0xC0) == 0x80) continue;  // continuation byte
        n += (ch >= 0xF0) ? 2 : 1;
    }
    return n;
}

// Dropping every CR first makes CRLF and LF break alike. The result has at least one line, and a
// trailing break adds an empty one: "a\n" gives "a" and "".
std::vector<std::string> SplitLines(const std::string& text) {
    std::string noCr;
    noCr.reserve(text.size());
    for (char ch : text)
        if (ch != '\r') noCr.push_back(ch);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t lf = noCr.find('\n', start);
        if (lf == std::string::npos) {
            lines.push_back(noCr.substr(start));
            break;
        }
        lines.push_back(noCr.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

// The text that auto-fit measures; dates with seconds for columns and without for rows.
std::string MeasuringText(const TExcelCell& cell, bool withSeconds) {
    std::string text;
    switch (cell.CellType) {
    case TExcelCellType::ctNumber:
        // CellType and Value are separate public fields and may disagree, so the variant is probed
        // before use and other kinds fall back to their general text.
        if (const double* d = std::get_if<double>(&cell.Value))
            text = xlsx_detail::FormatGeneral15(*d);
        else
            text = ExcelValueToText(cell.Value);
        break;
    case TExcelCellType::ctString:
    case TExcelCellType::ctError:
        text = ExcelValueToText(cell.Value);
        break;
    case TExcelCellType::ctBoolean: {
        const bool* b = std::get_if<bool>(&cell.Value);
        text = (b && *b) ? "TRUE" : "FALSE";
        break;
    }
    case TExcelCellType::ctDateTime: {
        double days = 0;
        if (const TExcelDate* d = std::get_if<TExcelDate>(&cell.Value))
            days = d->Days;
        else if (const double* n = std::get_if<double>(&cell.Value))
            days = *n;
        text = xlsx_detail::FormatFixedDateTime(days, withSeconds);
        break;
    }
    // A formula cell is measured by its cached result, since FormulaCell leaves Value Null.
    case TExcelCellType::ctFormula:
        text = ExcelValueToText(cell.FormulaResult());
        break;
    default:
        break;
    }
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // A tab is measured as four spaces.
        if (ch == '\t')
            out += "    ";
        else
            out.push_back(ch);
    }
    return out;
}

}  // namespace

bool IsNullOrUnassigned(const TExcelValue& v) {
    return std::holds_alternative<std::monostate>(v) || std::holds_alternative<TExcelNull>(v);
}

// The middle byte stays and the outer two trade places: 0x112233 becomes 0x332211. The top byte is
// dropped. For 24-bit colors the function is its own inverse, so it serves both directions.
std::uint32_t SwapRedBlue(std::uint32_t ABgrColor) {
    return ((ABgrColor & 0xFFu) << 16) | (ABgrColor & 0xFF00u) | ((ABgrColor >> 16) & 0xFFu);
}

// ---- TExcelCell ----

TExcelCell::TExcelCell(const TExcelCell& other)
    : CellType(other.CellType),
      HasStyle(other.HasStyle),
      HasFormat(other.HasFormat),
      HasComment(other.HasComment),
      StyleIndex(other.StyleIndex),
      Value(other.Value),
      FExtra(other.FExtra ? std::make_unique<TExtra>(*other.FExtra) : nullptr) {}

// The copy is completed in a temporary and then moved in, so an exception while copying leaves
// this cell unchanged. The temporary selects the defaulted move assignment, which is why this does
// not call itself.
TExcelCell& TExcelCell::operator=(const TExcelCell& other) {
    if (this != &other) *this = TExcelCell(other);
    return *this;
}

TExcelCell::~TExcelCell() = default;

namespace {
const TExcelValue kNullResult = TExcelNull{};
const std::string kNoText;
const TExcelCellFormat kNoFormat = TExcelCellFormat::Default();
}  // namespace

// These accessors refer either to the constants above or into FExtra. In the second case the
// reference must not be kept once the cell is destroyed, assigned to or moved from.
const std::string& TExcelCell::Formula() const { return FExtra ? FExtra->Formula : kNoText; }
const TExcelValue& TExcelCell::FormulaResult() const { return FExtra ? FExtra->FormulaResult : kNullResult; }
const TExcelCellFormat& TExcelCell::Format() const { return FExtra ? FExtra->Format : kNoFormat; }
const std::string& TExcelCell::Comment() const { return FExtra ? FExtra->Comment : kNoText; }

// Allocates the rare parts on first write. The Clear methods test FExtra instead of calling this,
// so clearing a plain cell costs no memory.
TExcelCell::TExtra& TExcelCell::Extra() {
    if (!FExtra) FExtra = std::make_unique<TExtra>();
    return *FExtra;
}

std::size_t TExcelCell::ExtraBytes() const {
    std::size_t n = 0;
    // A capacity up to 15 is taken as text stored inside the string object, which the cell's own
    // size already covers. Beyond that, the extra 1 is for the terminator.
    if (const std::string* s = std::get_if<std::string>(&Value)) n += s->capacity() > 15 ? s->capacity() + 1 : 0;
    if (FExtra)
        n += sizeof(TExtra) + FExtra->Formula.capacity() + FExtra->Comment.capacity() +
             FExtra->Format.FontName.capacity();
    return n;
}

// The value is Null here, whereas a default-constructed TExcelCell holds the never-set state.
// IsNullOrUnassigned accepts both.
TExcelCell TExcelCell::Blank() {
    TExcelCell c;
    c.Value = TExcelNull{};
    return c;
}

TExcelCell TExcelCell::Num(double N) {
    TExcelCell c = Blank();
    c.CellType = TExcelCellType::ctNumber;
    c.Value = N;
    return c;
}

TExcelCell TExcelCell::Str(std::string S) {
    TExcelCell c = Blank();
    c.CellType = TExcelCellType::ctString;
    c.Value = std::move(S);
    return c;
}

TExcelCell TExcelCell::Bool(bool B) {
    TExcelCell c = Blank();
    c.CellType = TExcelCellType::ctBoolean;
    c.Value = B;
    return c;
}

TExcelCell TExcelCell::DateTime(TDateTime D) {
    TExcelCell c = Blank();
    c.CellType = TExcelCellType::ctDateTime;
    c.Value = TExcelDate{D};
    return c;
}

TExcelCell TExcelCell::FormulaCell(const std::string& AFormula, TExcelValue AResult) {
    TExcelCell c = Blank();
    c.CellType = TExcelCellType::ctFormula;
    std::string f = Trim(AFormula);
    // Formulas are stored without their equals sign, and just one is removed: " =A1+B1 " is kept
    // as "A1+B1".
    if (!f.empty() && f.front() == '=') f.erase(0, 1);
    c.Extra().Formula = std::move(f);
    c.Extra().FormulaResult = std::move(AResult);
    return c;
}

TExcelCell TExcelCell::Err(std::string AErrorText) {
    TExcelCell c = Blank();
    c.CellType = TExcelCellType::ctError;
    c.Value = std::move(AErrorText);
    return c;
}

void TExcelCell::ClearComment() {
    HasComment = false;
    if (FExtra) FExtra->Comment.clear();
}

void TExcelCell::SetComment(const std::string& AText) {
    // Text made only of blanks counts as no comment. Other text is stored as given, untrimmed;
    // TExcelSheet::SetComment trims before calling.
    HasComment = !Trim(AText).empty();
    if (HasComment)
        Extra().Comment = AText;
    else if (FExtra)
        FExtra->Comment.clear();
}

void TExcelCell::ClearStyle() {
    HasStyle = false;
    StyleIndex = 0;
}

void TExcelCell::SetStyle(int AStyleIndex) {
    HasStyle = true;
    StyleIndex = AStyleIndex;
}

void TExcelCell::ClearFormat() {
    HasFormat = false;
    if (FExtra) FExtra->Format = TExcelCellFormat::Default();
}

// The setters build on each other: a format already present is kept, and only a cell without one
// starts from the defaults. Alignment, font, border and wrap pass true and give up the style
// index, while fill and font color pass false and keep it beside the explicit format.
void TExcelCell::EnsureFormat(bool clearStyle) {
    if (clearStyle) ClearStyle();
    if (!HasFormat) {
        HasFormat = true;
        EditFormat() = TExcelCellFormat::Default();
    }
}

void TExcelCell::SetAlignment(TExcelHAlign AH, TExcelVAlign AV, bool AWrap) {
    EnsureFormat(true);
    EditFormat().HasAlignment = true;
    EditFormat().HAlign = AH;
    EditFormat().VAlign = AV;
    EditFormat().WrapText = AWrap;
}

void TExcelCell::SetFont(const std::string& AName, double ASize, bool ABold) {
    EnsureFormat(true);
    EditFormat().HasFont = true;
    EditFormat().FontName = AName;
    EditFormat().FontSize = ASize;
    EditFormat().Bold = ABold;
}

// Leaves the font name and weight as they are, so the name can still be empty afterwards;
// SetFontBold is the one that fills in missing values.
void TExcelCell::SetFontSize(double ASize) {
    EnsureFormat(true);
    EditFormat().HasFont = true;
    EditFormat().FontSize = ASize;
}

void TExcelCell::SetFontBold(bool ABold) {
    EnsureFormat(true);
    EditFormat().HasFont = true;
    if (EditFormat().FontName.empty()) EditFormat().FontName = "Calibri";
    // Written as a negated comparison so that NaN is replaced too, along with zero and negative
    // sizes.
    if (!(EditFormat().FontSize > 0)) EditFormat().FontSize = 11;
    EditFormat().Bold = ABold;
}

void TExcelCell::SetBorderGrid(TExcelBorderStyle Style) {
    EnsureFormat(true);
    EditFormat().HasBorder = true;
    EditFormat().BorderStyle = Style;
}

void TExcelCell::SetFillColorRGB(std::uint32_t ARgb) {
    EnsureFormat(false);
    EditFormat().HasFill = true;
    // Keeps the 24 color bits and discards whatever the caller put in the top byte.
    EditFormat().FillColor = ARgb & 0xFFFFFFu;
}

void TExcelCell::SetFillColorBGR(std::uint32_t ABgrColor) { SetFillColorRGB(SwapRedBlue(ABgrColor)); }

void TExcelCell::SetFontColorRGB(std::uint32_t ARgb) {
    EnsureFormat(false);
    EditFormat().HasFontColor = true;
    EditFormat().FontColor = ARgb & 0xFFFFFFu;
}

void TExcelCell::SetFontColorBGR(std::uint32_t ABgrColor) { SetFontColorRGB(SwapRedBlue(ABgrColor)); }

void TExcelCell::SetWrapTextOnly() {
    EnsureFormat(true);
    EditFormat().WrapText = true;
}

std::string TExcelCell::AsString() const { return ExcelValueToText(Value); }

double TExcelCell::AsDouble() const {
    const std::string text = IsNullOrUnassigned(Value) ? std::string("0.0") : ExcelValueToText(Value);
    // The number makes a round trip through text in the process's format, so a string cell holding
    // "1,5" reads as 1.5 where the decimal separator is a comma.
    return xlsx_detail::LocalTextToDouble(text);
}

int TExcelCell::AsInteger() const {
    const std::string text = IsNullOrUnassigned(Value) ? std::string("0") : ExcelValueToText(Value);
    return xlsx_detail::IntOr(text, 0);
}

bool TExcelCell::AsBoolean() const {
    std::string text = IsNullOrUnassigned(Value) ? std::string("0") : ExcelValueToText(Value);
    for (char& ch : text) ch = AsciiUpper(ch);
    // The comparison is exact after upper-casing, with no trimming: "sim" is true, while " 1" and
    // "2" are false.
    return text == "TRUE" || text == "SIM" || text == "1";
}

TDateTime TExcelCell::AsDateTime() const {
    // "0" does not split into three date parts, so an empty cell yields 0. A numeric cell holding
    // 45000 yields 0 for the same reason: only text laid out as a date is converted.
    const std::string text = IsNullOrUnassigned(Value) ? std::string("0") : ExcelValueToText(Value);
    return xlsx_detail::LocalTextToDateTime(text);
}

// ---- TExcelRow ----

bool TExcelRow::TryGetCell(int ACol, TExcelCell& ACell) const {
    auto it = Cells.find(ACol);
    if (it == Cells.end()) {
        // A miss overwrites the caller's cell, so nothing from an earlier lookup remains in it.
        ACell = TExcelCell{};
        return false;
    }
    ACell = it->second;
    return true;
}

// ---- TExcelSheet ----

// Positions below 1 cannot be written as references, so they are never stored.
void TExcelSheet::SetCell(int ACol, int ARow, TExcelCell ACell) {
    if (ACol < 1 || ARow < 1) return;
    TExcelRow& row = Rows[ARow];
    auto it = row.Cells.find(ACol);
    if (it != row.Cells.end()) {
        const TExcelCell& old = it->second;
        // Writing a bare value keeps the look of the position: storing Num(5) over a bold cell
        // leaves it bold. An incoming cell with its own format replaces the old one entirely; the
        // two are not merged.
        if (!ACell.HasFormat && old.HasFormat) {
            ACell.HasFormat = true;
            ACell.EditFormat() = old.Format();
        }
        // Has to follow the format step, because a cell that now has a format takes no old style.
        // Without the HasFormat test, a style index just given up by SetAlignment or SetFont would
        // come back when ForEachInRange stores the cell.
        if (!ACell.HasStyle && !ACell.HasFormat && old.HasStyle) {
            ACell.HasStyle = true;
            ACell.StyleIndex = old.StyleIndex;
        }
        // A comment survives a new value as well. Storing a cell without one therefore does not
        // remove it; SetComment with empty text does, by editing the stored cell in place.
        if (!ACell.HasComment && old.HasComment) {
            ACell.HasComment = true;
            ACell.Extra().Comment = old.Comment();
        }
        it->second = std::move(ACell);
    } else {
        row.Cells.emplace(ACol, std::move(ACell));
    }
}

bool TExcelSheet::TryGetCell(int ACol, int ARow, TExcelCell& ACell) const {
    auto it = Rows.find(ARow);
    if (it == Rows.end()) {
        ACell = TExcelCell{};
        return false;
    }
    return it->second.TryGetCell(ACol, ACell);
}

// Returns a copy, so changes to it reach the sheet only through SetCell. A position with no cell
// gives a default blank one.
TExcelCell TExcelSheet::GetCell(int ACol, int ARow) const {
    TExcelCell c;
    TryGetCell(ACol, ARow, c);
    return c;
}

void TExcelSheet::SetColumnWidth(int ACol, double AWidth) {
    if (ACol < 1) return;
    // Zero, negative, NaN and infinite widths remove the entry, which returns the column to having
    // no explicit width.
    if (!(AWidth > 0) || !std::isfinite(AWidth)) {
        FColumnWidths.erase(ACol);
        return;
    }
    // Stored widths stay within 0.5 to 255: 0.2 is kept as 0.5 and 300 as 255.
    FColumnWidths[ACol] = std::clamp(AWidth, 0.5, 255.0);
}

bool TExcelSheet::TryGetColumnWidth(int ACol, double& AWidth) const {
    auto it = FColumnWidths.find(ACol);
    // Unlike TryGetCell, a miss leaves the caller's variable untouched.
    if (it == FColumnWidths.end()) return false;
    AWidth = it->second;
    return true;
}

std::vector<int> TExcelSheet::GetColumnWidthKeys() const {
    std::vector<int> keys;
    keys.reserve(FColumnWidths.size());
    // The map is ordered, so the keys come out in ascending column order.
    for (const auto& [col, w] : FColumnWidths) keys.push_back(col);
    return keys;
}

void TExcelSheet::SetRowHeight(int ARow, double AHeightPts) {
    if (ARow < 1) return;
    // Same rule as for column widths: an unusable height removes the entry, and others are limited
    // to 1 to 409 points.
    if (!(AHeightPts > 0) || !std::isfinite(AHeightPts)) {
        FRowHeights.erase(ARow);
        return;
    }
    FRowHeights[ARow] = std::clamp(AHeightPts, 1.0, 409.0);
}

bool TExcelSheet::TryGetRowHeight(int ARow, double& AHeightPts) const {
    auto it = FRowHeights.find(ARow);
    if (it == FRowHeights.end()) return false;
    AHeightPts = it->second;
    return true;
}

void TExcelSheet::SetComment(int ACol, int ARow, const std::string& Text) {
    if (ACol < 1 || ARow < 1) return;
    const std::string key = CellRef(ACol, ARow);
    const std::string trimmed = Trim(Text);
    if (!trimmed.empty()) {
        Comments[key] = trimmed;
        TExcelRow& row = Rows[ARow];
        auto it = row.Cells.find(ACol);
        // The comment needs a cell to live in, so an absent one is created as a string cell with
        // empty text.
        if (it == row.Cells.end()) it = row.Cells.emplace(ACol, TExcelCell::Str(std::string())).first;
        it->second.SetComment(trimmed);
        return;
    }
    // Empty text removes the comment from both places. The row and the cell remain, even if the
    // cell was created just to carry the comment.
    Comments.erase(key);
    auto rowIt = Rows.find(ARow);
    if (rowIt == Rows.end()) return;
    auto cellIt = rowIt->second.Cells.find(ACol);
    if (cellIt != rowIt->second.Cells.end()) cellIt->second.ClearComment();
}

bool TExcelSheet::TryGetComment(int ACol, int ARow, std::string& Text) const {
    Text.clear();
    // Answers from the sheet's map alone and does not look at the cell's own comment.
    auto it = Comments.find(CellRef(ACol, ARow));
    if (it == Comments.end()) return false;
    Text = it->second;
    return true;
}

void TExcelSheet::MergeCells(int ACol1, int ARow1, int ACol2, int ARow2) {
    // The corners may come in any order: columns 3 and 1 with rows 5 and 2 give columns 1 to 3 and
    // rows 2 to 5. Ordering them first lets the same rectangle always produce the same text, on
    // which duplicate detection rests.
    const int c1 = std::min(ACol1, ACol2), c2 = std::max(ACol1, ACol2);
    const int r1 = std::min(ARow1, ARow2), r2 = std::max(ARow1, ARow2);
    // A range of one cell is no merge and is ignored.
    if (c1 < 1 || r1 < 1 || (c1 == c2 && r1 == r2)) return;
    std::string ref = CellRef(c1, r1) + ":" + CellRef(c2, r2);
    if (FMergeSet.size() != Merges.size()) FMergeSet = std::unordered_set<std::string>(Merges.begin(), Merges.end());
    // If the sizes differ even after the rebuild, the set can never mirror the list, so this call
    // searches the list directly.
    if (FMergeSet.size() != Merges.size()) {  // the list itself was given duplicates
        if (std::find(Merges.begin(), Merges.end(), ref) == Merges.end()) Merges.push_back(std::move(ref));
        return;
    }
    // The set receives a copy of ref before the list takes it by move. Only an identical range is
    // refused; overlapping ones are not checked.
    if (FMergeSet.insert(ref).second) Merges.push_back(std::move(ref));
}

// The sheet takes ownership, and a null pointer is ignored.
void TExcelSheet::AddDataValidation(std::unique_ptr<TExcelDataValidation> Validation) {
    if (Validation) FDataValidations.push_back(std::move(Validation));
}

// Works on a copy of each cell and stores it back, so the rules of SetCell apply. Positions
// without a cell get one: formatting 10 empty columns over 1000 rows creates 10000 cells, so large
// rectangles cost memory.
template <class F>
void TExcelSheet::ForEachInRange(int ACol1, int ARow1, int ACol2, int ARow2, F&& apply) {
    // Positions below 1 hold no cells, so the rectangle starts at 1.
    const int c1 = std::max(1, std::min(ACol1, ACol2)), c2 = std::max(ACol1, ACol2);
    const int r1 = std::max(1, std::min(ARow1, ARow2)), r2 = std::max(ARow1, ARow2);
    // The counters are wider than int so that a bound equal to the largest int still ends the loop
    // instead of overflowing.
    for (long long r = r1; r <= r2; ++r) {
        for (long long c = c1; c <= c2; ++c) {
            TExcelCell cell;
            // Replaces the never-set value left by the failed lookup with Null, as in other blank
            // cells.
            if (!TryGetCell(static_cast<int>(c), static_cast<int>(r), cell)) cell = TExcelCell::Blank();
            apply(cell);
            SetCell(static_cast<int>(c), static_cast<int>(r), std::move(cell));
        }
    }
}

void TExcelSheet::ApplyAlignment(int ACol1, int ARow1, int ACol2, int ARow2, TExcelHAlign AH, TExcelVAlign AV,
                                 bool Wrap) {
    ForEachInRange(ACol1, ARow1, ACol2, ARow2, [&](TExcelCell& c) { c.SetAlignment(AH, AV, Wrap); });
}

void TExcelSheet::ApplyFont(int ACol1, int ARow1, int ACol2, int ARow2, const std::string& AName, double ASize,
                            bool Bold) {
    ForEachInRange(ACol1, ARow1, ACol2, ARow2, [&](TExcelCell& c) { c.SetFont(AName, ASize, Bold); });
}

void TExcelSheet::ApplyFontSize(int ACol1, int ARow1, int ACol2, int ARow2, double ASize) {
    ForEachInRange(ACol1, ARow1, ACol2, ARow2, [&](TExcelCell& c) { c.SetFontSize(ASize); });
}

void TExcelSheet::ApplyFontBold(int ACol1, int ARow1, int ACol2, int ARow2, bool Bold) {
    ForEachInRange(ACol1, ARow1, ACol2, ARow2, [&](TExcelCell& c) { c.SetFontBold(Bold); });
}

void TExcelSheet::ApplyBorderGrid(int ACol1, int ARow1, int ACol2, int ARow2, TExcelBorderStyle Style) {
    ForEachInRange(ACol1, ARow1, ACol2, ARow2, [&](TExcelCell& c) { c.SetBorderGrid(Style); });
}

void TExcelSheet::ApplyFillColorRGB(int ACol1, int ARow1, int ACol2, int ARow2, std::uint32_t ARgb) {
    ForEachInRange(ACol1, ARow1, ACol2, ARow2, [&](TExcelCell& c) { c.SetFillColorRGB(ARgb); });
}

void TExcelSheet::ApplyFillColorBGR(int ACol1, int ARow1, int ACol2, int ARow2, std::uint32_t ABgrColor) {
    ApplyFillColorRGB(ACol1, ARow1, ACol2, ARow2, SwapRedBlue(ABgrColor));
}

void TExcelSheet::ApplyFontColorRGB(int ACol1, int ARow1, int ACol2, int ARow2, std::uint32_t ARgb) {
    ForEachInRange(ACol1, ARow1, ACol2, ARow2, [&](TExcelCell& c) { c.SetFontColorRGB(ARgb); });
}

void TExcelSheet::ApplyFontColorBGR(int ACol1, int ARow1, int ACol2, int ARow2, std::uint32_t ABgrColor) {
    ApplyFontColorRGB(ACol1, ARow1, ACol2, ARow2, SwapRedBlue(ABgrColor));
}

void TExcelSheet::ApplyWrapText(int ACol1, int ARow1, int ACol2, int ARow2) {
    // Here one coordinate below 1 cancels the whole call, whereas the other Apply methods cut the
    // rectangle off at 1.
    if (ACol1 < 1 || ARow1 < 1 || ACol2 < 1 || ARow2 < 1) return;
    ForEachInRange(ACol1, ARow1, ACol2, ARow2, [](TExcelCell& c) { c.SetWrapTextOnly(); });
}

void TExcelSheet::AutoFitColumns(int ACol1, int ACol2, double AMinWidth, double AMaxWidth, double APaddingFactor) {
    const int c1 = std::min(ACol1, ACol2), c2 = std::max(ACol1, ACol2);
    if (c1 < 1) return;
    std::map<int, std::size_t> longest;
    // Every column of the range gets an entry, so those without text are set to the minimum width
    // too.
    for (int c = c1; c <= c2; ++c) longest[c] = 0;
    for (const auto& [r, row] : Rows) {
        // Cells are ordered by column, so the scan starts at c1 and stops past c2 without visiting
        // the rest of the row.
        for (auto it = row.Cells.lower_bound(c1); it != row.Cells.end() && it->first <= c2; ++it) {
            if (it->second.CellType == TExcelCellType::ctBlank) continue;
            for (const std::string& line : SplitLines(MeasuringText(it->second, true)))
                longest[it->first] = std::max(longest[it->first], Utf16Length(line));
        }
    }
    for (const auto& [c, len] : longest) {
        // A longest line of 20 units with a factor of 1.2 gives 24. The maximum is applied last
        // and wins if the two limits conflict. A result of 0 makes SetColumnWidth remove the
        // width.
        double w = static_cast<double>(len) * APaddingFactor;
        if (AMinWidth > w) w = AMinWidth;
        if (w > AMaxWidth) w = AMaxWidth;
        SetColumnWidth(c, w);
    }
}

void TExcelSheet::AutoFitRows(int ARow1, int ARow2, double ABaseLineHeightPts, double AMinHeightPts,
                              double AMaxHeightPts) {
    const int r1 = std::min(ARow1, ARow2), r2 = std::max(ARow1, ARow2);
    if (r1 < 1) return;
    std::vector<std::pair<int, double>> heights;
    // Only rows that exist in the map are fitted; gaps in the range get no height.
    for (auto rowIt = Rows.lower_bound(r1); rowIt != Rows.end() && rowIt->first <= r2; ++rowIt) {
        std::size_t lines = 1;
        for (const auto& [c, cell] : rowIt->second.Cells) {
            const std::string text = MeasuringText(cell, false);
            if (text.empty()) continue;
            double width = 0;
            // A column without a stored width is taken as 8.43, which gives 8 characters per line
            // after rounding down.
            if (!TryGetColumnWidth(c, width) || !(width > 0)) width = 8.43;
            // A width of 0.5 rounds down to 0, so the lower limit of 1 prevents a division by zero
            // below.
            const std::size_t perLine = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(width)));
            std::size_t count = 0;
            for (const std::string& line : SplitLines(text)) {
                const std::size_t len = Utf16Length(line);
                // Rounds up: 20 characters at 8 per line need (20 + 7) / 8 = 3 lines. An empty
                // line still takes one. The cell's WrapText setting is not consulted, so long text
                // counts as wrapped in any case.
                count += len == 0 ? 1 : (len + perLine - 1) / perLine;
            }
            lines = std::max(lines, std::max<std::size_t>(count, 1));
        }
        // The tallest cell decides: 3 lines at 15 points give 45 before the limits, of which the
        // maximum again has the last word.
        double h = static_cast<double>(lines) * ABaseLineHeightPts;
        if (AMinHeightPts > h) h = AMinHeightPts;
        if (h > AMaxHeightPts) h = AMaxHeightPts;
        heights.emplace_back(rowIt->first, h);
    }
    for (const auto& [r, h] : heights) SetRowHeight(r, h);
}

// ---- TExcelDocument ----

TExcelSheet* TExcelDocument::AddSheet(const std::string& AName) {
    // The document owns the sheet. Each one is allocated separately, so the returned pointer stays
    // valid when the vector grows. The name is not checked for duplicates, and SheetByName finds
    // the first.
    Sheets.push_back(std::make_unique<TExcelSheet>(AName));
    return Sheets.back().get();
}

TExcelSheet* TExcelDocument::SheetByIndex(int AIndex) const {
    if (AIndex < 0 || AIndex >= SheetCount())
        throw std::out_of_range("Índice de planilha fora do intervalo: " + std::to_string(AIndex));
    return Sheets[static_cast<std::size_t>(AIndex)].get();
}

TExcelSheet* TExcelDocument::SheetByName(const std::string& AName) const {
    for (const auto& s : Sheets)
        if (SheetNameMatches(s->Name, AName)) return s.get();
    return nullptr;
}

bool TExcelDocument::SheetNameMatches(const std::string& ASheetName, const std::string& AName) {
    // Only the name searched for is trimmed; the sheet's own name is compared as stored.
    return SameAsciiText(ASheetName, TrimView(AName));
}

}  // namespace talvane
