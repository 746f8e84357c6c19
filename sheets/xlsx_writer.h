// The parts of a written package, exposed for tests. Each routine returns the text of one part.
#pragma once

#include <string>
#include <vector>

#include "platform/zip_archive.h"
#include "sheets/xlsx_shared_strings.h"
#include "sheets/xlsx_styles.h"
#include "sheets/xlsx_workbook.h"

namespace talvane::xlsx_detail {

std::string BuildContentTypesXml(int sheetCount, bool hasSharedStrings, bool hasStyles,
                                 const std::vector<bool>& commentFlags);
std::string BuildRootRelsXml();
std::string BuildWorkbookXml(const TExcelDocument& doc);
std::string BuildWorkbookRelsXml(int sheetCount, bool hasSharedStrings, bool hasStyles);
// `builder` is nullptr when the document carries its own styles part.
std::string BuildWorksheetXml(const TExcelSheet& sheet, TSharedStrings& strings, bool hasComments,
                              TStyleBuilder* builder);
std::string BuildCommentsXml(const TExcelSheet& sheet);
std::string BuildVmlDrawing(const TExcelSheet& sheet);
std::string BuildSheetRelsXml(int sheetPosition);
void AddTextEntry(ZipArchive& archive, const std::string& entryName, const std::string& text);
int CellStyleIndex(const TExcelCell& cell, TStyleBuilder* builder);

}  // namespace talvane::xlsx_detail
