// Reading and writing xlsx files (SpreadsheetML packages) into and from the in-memory workbook.
#pragma once

#include <memory>
#include <string>

#include "sheets/xlsx_workbook.h"

namespace talvane {

class TXlsxIO {
public:
    // Sheets with their cells (values, formulas with cached results, style indexes), column widths,
    // row heights, merged ranges and data validations; the styles part is kept as raw text.
    // Everything is read in memory, with caps on the package's entries. Raises EXlsxError.
    static std::unique_ptr<TExcelDocument> LoadFromFile(const std::string& FileName);

    // Writes to a temporary file beside the target and renames it over the target, so a failed
    // save leaves an existing file as it was. Raises EXlsxError.
    static void SaveToFile(const TExcelDocument* Doc, const std::string& FileName);
};

// Serials of spreadsheet files count 1900-01-01 as 1 and a fictitious 1900-02-29 as 60, which
// reads as 1900-02-28.
double ExcelSerialToDateTime(double S);
double DateTimeToExcelSerial(double D);

}  // namespace talvane
