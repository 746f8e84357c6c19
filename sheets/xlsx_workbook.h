// The in-memory workbook: sparse rows and cells, explicit cell formats, comments, merged ranges,
// data validations, column widths and row heights. Read by TXlsxIO::LoadFromFile, written by
// TXlsxIO::SaveToFile (sheets/xlsx_io.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "platform/datetime.h"

namespace talvane {

class EXlsxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TExcelCellType { ctBlank, ctNumber, ctString, ctBoolean, ctDateTime, ctFormula, ctError };
enum class TExcelHAlign { haGeneral, haLeft, haCenter, haRight };
enum class TExcelVAlign { vaTop, vaCenter, vaBottom };
enum class TExcelBorderStyle { bsNone, bsThin };

// The tagged value of a cell. std::monostate is the never-set state, TExcelNull the Null value.
// A date-time counts days from 1899-12-30 with the time of day as the fraction; it is a kind of its
// own so that cells and formula results keep telling dates from numbers. The integer and currency
// kinds exist for formula results set by callers (currency: fixed point, four decimals).
struct TExcelNull {
    bool operator==(const TExcelNull&) const = default;
};
struct TExcelDate {
    double Days = 0;
    bool operator==(const TExcelDate&) const = default;
};
struct TExcelCurrency {
    std::int64_t Scaled = 0;  // value × 10000
    double AsDouble() const { return static_cast<double>(Scaled) / 10000.0; }
    bool operator==(const TExcelCurrency&) const = default;
};
using TExcelValue =
    std::variant<std::monostate, TExcelNull, double, std::string, bool, TExcelDate, std::int64_t, TExcelCurrency>;

bool IsNullOrUnassigned(const TExcelValue& v);
// The text of a value as a conversion of the process reads it: numbers in the general format with
// the process's decimal separator, Booleans "True"/"False", date-times in the process's format.
std::string ExcelValueToText(const TExcelValue& v);

struct TExcelCellFormat {
    bool HasAlignment = false;
    TExcelHAlign HAlign = TExcelHAlign::haGeneral;
    TExcelVAlign VAlign = TExcelVAlign::vaTop;
    bool WrapText = false;
    bool HasFont = false;
    std::string FontName;
    double FontSize = 0;
    bool Bold = false;
    bool HasBorder = false;
    TExcelBorderStyle BorderStyle = TExcelBorderStyle::bsNone;
    bool HasFill = false;
    std::uint32_t FillColor = 0;
    bool HasFontColor = false;
    std::uint32_t FontColor = 0;

    static TExcelCellFormat Default() { return {}; }
    bool operator==(const TExcelCellFormat&) const = default;
};

// 0x00BBGGRR to 0x00RRGGBB.
std::uint32_t SwapRedBlue(std::uint32_t ABgrColor);

// A cell. The formula, its cached result, the explicit format and the comment are rare in what is
// read, so they live apart, allocated only for the cells that have them: a plain value costs a few
// dozen bytes, which keeps large sheets within a small multiple of their file's size.
struct TExcelCell {
    TExcelCellType CellType = TExcelCellType::ctBlank;
    bool HasStyle = false;
    bool HasFormat = false;
    bool HasComment = false;
    int StyleIndex = 0;
    TExcelValue Value;

    TExcelCell() = default;
    TExcelCell(const TExcelCell& other);
    TExcelCell& operator=(const TExcelCell& other);
    TExcelCell(TExcelCell&&) noexcept = default;
    TExcelCell& operator=(TExcelCell&&) noexcept = default;
    ~TExcelCell();

    // Without a formula: an empty text and the Null result.
    const std::string& Formula() const;
    const TExcelValue& FormulaResult() const;
    // Default() while the cell has none.
    const TExcelCellFormat& Format() const;
    const std::string& Comment() const;

    static TExcelCell Blank();
    static TExcelCell Num(double N);
    static TExcelCell Str(std::string S);
    static TExcelCell Bool(bool B);
    static TExcelCell DateTime(TDateTime D);
    static TExcelCell FormulaCell(const std::string& AFormula, TExcelValue AResult);
    static TExcelCell Err(std::string AErrorText);

    void ClearComment();
    void SetComment(const std::string& AText);
    void ClearStyle();
    void SetStyle(int AStyleIndex);
    void ClearFormat();
    void SetAlignment(TExcelHAlign AH, TExcelVAlign AV, bool AWrap);
    void SetFont(const std::string& AName, double ASize, bool ABold);
    void SetFontSize(double ASize);
    void SetFontBold(bool ABold);
    void SetBorderGrid(TExcelBorderStyle Style);
    void SetFillColorRGB(std::uint32_t ARgb);
    void SetFillColorBGR(std::uint32_t ABgrColor);
    void SetFontColorRGB(std::uint32_t ARgb);
    void SetFontColorBGR(std::uint32_t ABgrColor);
    // Clears the style and makes sure the cell has a format, without touching HasAlignment.
    void SetWrapTextOnly();

    // Conversions of Value through its text; they never fail. A formula cell converts to an empty
    // text, 0 or false: its result lives in FormulaResult.
    std::string AsString() const;
    double AsDouble() const;
    int AsInteger() const;
    bool AsBoolean() const;
    TDateTime AsDateTime() const;

