/*
 * Turns the explicit formats of cells into cellXfs indexes and writes the tables behind those
 * indexes as the styles part. StyleIndexForCell resolves font, fill and border to ids, joins them
 * with number format and alignment in a TXfKey, and reuses the position of an equal key or appends
 * a new one. The vectors keep entries in id order for BuildStylesXml, and the maps lead from a key
 * to its id. Resolving a cell may add entries, so the XML has to be built after the last cell, or
 * an index could point past the written tables.
 */
#include "sheets/xlsx_styles.h"

#include <fmt/format.h>

#include <cmath>

#include "platform/text.h"
#include "sheets/xlsx_numbers.h"
#include "sheets/xlsx_package.h"
#include "sheets/xlsx_xml.h"

namespace talvane {

using namespace xlsx_detail;

namespace {

const char* BoolText(bool b) { return b ? "True" : "False"; }

std::string Hex6(std::uint32_t rgb) { return fmt::format("{:06X}", rgb & 0xFFFFFFu); }

const char* HAlignText(TExcelHAlign h) {
    switch (h) {
    case TExcelHAlign::haLeft: return "left";
    case TExcelHAlign::haCenter: return "center";
    case TExcelHAlign::haRight: return "right";
    default: return "";
    }
}

const char* VAlignText(TExcelVAlign v) {
    switch (v) {
    case TExcelVAlign::vaTop: return "top";
    case TExcelVAlign::vaCenter: return "center";
    default: return "bottom";
    }
}

}  // namespace

TFontKey TFontKey::From(const TExcelCellFormat& Fmt) {
    TFontKey k;
    k.Name = "Calibri";
    k.Size = 11;
    // Name and size count only under HasFont. A format that sets just a colour therefore yields
    // Calibri 11 in that colour.
    if (Fmt.HasFont && !TrimView(Fmt.FontName).empty()) k.Name = Fmt.FontName;
    if (Fmt.HasFont && Fmt.FontSize > 0) k.Size = Fmt.FontSize;
    k.Bold = Fmt.Bold;
    k.HasColor = Fmt.HasFontColor;
    k.Color = Fmt.FontColor & 0xFFFFFFu;
    if (TrimView(k.Name).empty()) k.Name = "Calibri";
    // Infinity passes the "> 0" test above, so it is caught here and replaced by 11.
    if (!(k.Size > 0) || !std::isfinite(k.Size)) k.Size = 11;
    return k;
}

// Only the name can contain "|". The three fields after it never do, so a name with a bar in it
// cannot make two different fonts share a key.
std::string TFontKey::ToKey() const {
    // Shortest round-trip text: equal sizes give equal texts and different sizes different ones.
    return fmt::format("{}|{}|{}|{}", Name, Size, BoolText(Bold), HasColor ? Hex6(Color) : "000000");
}

// Every field of the struct takes part. A field added to TXfKey must be added here too, or formats
// differing only in it would be merged into whichever came first.
std::string TXfKey::ToKey() const {
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", NumFmtId, FontId, FillId, BorderId, BoolText(HasAlignment),
                       static_cast<int>(H), static_cast<int>(V), BoolText(Wrap));
}

TStyleBuilder::TStyleBuilder() { AddDefaults(); }

void TStyleBuilder::AddDefaults() {
    TFontKey font;
    font.Name = "Calibri";
    font.Size = 11;
    FFontMap.emplace(font.ToKey(), 0);
    // Font 0 has to exist from the start: FontIdFor returns 0 for cells without font settings, and
    // the base xf refers to it.
    FFonts.push_back(font);

    // The order fixes the ids: no border is 0, which BorderIdFor returns for cells without one,
    // and thin is 1.
    for (TExcelBorderStyle b : {TExcelBorderStyle::bsNone, TExcelBorderStyle::bsThin}) {
        FBorderMap.emplace(static_cast<int>(b), static_cast<int>(FBorders.size()));
        FBorders.push_back(b);
    }

    // The order fixes the indexes: 0 plain, 1 date, 2 date and time, then 3 to 5 the same three
    // with wrapped text. StyleIndexForCell returns 0, 1 and 2 as constants, so new defaults may
    // only go after these.
    for (bool wrap : {false, true}) {
        for (int numFmt : {0, kNumFmtDate, kNumFmtDateTime}) {
            TXfKey xf;
            xf.NumFmtId = numFmt;
            xf.H = TExcelHAlign::haGeneral;
            xf.V = TExcelVAlign::vaBottom;
            xf.HasAlignment = wrap;
            xf.Wrap = wrap;
            AddXf(xf);
        }
    }
}

