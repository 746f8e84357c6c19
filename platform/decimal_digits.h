// Decimal digits of a double as its shortest round-trip text, rounded on those digits. Shared by the
// number formatting, the ties-to-even rounding and Currency; not meant for callers outside platform/.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace talvane {

// Turns a double into the digits a person would see and rounds in decimal, so 2.675 is cut at the
// typed 5 and not at the slightly smaller binary value stored. Shortest and FromScaled build the
// digits, RoundAt changes them in place, and the remaining const methods read them out as text, a
// double or a scaled integer. Trim runs after building and rounding to restore the one normal form
// the readers rely on. The digit readers cut without rounding, so RoundAt has to come first when
// rounding is wanted.
struct DecimalDigits {
    // At one decimal, 0.25 gives 0.2 with HalfEven and 0.3 with HalfAwayFromZero.
    enum class Rounding { HalfEven, HalfAwayFromZero };

    // Rounding leaves this set even when no digits remain, so -0.04 at one decimal is zero with
    // the flag still true.
    bool negative = false;
    std::string digits;  // no leading or trailing zeros; empty for zero
    int point = 0;       // value = 0.<digits> x 10^point

    // The value must be finite.
    static DecimalDigits Shortest(double value) {
        DecimalDigits d;
        // Negative zero also compares equal here and comes out without a sign.
        if (value == 0) {
            return d;
        }
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
        std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
        std::size_t i = 0;
        if (text[i] == '-') {
            d.negative = true;
            ++i;
        }
        for (; i < text.size() && text[i] != 'e'; ++i) {
            if (text[i] != '.') {
                d.digits += text[i];
            }
        }
        int exp = 0;
        std::size_t j = i + 1;
        if (j < text.size() && text[j] == '+') {
            ++j;
        }
        // from_chars rejects a leading plus sign, which is why it was stepped over above.
        std::from_chars(text.data() + j, text.data() + text.size(), exp);
        // Scientific text has one digit before its point and this form has none, hence the extra
        // one: 1234.5 is 1.2345e+03, giving digits 12345 and point 4.
        d.point = exp + 1;
        d.Trim();
        return d;
    }

    bool IsZero() const { return digits.empty(); }

    // Keeps `decimals` places after the point (negative: rounds to tens, hundreds, ...).
    void RoundAt(int decimals, Rounding mode) {
        // Count of leading digits that survive: 12.345 at two decimals has point 2 and keeps 4.
        long keep = static_cast<long>(point) + decimals;
        if (keep >= static_cast<long>(digits.size())) {
            return;
        }
        // The first digit lies at least one place below the rounding digit, so the value is under
        // a tenth of a unit and cannot round up.
        if (keep < 0) {
            digits.clear();
            point = 0;
            return;
        }
        std::size_t k = static_cast<std::size_t>(keep);
        char first = digits[k];
        bool rest = digits.find_first_not_of('0', k + 1) != std::string::npos;
        bool up = false;
        if (mode == Rounding::HalfAwayFromZero) {
            up = first >= '5';
        } else {
            // With nothing kept, the digit before counts as an even zero, so 0.5 goes to 0 while
            // 1.5 goes to 2.
            bool odd_before = k > 0 && ((digits[k - 1] - '0') % 2) == 1;
            up = first > '5' || (first == '5' && (rest || odd_before));
        }
        digits.resize(k);
        if (up) {
            std::size_t n = digits.size();
            while (n > 0 && digits[n - 1] == '9') {
                digits[n - 1] = '0';
                --n;
            }
            // All kept digits were nines, or none were kept: 9.96 at one decimal turns 99 into 100
            // and point 1 into 2, which is 10.
            if (n == 0) {
                digits.insert(digits.begin(), '1');
                ++point;
            } else {
                ++digits[n - 1];
            }
        }
        Trim();
    }

    std::string IntegerDigits() const {
        if (point <= 0 || digits.empty()) {
            return "0";
        }
        std::string s = digits.substr(0, static_cast<std::size_t>(point));
        // Pads the zeros that trimming removed: digits 12 with point 4 give 1200.
        s.resize(static_cast<std::size_t>(point), '0');
        return s;
    }

    std::string FractionDigits(int count) const {
        std::string s;
        for (int k = 0; k < count; ++k) {
            // A negative index stands for a zero between the point and the first digit: 0.05 has
            // point -1, so three places give 050.
            long idx = static_cast<long>(point) + k;
            s += (idx >= 0 && idx < static_cast<long>(digits.size())) ? digits[static_cast<std::size_t>(idx)]
                                                                        : '0';
        }
        return s;
    }

    double ToDouble() const {
        if (digits.empty()) {
            return 0.0;
        }
        std::string text = (negative ? "-0." : "0.") + digits + "e" + std::to_string(point);
        double v = 0;
        std::from_chars(text.data(), text.data() + text.size(), v);
        return v;
    }

    // An integer count of 10^-scale units.
    static DecimalDigits FromScaled(std::int64_t units, int scale) {
        DecimalDigits d;
        d.negative = units < 0;
        // Negating in unsigned arithmetic also covers INT64_MIN, whose magnitude does not fit a
        // signed 64-bit integer.
        std::uint64_t u = d.negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
        d.digits = std::to_string(u);
        d.point = static_cast<int>(d.digits.size()) - scale;
        d.Trim();
        return d;
    }

    // The value times 10^decimals as an integer, when the digits have no more places than that and
    // the result fits.
    std::optional<std::int64_t> Scaled(int decimals) const {
        if (digits.empty()) {
            return 0;
        }
        long places = static_cast<long>(digits.size()) - point;
        // point + decimals is the digit count of the result, and INT64_MAX has 19; the bound also
        // limits the zeros appended below.
        if (places > decimals || point + decimals > 19) {
            return std::nullopt;
        }
        std::string text = digits;
        text.append(static_cast<std::size_t>(decimals - places), '0');
        std::uint64_t u = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), u);
        if (r.ec != std::errc{}) {
            return std::nullopt;
        }
        constexpr std::uint64_t max_pos = static_cast<std::uint64_t>(INT64_MAX);
        if (negative) {
            if (u > max_pos + 1) {
                return std::nullopt;
            }
            // INT64_MIN is returned directly because its magnitude cannot be held as a positive
            // int64_t to negate.
            return u == max_pos + 1 ? INT64_MIN : -static_cast<std::int64_t>(u);
        }
        if (u > max_pos) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }

private:
    void Trim() {
        std::size_t lead = digits.find_first_not_of('0');
        if (lead == std::string::npos) {
            digits.clear();
            point = 0;
            return;
        }
        digits.erase(0, lead);
        // Dropping leading zeros shifts the point, while trailing ones can go without changing the
        // value.
        point -= static_cast<int>(lead);
        digits.erase(digits.find_last_not_of('0') + 1);
    }
};

struct TFormatSettings;
// FormatFloat's pattern applied to digits already at hand (defined with FormatFloat).
std::string FormatDecimalDigits(std::string_view pattern, DecimalDigits digits, const TFormatSettings& settings);

}  // namespace talvane
