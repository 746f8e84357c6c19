#include "sheets/xlsx_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "sheets/cell_reference.h"
#include "sheets/xlsx_io.h"
#include "sheets/xlsx_numbers.h"
#include "sheets/xlsx_package.h"
#include "sheets/xlsx_xml.h"

namespace talvane {

namespace xlsx_detail {

namespace {

std::string Num(double v) { return FormatGeneral15(v); }

bool HasTimeOfDay(double days) { return days - std::floor(days) != 0.0; }

double DateDays(const TExcelValue& v) {
    if (const TExcelDate* d = std::get_if<TExcelDate>(&v)) return d->Days;
    if (const double* n = std::get_if<double>(&v)) return *n;
    return 0;
}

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

// A formula's cached result, by the kind of the value.
void WriteFormulaResult(XmlOut& out, xmlNode* c, const TExcelValue& result, TSharedStrings& strings) {
    struct Visitor {
        XmlOut& out;
        xmlNode* c;
        TSharedStrings& strings;
        void operator()(std::monostate) const {}
        void operator()(TExcelNull) const {}
        void operator()(double d) const { out.AddText(c, "v", Num(d)); }
        void operator()(std::int64_t i) const { out.AddText(c, "v", std::to_string(i)); }
        void operator()(TExcelCurrency m) const { out.AddText(c, "v", Num(m.AsDouble())); }
        void operator()(TExcelDate d) const { out.AddText(c, "v", Num(d.Days)); }
        void operator()(bool b) const {
            out.Attr(c, "t", "b");
            out.AddText(c, "v", b ? "1" : "0");
        }
        void operator()(const std::string& s) const {
            out.Attr(c, "t", "s");
            out.AddText(c, "v", std::to_string(strings.IndexOfOrAdd(s)));
        }
    };
    std::visit(Visitor{out, c, strings}, result);
}

void WriteCell(XmlOut& out, xmlNode* rowNode, int col, int row, const TExcelCell& cell, TSharedStrings& strings,
               TStyleBuilder* builder) {
    xmlNode* c = out.Add(rowNode, "c");
    out.Attr(c, "r", CellRef(col, row));
    const int style = CellStyleIndex(cell, builder);
    if (style != 0) out.Attr(c, "s", std::to_string(style));
    switch (cell.CellType) {
    case TExcelCellType::ctBlank:
        break;
    case TExcelCellType::ctNumber: {
        const double* d = std::get_if<double>(&cell.Value);
        out.AddText(c, "v", Num(d != nullptr ? *d : DateDays(cell.Value)));
        break;
    }
    case TExcelCellType::ctString:
        out.Attr(c, "t", "s");
        out.AddText(c, "v", std::to_string(strings.IndexOfOrAdd(ExcelValueToText(cell.Value))));
        break;
    case TExcelCellType::ctBoolean: {
        const bool* b = std::get_if<bool>(&cell.Value);
        out.Attr(c, "t", "b");
        out.AddText(c, "v", (b != nullptr && *b) ? "1" : "0");
        break;
    }
    case TExcelCellType::ctDateTime:
        out.AddText(c, "v", Num(DateTimeToExcelSerial(DateDays(cell.Value))));
        break;
    case TExcelCellType::ctFormula:
        out.AddText(c, "f", cell.Formula);
        WriteFormulaResult(out, c, cell.FormulaResult, strings);
        break;
    case TExcelCellType::ctError:
        out.Attr(c, "t", "e");
        out.AddText(c, "v", ExcelValueToText(cell.Value));
        break;
    }
}

std::string TempPathBeside(const std::filesystem::path& target) {
    std::random_device rd;
    const std::string name = fmt::format(".{}.{:08x}.tmp", target.filename().string(), rd());
    return (target.parent_path() / name).string();
}

}  // namespace

int CellStyleIndex(const TExcelCell& cell, TStyleBuilder* builder) {
    if (cell.HasStyle) return cell.StyleIndex;
    const bool isDate = cell.CellType == TExcelCellType::ctDateTime;
    const bool withTime = isDate && HasTimeOfDay(DateDays(cell.Value));
    if (builder == nullptr) return isDate ? (withTime ? 2 : 1) : 0;
    const int numFmt = isDate ? (withTime ? TStyleBuilder::kNumFmtDateTime : TStyleBuilder::kNumFmtDate) : 0;
    return builder->StyleIndexForCell(cell, numFmt);
}

std::string BuildContentTypesXml(int sheetCount, bool hasSharedStrings, bool hasStyles,
                                 const std::vector<bool>& commentFlags) {
    XmlOut out("Types", kNsContentTypes);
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

std::string BuildWorkbookRelsXml(int sheetCount, bool hasSharedStrings, bool hasStyles) {
    XmlOut out("Relationships", kNsPackageRels);
    for (int i = 1; i <= sheetCount; ++i)
        AddRelationship(out, "rId" + std::to_string(i), kRelWorksheet, fmt::format("worksheets/sheet{}.xml", i));
    int next = sheetCount + 1;
    if (hasSharedStrings) AddRelationship(out, "rId" + std::to_string(next++), kRelSharedStrings, "sharedStrings.xml");
    if (hasStyles) AddRelationship(out, "rId" + std::to_string(next), kRelStyles, "styles.xml");
    return out.ToText();
}

std::string BuildWorksheetXml(const TExcelSheet& sheet, TSharedStrings& strings, bool hasComments,
                              TStyleBuilder* builder) {
    XmlOut out("worksheet", kNsMain);
    xmlNs* r = hasComments ? out.DeclarePrefix(out.Root(), "r", kNsOfficeRels) : nullptr;

    if (sheet.HasColumnWidths()) {
        xmlNode* cols = out.Add(out.Root(), "cols");
        for (const auto& [col, width] : sheet.ColumnWidths()) {
            xmlNode* c = out.Add(cols, "col");
            out.Attr(c, "min", std::to_string(col));
            out.Attr(c, "max", std::to_string(col));
            out.Attr(c, "width", Num(width));
            out.Attr(c, "customWidth", "1");
        }
    }

    xmlNode* sheetData = out.Add(out.Root(), "sheetData");
    for (const auto& [rowNumber, row] : sheet.Rows) {
        if (rowNumber < 1) continue;  // no reference can name it
        xmlNode* rowNode = out.Add(sheetData, "row");
        out.Attr(rowNode, "r", std::to_string(rowNumber));
        double height = 0;
        if (sheet.TryGetRowHeight(rowNumber, height)) {
            out.Attr(rowNode, "ht", Num(height));
            out.Attr(rowNode, "customHeight", "1");
        }
        for (const auto& [col, cell] : row.Cells) {
            if (col < 1) continue;
            if (cell.CellType == TExcelCellType::ctBlank && !cell.HasFormat && !cell.HasStyle && !cell.HasComment)
                continue;
            WriteCell(out, rowNode, col, rowNumber, cell, strings, builder);
        }
    }

    if (sheet.HasMerges()) {
        std::vector<std::string> merges = sheet.Merges;
        std::sort(merges.begin(), merges.end());
        xmlNode* mergeCells = out.Add(out.Root(), "mergeCells");
        out.Attr(mergeCells, "count", std::to_string(merges.size()));
        for (const std::string& m : merges) out.Attr(out.Add(mergeCells, "mergeCell"), "ref", m);
    }

    if (sheet.HasDataValidations()) {
        xmlNode* dvs = out.Add(out.Root(), "dataValidations");
        out.Attr(dvs, "count", std::to_string(sheet.DataValidations().size()));
        for (const auto& v : sheet.DataValidations()) {
            xmlNode* dv = out.Add(dvs, "dataValidation");
            for (const auto& [name, value] : v->Attributes()) out.Attr(dv, name.c_str(), value);
            auto blank = [](const std::string& s) {
                return std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) <= ' '; });
            };
            if (!blank(v->Formula1)) out.AddText(dv, "formula1", v->Formula1);
            if (!blank(v->Formula2)) out.AddText(dv, "formula2", v->Formula2);
        }
    }

