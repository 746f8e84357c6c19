// The steps of reading a package, exposed for tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/zip_archive.h"

namespace talvane {

struct TSheetInfo {
    std::string Name;
    std::string RelId;
};

struct TExcelCell;

namespace xlsx_detail {

// What an xlsx from outside may make the reader hold.
ZipLimits ReaderZipLimits();

// What one load may store: the cells of every sheet read, and the bytes their texts and rare parts
// take beyond the cells themselves (a shared text is copied into every cell that names it).
struct TXlsxReadBudget {
    static constexpr std::size_t kMaxCells = 2'000'000;
    static constexpr std::size_t kMaxTextBytes = 256u * 1024 * 1024;
    std::size_t cells = 0;
    std::size_t textBytes = 0;
    // Raises EXlsxError, naming the sheet and the limit, past either.
    void Take(const std::string& sheetName, const TExcelCell& cell);
};

std::string ReadTextEntry(const ZipArchive& archive, std::string_view entryName);
bool HasEntry(const ZipArchive& archive, std::string_view entryName) noexcept;
std::string RelationshipTargetById(std::string_view relsXml, std::string_view id);
std::string RelationshipTargetByType(std::string_view relsXml, std::string_view typeSuffix);
bool IsBuiltInDateFormat(int id);
// Quoted and escaped literals and bracketed sections (colours, conditions, locales) do not make a
// code a date; the elapsed-time sections [h], [m] and [s] do.
bool IsDateFormatCode(std::string_view code);
std::vector<bool> BuildDateStyleFlags(std::string_view stylesXml);
std::vector<TSheetInfo> ReadSheetList(std::string_view workbookXml);

}  // namespace xlsx_detail

}  // namespace talvane
