// Names of the package: namespaces, relationship types and content types of SpreadsheetML packages.
#pragma once

namespace talvane::xlsx_detail {

// XML namespaces are identifiers compared character by character and not addresses to fetch, so
// any change in their spelling makes a different namespace.
inline constexpr const char* kNsMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* kNsOfficeRels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* kNsPackageRels = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr const char* kNsContentTypes = "http://schemas.openxmlformats.org/package/2006/content-types";
// VML and its two Office companions belong to the legacy drawings that hold the boxes of cell
// comments.
inline constexpr const char* kNsVml = "urn:schemas-microsoft-com:vml";
inline constexpr const char* kNsOffice = "urn:schemas-microsoft-com:office:office";
inline constexpr const char* kNsExcel = "urn:schemas-microsoft-com:office:excel";

// Relationship types say what a target part is. This one leads from the package root to the
// workbook. The reader matches only the endings "/styles" and "/sharedStrings", not these full
// texts.
inline constexpr const char* kRelOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr const char* kRelWorksheet =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr const char* kRelSharedStrings =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
inline constexpr const char* kRelStyles = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr const char* kRelComments =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments";
// Goes from a worksheet to the drawing with its comment boxes.
inline constexpr const char* kRelVmlDrawing =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing";

}  // namespace talvane::xlsx_detail
