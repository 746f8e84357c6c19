// Number texts of the workbook: the general format with up to 15 significant digits, and the
// invariant reading of the numbers stored in package parts. Independent of the C locale.
#pragma once

#include <string>
#include <string_view>

namespace talvane::xlsx_detail {

// 11, 10.5, 45306.3541666667: up to 15 significant digits and "." whatever the locale, as a cell
// shows a number (what auto-fit measures).
std::string FormatGeneral15(double value);

// The shortest text that reads back as the same double (11, 10.5, 1234567890123456,
// 1.7976931348623157e+308), as numbers are stored in parts. The value must be finite.
std::string FormatRoundTrip(double value);

// Parts hold many numbers, so these read without allocating. A decimal number with "." (surrounding blanks allowed, exponent allowed); false otherwise.
bool TryParseInvariantDouble(std::string_view text, double& value);
double InvariantDoubleOr(std::string_view text, double fallback);

// A whole number (surrounding blanks and one sign allowed); false when not one or out of range.
bool TryParseInt(std::string_view text, int& value);
int IntOr(std::string_view text, int fallback);

}  // namespace talvane::xlsx_detail
