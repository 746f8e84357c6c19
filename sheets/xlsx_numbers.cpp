/*
 * Turns numbers into text and back without consulting the C locale. The Try functions trim, parse
 * and assign the output only after the whole text was accepted, and the Or functions build on them
 * to replace a failure with a fallback.
 */
#include "sheets/xlsx_numbers.h"

#include <charconv>
#include <system_error>

#include "platform/format_settings.h"
#include "platform/text.h"

namespace talvane::xlsx_detail {

std::string FormatGeneral15(double value) {
    static const TFormatSettings invariant = TFormatSettings::Invariant();
    return FloatToStr(value, invariant);
}

// The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so the
// buffer has room; an error would give an empty text.
std::string FormatRoundTrip(double value) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

bool TryParseInvariantDouble(std::string_view text, double& value) {
    text = TrimView(text);
    // from_chars does not accept a leading plus sign, so it is removed first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::string_view body = text;
    if (!body.empty() && body.front() == '-') body.remove_prefix(1);
    // from_chars also takes "inf" and "nan", which are not numbers in a package part.
    if (body.empty() || !((body.front() >= '0' && body.front() <= '9') || body.front() == '.')) return false;
    double parsed = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // Refuses trailing characters ("12abc") and values out of range ("1e999").
    if (ec != std::errc() || ptr != text.data() + text.size()) return false;
    value = parsed;
    return true;
}

double InvariantDoubleOr(std::string_view text, double fallback) {
    double v = 0;
    return TryParseInvariantDouble(text, v) ? v : fallback;
}

bool TryParseInt(std::string_view text, int& value) {
    text = TrimView(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    int parsed = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // "12.0" stops at the dot and is refused, not truncated.
    if (ec != std::errc() || ptr != text.data() + text.size()) return false;
    value = parsed;
    return true;
}

int IntOr(std::string_view text, int fallback) {
    int v = 0;
    return TryParseInt(text, v) ? v : fallback;
}

}  // namespace talvane::xlsx_detail
