/*
 * Arithmetic, rounding, formatting and parsing for money held as a 64-bit count of
 * ten-thousandths. Operations compute in 128 bits, round once through DivideHalfEven where a
 * division is involved, and come back to 64 bits through Narrow, which raises instead of wrapping.
 * Doubles and texts take another path: they become decimal digits, are rounded at four places
 * there and are then scaled to the raw count, so binary error does not decide a tie. The tax
 * helpers at the end build on both paths.
 */
#include "platform/currency.h"

#include "platform/decimal_digits.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace talvane {

namespace {

// 128 bits hold the product of two 64-bit raw values, so the intermediate cannot wrap before it is
// divided or checked.
__extension__ typedef __int128 Wide;

[[noreturn]] void OutOfRange() { throw std::overflow_error("Valor monetário fora do intervalo"); }

// The range test has to run on the wide value, since the cast to 64 bits would drop the high bits
// silently.
std::int64_t Narrow(Wide v) {
    if (v > std::numeric_limits<std::int64_t>::max() || v < std::numeric_limits<std::int64_t>::min()) {
        OutOfRange();
    }
    return static_cast<std::int64_t>(v);
}

// n / d rounded to the nearest integer, ties to even.
Wide DivideHalfEven(Wide n, Wide d) {
    // Division truncates toward zero and the remainder takes the sign of n. 25 / 10 gives q = 2, r
    // = 5, a tie with q even, so 2; 35 / 10 gives q = 3, a tie with q odd, so 4.
    Wide q = n / d;
    Wide r = n % d;
    if (r == 0) {
        return q;
    }
    Wide twice = r < 0 ? -2 * r : 2 * r;
    Wide ad = d < 0 ? -d : d;
    // The direction comes from the operands because q may be 0 and carry no sign: -7 / 10 has q =
    // 0 and must go to -1.
    Wide step = (n < 0) != (d < 0) ? -1 : 1;
    if (twice > ad || (twice == ad && q % 2 != 0)) {
        q += step;
    }
    return q;
}

}  // namespace

Currency Currency::FromInteger(std::int64_t units) { return FromRaw(Narrow(static_cast<Wide>(units) * kScale)); }

Currency Currency::FromDouble(double value) {
    if (!std::isfinite(value)) {
        throw EConvertError("Valor monetário inválido");
    }
    DecimalDigits d = DecimalDigits::Shortest(value);
    d.RoundAt(4, DecimalDigits::Rounding::HalfEven);
    std::optional<std::int64_t> raw = d.Scaled(4);
    // No raw value means the digits do not fit 64 bits; conversion reports that as EConvertError,
    // unlike the arithmetic operators' overflow_error.
    if (!raw) {
        throw EConvertError("Valor monetário fora do intervalo");
    }
    return FromRaw(*raw);
}

// Widened first because the lowest 64-bit value has no positive counterpart; Narrow turns that
// case into an exception.
Currency Currency::operator-() const { return FromRaw(Narrow(-static_cast<Wide>(raw_))); }

Currency& Currency::operator+=(Currency other) {
    raw_ = Narrow(static_cast<Wide>(raw_) + other.raw_);
    return *this;
}

Currency& Currency::operator-=(Currency other) {
    raw_ = Narrow(static_cast<Wide>(raw_) - other.raw_);
    return *this;
}

Currency operator*(Currency a, std::int64_t n) { return Currency::FromRaw(Narrow(static_cast<Wide>(a.raw_) * n)); }

Currency operator*(Currency a, Currency b) {
    // The product of two raws has scale 1e8, and one division by kScale brings it back: 1.5 ×
    // 0.0001 is 15000 × 1 / 10000 = 1.5, a tie that goes to 2, or 0.0002.
    return Currency::FromRaw(Narrow(DivideHalfEven(static_cast<Wide>(a.raw_) * b.raw_, Currency::kScale)));
}

Currency operator/(Currency a, std::int64_t n) {
    if (n == 0) {
        throw std::domain_error("Divisão por zero");
    }
    return Currency::FromRaw(Narrow(DivideHalfEven(a.raw_, n)));
}

Currency operator/(Currency a, Currency b) {
    if (b.raw_ == 0) {
        throw std::domain_error("Divisão por zero");
    }
    // The dividend is scaled up before dividing, otherwise the two scales would cancel and the
    // decimals be lost: 1 / 3 is 10000 × 10000 / 30000 = 3333, or 0.3333.
    return Currency::FromRaw(Narrow(DivideHalfEven(static_cast<Wide>(a.raw_) * Currency::kScale, b.raw_)));
}