    // Bytes the cell holds beyond its own size (texts, the rare parts), for the reader's budget.
    std::size_t ExtraBytes() const;

private:
    friend class TExcelSheet;
    struct TExtra {
        std::string Formula;
        TExcelValue FormulaResult = TExcelNull{};
        TExcelCellFormat Format;
        std::string Comment;
    };
    TExtra& Extra();
    TExcelCellFormat& EditFormat() { return Extra().Format; }
    void EnsureFormat(bool clearStyle);
    std::unique_ptr<TExtra> FExtra;
};

class TExcelDataValidation {
public:
    std::map<std::string, std::string>& Attributes() { return FAttributes; }
    const std::map<std::string, std::string>& Attributes() const { return FAttributes; }
    std::string Formula1;
    std::string Formula2;

private:
    std::map<std::string, std::string> FAttributes;
};

class TExcelRow {
public:
    std::map<int, TExcelCell> Cells;

    void SetCell(int ACol, const TExcelCell& ACell) { Cells[ACol] = ACell; }
    void SetCell(int ACol, TExcelCell&& ACell) { Cells[ACol] = std::move(ACell); }
    bool TryGetCell(int ACol, TExcelCell& ACell) const;
};

class TExcelSheet {
public:
    explicit TExcelSheet(std::string AName = {}) : Name(std::move(AName)) {}

    std::string Name;
    std::map<int, TExcelRow> Rows;
    std::map<std::string, std::string> Comments;
    std::vector<std::string> Merges;

    void SetCell(int ACol, int ARow, TExcelCell ACell);
    bool TryGetCell(int ACol, int ARow, TExcelCell& ACell) const;
    TExcelCell GetCell(int ACol, int ARow) const;

    void SetColumnWidth(int ACol, double AWidth);
    bool TryGetColumnWidth(int ACol, double& AWidth) const;
    bool HasColumnWidths() const { return !FColumnWidths.empty(); }
    std::vector<int> GetColumnWidthKeys() const;
    const std::map<int, double>& ColumnWidths() const { return FColumnWidths; }

    void SetRowHeight(int ARow, double AHeightPts);
    bool TryGetRowHeight(int ARow, double& AHeightPts) const;
    bool HasRowHeights() const { return !FRowHeights.empty(); }
    const std::map<int, double>& RowHeights() const { return FRowHeights; }

    void SetComment(int ACol, int ARow, const std::string& Text);
    bool TryGetComment(int ACol, int ARow, std::string& Text) const;
    bool HasComments() const { return !Comments.empty(); }

    void MergeCells(int ACol1, int ARow1, int ACol2, int ARow2);
    void ClearMerges() {
        Merges.clear();
        FMergeSet.clear();
    }
    bool HasMerges() const { return !Merges.empty(); }

    void AddDataValidation(std::unique_ptr<TExcelDataValidation> Validation);
    bool HasDataValidations() const { return !FDataValidations.empty(); }
    const std::vector<std::unique_ptr<TExcelDataValidation>>& DataValidations() const { return FDataValidations; }

    void ApplyAlignment(int ACol1, int ARow1, int ACol2, int ARow2, TExcelHAlign AH, TExcelVAlign AV, bool Wrap);
    void ApplyFont(int ACol1, int ARow1, int ACol2, int ARow2, const std::string& AName, double ASize, bool Bold);
    void ApplyFontSize(int ACol1, int ARow1, int ACol2, int ARow2, double ASize);
    void ApplyFontBold(int ACol1, int ARow1, int ACol2, int ARow2, bool Bold);
    void ApplyBorderGrid(int ACol1, int ARow1, int ACol2, int ARow2, TExcelBorderStyle Style);
    void ApplyFillColorRGB(int ACol1, int ARow1, int ACol2, int ARow2, std::uint32_t ARgb);
    void ApplyFillColorBGR(int ACol1, int ARow1, int ACol2, int ARow2, std::uint32_t ABgrColor);
    void ApplyFontColorRGB(int ACol1, int ARow1, int ACol2, int ARow2, std::uint32_t ARgb);
    void ApplyFontColorBGR(int ACol1, int ARow1, int ACol2, int ARow2, std::uint32_t ABgrColor);
    void ApplyWrapText(int ACol1, int ARow1, int ACol2, int ARow2);

    void AutoFitColumns(int ACol1, int ACol2, double AMinWidth, double AMaxWidth, double APaddingFactor);
    void AutoFitRows(int ARow1, int ARow2, double ABaseLineHeightPts, double AMinHeightPts, double AMaxHeightPts);

private:
    template <class F>
    void ForEachInRange(int ACol1, int ARow1, int ACol2, int ARow2, F&& apply);

    std::map<int, double> FColumnWidths;
    std::map<int, double> FRowHeights;
    std::vector<std::unique_ptr<TExcelDataValidation>> FDataValidations;
    // The texts of Merges, so that adding a range is not a search of the list. Rebuilt when the
    // public list was changed behind the sheet's back.
    std::unordered_set<std::string> FMergeSet;
};

class TExcelDocument {
public:
    std::vector<std::unique_ptr<TExcelSheet>> Sheets;
    std::string StylesXml;

    TExcelSheet* AddSheet(const std::string& AName);
    int SheetCount() const { return static_cast<int>(Sheets.size()); }
    // std::out_of_range outside 0 .. SheetCount() - 1.
    TExcelSheet* SheetByIndex(int AIndex) const;
    // First sheet whose name equals the trimmed argument, A-Z letter case ignored; nullptr when none.
    TExcelSheet* SheetByName(const std::string& AName) const;
    // The comparison of SheetByName.
    static bool SheetNameMatches(const std::string& ASheetName, const std::string& AName);
};

}  // namespace talvane