int TStyleBuilder::AddXf(const TXfKey& key) {
    // The size is read before the push, so it is the position the new entry will take; for a known
    // key it is ignored.
    auto [it, added] = FXfMap.try_emplace(key.ToKey(), static_cast<int>(FXfs.size()));
    if (added) FXfs.push_back(key);
    return it->second;
}

int TStyleBuilder::FontIdFor(const TExcelCellFormat& Fmt) {
    if (!Fmt.HasFont && !Fmt.HasFontColor) return 0;
    const TFontKey font = TFontKey::From(Fmt);
    auto [it, added] = FFontMap.try_emplace(font.ToKey(), static_cast<int>(FFonts.size()));
    if (added) FFonts.push_back(font);
    return it->second;
}

int TStyleBuilder::FillIdFor(const TExcelCellFormat& Fmt) {
    if (!Fmt.HasFill) return 0;
    const std::uint32_t rgb = Fmt.FillColor & 0xFFFFFFu;
    // FFills holds solid colours only. BuildStylesXml writes two fixed patterns ahead of them, so
    // the first colour gets id 2 and the second id 3.
    auto [it, added] = FFillMap.try_emplace(rgb, static_cast<int>(FFills.size()) + 2);
    if (added) FFills.push_back(rgb);
    return it->second;
}

int TStyleBuilder::BorderIdFor(const TExcelCellFormat& Fmt) {
    if (!Fmt.HasBorder) return 0;
    // at() throws std::out_of_range for a style that AddDefaults did not register, so a new border
    // style needs an entry there.
    return FBorderMap.at(static_cast<int>(Fmt.BorderStyle));
}

int TStyleBuilder::StyleIndexForCell(const TExcelCell& Cell, int NumFmtId) {
    // A style index already set on the cell wins over both its format and NumFmtId, and is
    // returned unchanged.
    if (Cell.HasStyle) return Cell.StyleIndex;
    if (Cell.HasFormat) {
        const TExcelCellFormat& f = Cell.Format();
        TXfKey xf;
        xf.NumFmtId = NumFmtId;
        xf.FontId = FontIdFor(f);
        xf.FillId = FillIdFor(f);
        xf.BorderId = BorderIdFor(f);
        // Wrapping counts as alignment because wrapText is written inside the alignment element,
        // which is left out when HasAlignment is false.
        xf.HasAlignment = f.HasAlignment || f.WrapText;
        xf.H = f.HAlign;
        xf.V = f.VAlign;
        xf.Wrap = f.WrapText;
        return AddXf(xf);
    }
    if (NumFmtId == kNumFmtDate) return 1;
    if (NumFmtId == kNumFmtDateTime) return 2;
    return 0;
}

