// Texts of cell values under the process's number and date conventions (FormatSettings), used by
// the cell conversions and by auto-fit.
#pragma once

#include <string>
#include <string_view>

namespace talvane::xlsx_detail {

// A decimal number with the process's decimal separator; 0 when the text is not one.
double LocalTextToDouble(std::string_view text);
// A date, optionally followed by a blank and a time, in the process's short date order and
// separators; 0 when the text is not one.
double LocalTextToDateTime(std::string_view text);
// "yyyy-mm-dd hh:nn:ss" or "yyyy-mm-dd hh:nn"; empty for a value no calendar holds.
std::string FormatFixedDateTime(double days, bool withSeconds);

}  // namespace talvane::xlsx_detail