Currency RoundHalfEven(Currency value, int decimals) {
    if (decimals >= 4) {
        return value;
    }
    if (decimals < 0) {
        decimals = 0;
    }
    // The unit is the raw size of the last kept place. For two decimals it is 100: 1.2350 is 12350
    // / 100 = 123.5, rounded to 124 and multiplied back to 12400, or 1.24.
    std::int64_t unit = 1;
    for (int k = decimals; k < 4; ++k) {
        unit *= 10;
    }
    return Currency::FromRaw(Narrow(DivideHalfEven(value.Raw(), unit) * unit));
}

Currency NormalizarAliquotaPercentual(Currency aliquota) {
    if (aliquota > Currency() && aliquota < Currency::FromInteger(1)) return aliquota * 100;
    return aliquota;
}

double NormalizarAliquotaPercentual(double aliquota) {
    // Rounding after the multiplication removes its binary noise: 0.07 * 100 gives
    // 7.000000000000001 as a double and leaves here as 7.
    if (aliquota > 0 && aliquota < 1) return RoundHalfEven(aliquota * 100, 4);
    return aliquota;
}

Currency CentavosDePercentual(Currency base, Currency aliquota) {
    // raw × raw has scale 1e8 with the rate in percent: one cent is 1e8 of it.
    const Wide centavos = DivideHalfEven(static_cast<Wide>(base.Raw()) * aliquota.Raw(), Wide(100000000));
    // Cents times 100 are ten-thousandths again. 10.00 at 0.25 % is 100000 × 2500 / 1e8 = 2.5
    // cents, a tie that goes to 2, so the raw result is 200, or 0.02.
    return Currency::FromRaw(Narrow(centavos * 100));
}

double CentavosDePercentual(double base, double aliquota) {
    return CentavosDePercentual(Currency::FromDouble(base), Currency::FromDouble(aliquota)).ToDouble();
}

double SomarMoeda(std::initializer_list<double> valores) {
    Currency soma;
    for (double v : valores) soma += Currency::FromDouble(v);
    return soma.ToDouble();
}

std::string CurrToStr(Currency value, const TFormatSettings& settings) {
    DecimalDigits d = DecimalDigits::FromScaled(value.Raw(), 4);
    return FormatDecimalDigits("0.####", d, settings);
}

std::string CurrToStr(Currency value) { return CurrToStr(value, FormatSettings()); }
std::string CurrToStrInvariant(Currency value) { return CurrToStr(value, TFormatSettings::Invariant()); }

std::string FormatCurr(std::string_view pattern, Currency value, const TFormatSettings& settings) {
    if (pattern.empty()) {
        return CurrToStr(value, settings);
    }
    return FormatDecimalDigits(pattern, DecimalDigits::FromScaled(value.Raw(), 4), settings);
}

std::string FormatCurr(std::string_view pattern, Currency value) {
    return FormatCurr(pattern, value, FormatSettings());
}

std::optional<Currency> TryStrToCurr(std::string_view text, const TFormatSettings& settings) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    DecimalDigits d;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        d.negative = text[i] == '-';
        ++i;
    }
    std::string digits;
    // -1 means no separator seen yet; a second one therefore falls through to the rejection. ",5"
    // and "5," both pass, a lone separator fails for want of digits.
    int int_digits = -1;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (c == settings.DecimalSeparator && int_digits < 0) {
            int_digits = static_cast<int>(digits.size());
        } else {
            return std::nullopt;
        }
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    if (int_digits < 0) {
        int_digits = static_cast<int>(digits.size());
    }
    // Leading zeros are dropped so that their count cannot overflow the point.
    std::size_t lead = digits.find_first_not_of('0');
    // Only zeros were read; a sign in front is dropped, as the fixed-point count has no negative
    // zero.
    if (lead == std::string::npos) {
        return Currency{};
    }
    // Over 19 significant integer digits cannot fit the raw count, so the text is refused before
    // the narrowing casts below.
    if (static_cast<std::size_t>(int_digits) > lead + 19) {
        return std::nullopt;
    }
    d.digits = digits.substr(lead);
    // The point counts integer digits from the first kept digit and may be negative. "0012,34567"
    // leaves digits 1234567 with point 2, rounds to 12.3457 and scales to 123457; "0,0005" leaves
    // digit 5 with point -3.
    d.point = int_digits - static_cast<int>(lead);
    d.digits.erase(d.digits.find_last_not_of('0') + 1);
    d.RoundAt(4, DecimalDigits::Rounding::HalfEven);
    std::optional<std::int64_t> raw = d.Scaled(4);
    if (!raw) {
        return std::nullopt;
    }
    return Currency::FromRaw(*raw);
}

Currency StrToCurr(std::string_view text, const TFormatSettings& settings) {
    if (auto c = TryStrToCurr(text, settings)) {
        return *c;
    }
    throw EConvertError("'" + std::string(text) + "' não é um valor monetário válido");
}

Currency StrToCurr(std::string_view text) { return StrToCurr(text, FormatSettings()); }
Currency StrToCurrInvariant(std::string_view text) { return StrToCurr(text, TFormatSettings::Invariant()); }

}  // namespace talvane
