// Reading and writing xlsx files (SpreadsheetML packages) into and from the in-memory workbook.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "sheets/xlsx_workbook.h"

namespace talvane {

class TXlsxIO {
public:
    // Sheets with their cells (values, formulas with cached results, style indexes), column widths,
    // row heights, merged ranges and data validations; the styles part is kept as raw text.
    // Worksheets and shared strings are read as streams, so memory holds what the cells keep plus
    // one row; the package's entries are capped, and so are the cells of a load (2,000,000) and the
    // bytes of their texts (256 MiB), past which the load is refused in plain words. Raises EXlsxError.
    static std::unique_ptr<TExcelDocument> LoadFromFile(const std::string& FileName);

    // Only the sheets Wanted accepts are read and added, in workbook order: AIndex counts the sheets
    // whose part the package holds, from 0, and AName is the sheet's name as the workbook gives it.
    using TSheetFilter = std::function<bool(int AIndex, const std::string& AName)>;
    static std::unique_ptr<TExcelDocument> LoadFromFile(const std::string& FileName, const TSheetFilter& Wanted);

    // Writes to a temporary file beside the target and renames it over the target, so a failed
    // save leaves an existing file as it was. What no reader could open back is refused with
    // EXlsxError (NaN or infinite numbers, sheet names the format does not accept, cells beyond the
    // format's last row or column); bytes that are not UTF-8 are read as Windows-1252 and characters
    // XML cannot carry are escaped in cell texts and comments, replaced by U+FFFD elsewhere.
    static void SaveToFile(const TExcelDocument* Doc, const std::string& FileName);
};

struct TXlsxPackageOut;

// A workbook written row by row, for sheets too big to hold in memory: each row goes to the file as
// it is given (rows of a sheet in ascending order), so memory holds the shared texts and styles
// only. Cells as in TExcelSheet (values, formats, styles; no comments). Close writes the package
// beside the target and renames it over the target; a writer destroyed before Close leaves the
// target as it was. Raises EXlsxError, as SaveToFile does, for what the format cannot hold.
class TXlsxStreamWriter {
public:
    explicit TXlsxStreamWriter(const std::string& FileName);
    ~TXlsxStreamWriter();
    TXlsxStreamWriter(const TXlsxStreamWriter&) = delete;
    TXlsxStreamWriter& operator=(const TXlsxStreamWriter&) = delete;

    void AddSheet(const std::string& Name, const std::map<int, double>& ColumnWidths = {});
    void AppendRow(int ARow, const TExcelRow& Row, double AHeightPts = 0);
    void Close();

private:
    std::unique_ptr<TXlsxPackageOut> package_;
};

// Serials of spreadsheet files count 1900-01-01 as 1 and a fictitious 1900-02-29 as 60, which
// reads as 1900-02-28.
double ExcelSerialToDateTime(double S);
double DateTimeToExcelSerial(double D);

}  // namespace talvane