std::string TStyleBuilder::BuildStylesXml() const {
    XmlOut out("styleSheet", kNsMain);
    xmlNode* root = out.Root();

    // The schema defines the children of styleSheet as a sequence, so the blocks from here to
    // tableStyles must stay in this order.
    xmlNode* numFmts = out.Add(root, "numFmts");
    out.Attr(numFmts, "count", "2");
    // These ids repeat kNumFmtDate and kNumFmtDateTime as text; change them together, or date
    // cells would refer to an undefined format.
    for (auto [id, code] : {std::pair{"164", "yyyy-mm-dd"}, std::pair{"165", "yyyy-mm-dd hh:mm:ss"}}) {
        xmlNode* n = out.Add(numFmts, "numFmt");
        out.Attr(n, "numFmtId", id);
        out.Attr(n, "formatCode", code);
    }

    xmlNode* fonts = out.Add(root, "fonts");
    out.Attr(fonts, "count", std::to_string(FFonts.size()));
    for (const TFontKey& f : FFonts) {
        xmlNode* font = out.Add(fonts, "font");
        if (f.Bold) out.Add(font, "b");
        out.Attr(out.Add(font, "sz"), "val", FormatRoundTrip(f.Size));
        xmlNode* color = out.Add(font, "color");
        // Colours are written as ARGB, so an opaque alpha goes in front: 0x336699 becomes
        // "FF336699". Without an explicit colour the font follows the theme.
        if (f.HasColor)
            out.Attr(color, "rgb", "FF" + Hex6(f.Color));
        else
            out.Attr(color, "theme", "1");
        out.Attr(out.Add(font, "name"), "val", f.Name);
        out.Attr(out.Add(font, "family"), "val", "2");
        out.Attr(out.Add(font, "scheme"), "val", "minor");
    }

    xmlNode* fills = out.Add(root, "fills");
    out.Attr(fills, "count", std::to_string(FFills.size() + 2));
    for (const char* pattern : {"none", "gray125"})
        out.Attr(out.Add(out.Add(fills, "fill"), "patternFill"), "patternType", pattern);
    for (std::uint32_t rgb : FFills) {
        xmlNode* pf = out.Add(out.Add(fills, "fill"), "patternFill");
        out.Attr(pf, "patternType", "solid");
        // A solid pattern is painted in its foreground colour, which is why the cell's colour goes
        // here and not into bgColor.
        out.Attr(out.Add(pf, "fgColor"), "rgb", "FF" + Hex6(rgb));
        out.Attr(out.Add(pf, "bgColor"), "indexed", "64");
    }

    xmlNode* borders = out.Add(root, "borders");
    out.Attr(borders, "count", std::to_string(FBorders.size()));
    for (TExcelBorderStyle b : FBorders) {
        xmlNode* border = out.Add(borders, "border");
        for (const char* side : {"left", "right", "top", "bottom"}) {
            xmlNode* s = out.Add(border, side);
            // Without a style attribute a side has no line, so bsNone writes four bare elements.
            if (b == TExcelBorderStyle::bsThin) out.Attr(s, "style", "thin");
        }
        out.Add(border, "diagonal");
    }

    // The single base format that xfId="0" means, both in every cellXfs entry and in the "Normal"
    // style below.
    xmlNode* cellStyleXfs = out.Add(root, "cellStyleXfs");
    out.Attr(cellStyleXfs, "count", "1");
    xmlNode* baseXf = out.Add(cellStyleXfs, "xf");
    for (const char* a : {"numFmtId", "fontId", "fillId", "borderId"}) out.Attr(baseXf, a, "0");

    xmlNode* cellXfs = out.Add(root, "cellXfs");
    out.Attr(cellXfs, "count", std::to_string(FXfs.size()));
    for (const TXfKey& k : FXfs) {
        xmlNode* xf = out.Add(cellXfs, "xf");
        out.Attr(xf, "numFmtId", std::to_string(k.NumFmtId));
        out.Attr(xf, "fontId", std::to_string(k.FontId));
        out.Attr(xf, "fillId", std::to_string(k.FillId));
        if (k.FillId != 0) out.Attr(xf, "applyFill", "1");
        out.Attr(xf, "borderId", std::to_string(k.BorderId));
        out.Attr(xf, "xfId", "0");
        if (k.NumFmtId != 0) out.Attr(xf, "applyNumberFormat", "1");
        if (k.FontId != 0) out.Attr(xf, "applyFont", "1");
        if (k.BorderId != 0) out.Attr(xf, "applyBorder", "1");
        if (k.HasAlignment) {
            out.Attr(xf, "applyAlignment", "1");
            xmlNode* al = out.Add(xf, "alignment");
            if (k.H != TExcelHAlign::haGeneral) out.Attr(al, "horizontal", HAlignText(k.H));
            out.Attr(al, "vertical", VAlignText(k.V));
            if (k.Wrap) out.Attr(al, "wrapText", "1");
        }
    }

    xmlNode* cellStyles = out.Add(root, "cellStyles");
    out.Attr(cellStyles, "count", "1");
    xmlNode* normal = out.Add(cellStyles, "cellStyle");
    out.Attr(normal, "name", "Normal");
    out.Attr(normal, "xfId", "0");
    out.Attr(normal, "builtinId", "0");

    out.Attr(out.Add(root, "dxfs"), "count", "0");
    xmlNode* tableStyles = out.Add(root, "tableStyles");
    out.Attr(tableStyles, "count", "0");
    out.Attr(tableStyles, "defaultTableStyle", "TableStyleMedium9");
    out.Attr(tableStyles, "defaultPivotStyle", "PivotStyleLight16");
    return out.ToText();
}

}  // namespace talvane
