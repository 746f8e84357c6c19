// Money and rates: a fixed-point count of ten-thousandths in 64 bits, exact in and out of
// NUMERIC(18,4) columns. Results that need rounding (products, quotients, doubles, longer texts) go
// to the nearest ten-thousandth with ties to the even neighbour; results outside the range raise
// std::overflow_error.
#pragma once

#include "platform/format_settings.h"

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace talvane {

class Currency {
public:
    static constexpr std::int64_t kScale = 10000;

    constexpr Currency() = default;
    static constexpr Currency FromRaw(std::int64_t tenThousandths) {
        Currency c;
        c.raw_ = tenThousandths;
        return c;
    }
    static Currency FromInteger(std::int64_t units);
    // Rounded to four places on the digits as written (see RoundHalfEven); raises EConvertError for
    // NaN, infinities and values out of range.
    static Currency FromDouble(double value);

    constexpr std::int64_t Raw() const { return raw_; }
    double ToDouble() const { return static_cast<double>(raw_) / static_cast<double>(kScale); }
    constexpr bool IsZero() const { return raw_ == 0; }

    Currency operator-() const;
    Currency& operator+=(Currency other);
    Currency& operator-=(Currency other);

    friend Currency operator+(Currency a, Currency b) { return a += b; }
    friend Currency operator-(Currency a, Currency b) { return a -= b; }
    friend Currency operator*(Currency a, std::int64_t n);
    friend Currency operator*(std::int64_t n, Currency a) { return a * n; }
    friend Currency operator*(Currency a, Currency b);
    // Raise std::domain_error on a zero divisor.
    friend Currency operator/(Currency a, std::int64_t n);
    friend Currency operator/(Currency a, Currency b);

    friend constexpr bool operator==(Currency a, Currency b) = default;
    friend constexpr std::strong_ordering operator<=>(Currency a, Currency b) = default;

private:
    std::int64_t raw_ = 0;
};

// Rounds to 0..4 places with ties to the even neighbour (the double overload is in format_settings.h).
Currency RoundHalfEven(Currency value, int decimals);

// ---- rates and cents: rates are percentages (2.00 is 2 %) ----

// A rate strictly between 0 and 1 was typed as a fraction (0.02 for 2 %): it becomes the percentage,
// to four places, ties to the even neighbour; any other rate is already one. Every rate read from a
// register or an answer goes through here.
Currency NormalizarAliquotaPercentual(Currency aliquota);
double NormalizarAliquotaPercentual(double aliquota);

// base × rate / 100 (the rate in percent) in cents: the exact product of the fixed-point digits,
// rounded once, ties to the even neighbour. Every amount of a tax on a base is computed here.
Currency CentavosDePercentual(Currency base, Currency aliquota);
// The same for the engine model's doubles, each taken to four places as written first.
double CentavosDePercentual(double base, double aliquota);
// The sum of money held as doubles (the engine model's), each taken to four places as written:
// exact, where adding the doubles themselves carries their binary error into the cents.
double SomarMoeda(std::initializer_list<double> valores);

// Shortest text with up to four decimals: "1234,5", "-0,0001", "12".
std::string CurrToStr(Currency value);
std::string CurrToStr(Currency value, const TFormatSettings& settings);
std::string CurrToStrInvariant(Currency value);
// FormatFloat's patterns, exact on the fixed-point digits ("0.00", "#,##0.00").
std::string FormatCurr(std::string_view pattern, Currency value);
std::string FormatCurr(std::string_view pattern, Currency value, const TFormatSettings& settings);

// An optional sign, digits and at most one decimal separator (more than four decimals are rounded,
// ties to even); blanks around are ignored; no thousands separators or exponent. Raises EConvertError.
Currency StrToCurr(std::string_view text);
Currency StrToCurr(std::string_view text, const TFormatSettings& settings);
Currency StrToCurrInvariant(std::string_view text);
std::optional<Currency> TryStrToCurr(std::string_view text, const TFormatSettings& settings);

}  // namespace talvane