    if (hasComments) out.Attr(out.Add(out.Root(), "legacyDrawing"), r, "id", "rId1");
    return out.ToText();
}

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
        if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) out.PreserveSpace(t);
    }
    return out.ToText();
}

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
    int k = 0;
    for (const std::string& key : SortedCommentKeys(sheet)) {
        int col = 0, row = 0;
        ParseCellRef(key, col, row);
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
        line(3, fmt::format("<x:Anchor>{}, 15, {}, {}, {}, 52, {}, 10</x:Anchor>", col, top, topOffset, col + 1,
                            top + 2));
        line(3, "<x:AutoFill>False</x:AutoFill>");
        line(3, fmt::format("<x:Row>{}</x:Row>", row - 1));
        line(3, fmt::format("<x:Column>{}</x:Column>", col - 1));
        line(2, "</x:ClientData>");
        line(1, "</v:shape>");
        ++k;
    }
    line(0, "</xml>");
    return s;
}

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

void TXlsxIO::SaveToFile(const TExcelDocument* Doc, const std::string& FileName) {
    if (Doc == nullptr) throw EXlsxError("Documento nulo.");
    if (Doc->SheetCount() == 0) throw EXlsxError("Documento sem planilhas.");

    TSharedStrings strings;
    const bool ownStyles = std::all_of(Doc->StylesXml.begin(), Doc->StylesXml.end(),
                                       [](char ch) { return static_cast<unsigned char>(ch) <= ' '; });
    std::unique_ptr<TStyleBuilder> builder = ownStyles ? std::make_unique<TStyleBuilder>() : nullptr;

    const int n = Doc->SheetCount();
    std::vector<bool> commentFlags;
    for (const auto& sheet : Doc->Sheets) commentFlags.push_back(sheet->HasComments());

    std::vector<std::string> worksheets;
    for (int i = 0; i < n; ++i)
        worksheets.push_back(BuildWorksheetXml(*Doc->Sheets[static_cast<std::size_t>(i)], strings,
                                               commentFlags[static_cast<std::size_t>(i)], builder.get()));
    const bool hasStrings = strings.Count() > 0;
    const std::string sharedXml = hasStrings ? strings.ToXml() : std::string();
    const std::string stylesXml = builder ? builder->BuildStylesXml() : Doc->StylesXml;
    const bool hasStyles = !std::all_of(stylesXml.begin(), stylesXml.end(),
                                        [](char ch) { return static_cast<unsigned char>(ch) <= ' '; });

    const std::filesystem::path target(FileName);
    const std::string temp = TempPathBeside(target);
    try {
        ZipArchive archive = ZipArchive::Create(temp);
        AddTextEntry(archive, "[Content_Types].xml", BuildContentTypesXml(n, hasStrings, hasStyles, commentFlags));
        AddTextEntry(archive, "_rels/.rels", BuildRootRelsXml());
        AddTextEntry(archive, "xl/workbook.xml", BuildWorkbookXml(*Doc));
        AddTextEntry(archive, "xl/_rels/workbook.xml.rels", BuildWorkbookRelsXml(n, hasStrings, hasStyles));
        for (int i = 1; i <= n; ++i) {
            if (!commentFlags[static_cast<std::size_t>(i - 1)]) continue;
            const TExcelSheet& sheet = *Doc->Sheets[static_cast<std::size_t>(i - 1)];
            AddTextEntry(archive, fmt::format("xl/comments{}.xml", i), BuildCommentsXml(sheet));
            AddTextEntry(archive, fmt::format("xl/drawings/vmlDrawing{}.vml", i), BuildVmlDrawing(sheet));
            AddTextEntry(archive, fmt::format("xl/worksheets/_rels/sheet{}.xml.rels", i), BuildSheetRelsXml(i));
        }
        for (int i = 1; i <= n; ++i)
            AddTextEntry(archive, fmt::format("xl/worksheets/sheet{}.xml", i),
                         worksheets[static_cast<std::size_t>(i - 1)]);
        if (hasStrings) AddTextEntry(archive, "xl/sharedStrings.xml", sharedXml);
        if (hasStyles) AddTextEntry(archive, "xl/styles.xml", stylesXml);
        archive.Close();
    } catch (const ZipError& e) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw EXlsxError(std::string("Falha ao gravar o arquivo xlsx ") + FileName + ": " + e.what());
    }
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw EXlsxError("Falha ao gravar o arquivo xlsx " + FileName + ": " + ec.message());
    }
}

}  // namespace talvane
