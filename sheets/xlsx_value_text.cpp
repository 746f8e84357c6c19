/*
 * Turns cell values into text and local text back into numbers and date-times, using the process's
 * FormatSettings. ExcelValueToText picks the text by the kind the variant holds. The cell
 * conversions feed that text to the two Local functions, which answer 0 for text they cannot read
 * instead of throwing. FormatFixedDateTime stands apart: its pattern is fixed, so auto-fit
 * measures dates in the same layout whatever short date format is set.
 */
#include "sheets/xlsx_value_text.h"

#include <charconv>
#include <vector>

#include "platform/datetime.h"
#include "platform/format_settings.h"
#include "platform/text.h"
#include "sheets/xlsx_workbook.h"

namespace talvane {

std::string ExcelValueToText(const TExcelValue& v) {
    // std::visit needs a call for each kind in TExcelValue, so a kind added there needs its
    // overload here.
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(TExcelNull) const { return {}; }
        std::string operator()(double d) const { return FloatToStr(d); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(TExcelDate d) const {
            try {
                return DateTimeToStr(d.Days);
            } catch (const EConvertError&) {
                return FloatToStr(d.Days);  // outside the calendar: the day count itself
            }
        }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(TExcelCurrency c) const { return FloatToStr(c.AsDouble()); }
    };
    return std::visit(Visitor{}, v);
}

namespace xlsx_detail {

namespace {

// The whole part has to be digits, with at most a leading minus: "12a", " 12" and "+12" fail, as
// does a number too large for int.
bool ReadNumber(std::string_view part, int& value) {
    if (part.empty()) return false;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    return ec == std::errc() && ptr == part.data() + part.size();
}

// Adjacent separators give empty parts, so "1//2" becomes "1", "" and "2", and ReadNumber then
// rejects the empty one. The views point into text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = text.find(sep, start);
        parts.push_back(text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return parts;
}

// The order of day, month and year in a short date format such as "dd/mm/yyyy".
std::string DateOrder(std::string_view format) {
    // Only the first appearance of each letter counts: "yyyy-mm-dd" gives "ymd". A format lacking
    // one of the three falls back to "dmy".
    std::string order;
    for (char ch : format) {
        char c = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
        if ((c == 'd' || c == 'm' || c == 'y') && order.find(c) == std::string::npos) order.push_back(c);
    }
    return order.size() == 3 ? order : std::string("dmy");
}

}  // namespace

double LocalTextToDouble(std::string_view text) {
    return TryStrToFloat(text, FormatSettings()).value_or(0.0);
}

double LocalTextToDateTime(std::string_view text) {
    const TFormatSettings fs = FormatSettings();
    // datePart, timePart and the pieces split from them are views into this string, so it has to
    // live until the end of the function.
    const std::string trimmed = Trim(text);
    const std::size_t blank = trimmed.find(' ');
    const std::string_view datePart = std::string_view(trimmed).substr(0, blank);
    const std::string_view timePart =
        blank == std::string::npos ? std::string_view() : TrimView(std::string_view(trimmed).substr(blank + 1));

    const std::vector<std::string_view> d = Split(datePart, fs.DateSeparator);
    if (d.size() != 3) return 0;
    const std::string order = DateOrder(fs.ShortDateFormat);
    int day = 0, month = 0, year = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        int value = 0;
        if (!ReadNumber(d[i], value)) return 0;
        if (order[i] == 'd') day = value;
        if (order[i] == 'm') month = value;
        // The number of characters decides, not the value: "24" means 2024, while "0024" stays
        // year 24.
        if (order[i] == 'y') year = (d[i].size() <= 2) ? 2000 + value : value;
    }
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    if (!timePart.empty()) {
        const std::vector<std::string_view> t = Split(timePart, fs.TimeSeparator);
        if (t.size() < 2 || t.size() > 3) return 0;
        if (!ReadNumber(t[0], hour) || !ReadNumber(t[1], minute)) return 0;
        if (t.size() == 3) {
            std::string_view sec = t[2];
            const std::size_t dot = sec.find_first_of(".,");
            if (dot != std::string_view::npos) {
                std::string_view ms = sec.substr(dot + 1);
                if (ms.size() > 3 || !ReadNumber(ms, millisecond)) return 0;
                // The digits are a decimal fraction of a second, so short ones are scaled up: "5"
                // becomes 500 and "25" becomes 250.
                for (std::size_t k = ms.size(); k < 3; ++k) millisecond *= 10;
                sec = sec.substr(0, dot);
            }
            if (!ReadNumber(sec, second)) return 0;
        }
    }
    return TryEncodeDateTime(year, month, day, hour, minute, second, millisecond).value_or(0.0);
}

std::string FormatFixedDateTime(double days, bool withSeconds) {
    try {
        return FormatDateTime(withSeconds ? "yyyy-mm-dd hh:nn:ss" : "yyyy-mm-dd hh:nn", days);
    } catch (const EConvertError&) {
        return {};
    }
}

}  // namespace xlsx_detail

}  // namespace talvane
