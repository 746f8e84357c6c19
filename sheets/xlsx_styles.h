// Builds the styles part of a generated workbook from the explicit formats of its cells, sharing
// every font, fill, border and cell format that several cells use.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sheets/xlsx_workbook.h"

namespace talvane {

struct TFontKey {
    std::string Name;
    double Size = 0;
    bool Bold = false;
    bool HasColor = false;
    std::uint32_t Color = 0;

    static TFontKey From(const TExcelCellFormat& Fmt);
    // The colour slot does not record HasColor: an explicit black and no colour share one font.
    std::string ToKey() const;
};

struct TXfKey {
    int NumFmtId = 0;
    int FontId = 0;
    int BorderId = 0;
    bool HasAlignment = false;
    TExcelHAlign H = TExcelHAlign::haGeneral;
    TExcelVAlign V = TExcelVAlign::vaTop;
    bool Wrap = false;
    int FillId = 0;

    std::string ToKey() const;
};

class TStyleBuilder {
public:
    static constexpr int kNumFmtDate = 164;
    static constexpr int kNumFmtDateTime = 165;

    TStyleBuilder();

    // The cellXfs index for a cell shown with that number format. Indexes once handed out keep
    // their position.
    int StyleIndexForCell(const TExcelCell& Cell, int NumFmtId);
    std::string BuildStylesXml() const;

    int FontCount() const { return static_cast<int>(FFonts.size()); }
    int FillCount() const { return static_cast<int>(FFills.size()) + 2; }
    int BorderCount() const { return static_cast<int>(FBorders.size()); }
    int XfCount() const { return static_cast<int>(FXfs.size()); }

private:
    void AddDefaults();
    int AddXf(const TXfKey& key);
    int FontIdFor(const TExcelCellFormat& Fmt);
    int FillIdFor(const TExcelCellFormat& Fmt);
    int BorderIdFor(const TExcelCellFormat& Fmt);

    std::vector<TFontKey> FFonts;
    std::unordered_map<std::string, int> FFontMap;
    std::vector<std::uint32_t> FFills;
    std::unordered_map<std::uint32_t, int> FFillMap;
    std::vector<TExcelBorderStyle> FBorders;
    std::unordered_map<int, int> FBorderMap;
    std::vector<TXfKey> FXfs;
    std::unordered_map<std::string, int> FXfMap;
};

}  // namespace talvane
