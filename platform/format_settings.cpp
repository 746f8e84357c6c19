/*
 * Holds the process-wide number and date settings and converts between doubles and text with them.
 * The settings are read from the environment's locale on first use unless SetFormatSettings came
 * earlier, and are shared as an immutable object behind a mutex. Pattern formatting splits the
 * pattern into sections, parses one into a NumberSection, rounds the decimal digits to its places
 * and then assembles the text. Parsing goes the other way: the text is rewritten into the form
 * std::from_chars reads and is rejected if anything is left over.
 */
#include "platform/format_settings.h"

#include "platform/decimal_digits.h"

#include <langinfo.h>
#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <vector>

namespace talvane {

// The struct's own default values are the Brazilian settings. Invariant and FromUserLocale also
// start from them, so changing a default reaches every field those two don't overwrite.
TFormatSettings TFormatSettings::Brazilian() { return TFormatSettings{}; }

TFormatSettings TFormatSettings::Invariant() {
    TFormatSettings s;
    s.DecimalSeparator = '.';
    s.ThousandSeparator = ',';
    s.DateSeparator = '/';
    s.ShortDateFormat = "mm/dd/yyyy";
    s.TimeSeparator = ':';
    s.LongTimeFormat = "hh:nn:ss";
    s.ShortTimeFormat = "hh:nn";
    s.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    s.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                        "July",    "August",   "September", "October", "November", "December"};
    s.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    s.LongDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    return s;
}

namespace {

// The locale name the C library would pick for a category from the environment.
std::string EnvLocaleName(const char* category) {
    // Order of precedence: LC_ALL overrides the category's own variable, and LANG is the fallback.
    // A variable set to an empty string counts as unset.
    for (const char* var : {"LC_ALL", category, "LANG"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && *v != '\0') {
            return v;
        }
    }
    return {};
}

// The C locale, in any of its charsets (Debian's default "C.UTF-8" included), names no region.
bool SaysNothing(const std::string& name) {
    // Cuts the charset off: "C.UTF-8" becomes "C", while "pt_BR.UTF-8" becomes "pt_BR" and does
    // name a region. An empty name means no variable was set.
    const std::string base = name.substr(0, name.find('.'));
    return base.empty() || base == "C" || base == "POSIX";
}

// Translates an strftime date or time order ("%d/%m/%Y", "%H:%M:%S") to the format-string letters used
// here, with the locale's separator recorded and replaced by its placeholder.
bool TranslateOrder(std::string_view fmt, bool date, std::string& out, char& separator) {
    out.clear();
    char sep = '\0';
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c == '%' && i + 1 < fmt.size()) {
            char f = fmt[++i];
            if (date) {
                switch (f) {
                    case 'd': out += "dd"; break;
                    case 'e': out += "d"; break;
                    case 'm': out += "mm"; break;
                    case 'Y': out += "yyyy"; break;
                    case 'y': out += "yy"; break;
                    default: return false;
                }
            } else {
                switch (f) {
                    case 'H': out += "hh"; break;
                    case 'M': out += "nn"; break;
                    case 'S': out += "ss"; break;
                    // %T stands for a whole time, so it brings its own colon as separator.
                    case 'T': out += "hh:nn:ss"; if (sep == '\0') sep = ':'; break;
                    default: return false;
                }
            }
        } else if (static_cast<unsigned char>(c) < 0x80 && c != ' ') {
            if (sep == '\0') {
                sep = c;
            } else if (sep != c) {
                // The settings have room for a single separator per format, so an order that mixes
                // two cannot be expressed.
                return false;
            }
            out += date ? '/' : ':';
        } else {
            return false;
        }
    }
    // An order with no separator at all, such as "%Y%m%d", is refused as well.
    if (sep == '\0' || out.empty()) {
        return false;
    }
    separator = sep;
    return true;
}

// Owns a locale object loaded from the environment for the categories in mask only. The process's
// global locale is not touched. loc is null when the named locale is not installed, so callers
// test it and otherwise keep the defaults.
struct LocaleHandle {
    locale_t loc = nullptr;
    explicit LocaleHandle(int mask) { loc = newlocale(mask, "", nullptr); }
    ~LocaleHandle() {
        if (loc != nullptr) {
            freelocale(loc);
        }
    }
    LocaleHandle(const LocaleHandle&) = delete;
    LocaleHandle& operator=(const LocaleHandle&) = delete;
};

// Guards the pointer only. The settings behind it are const, so a reader holding its own
// shared_ptr needs no lock.
std::shared_mutex g_settings_mutex;
std::shared_ptr<const TFormatSettings> g_settings;  // null until first read or set

}  // namespace

TFormatSettings TFormatSettings::FromUserLocale() {
    TFormatSettings s = Brazilian();
    // With no region named, the Brazilian separators stay instead of the C locale's.
    if (!SaysNothing(EnvLocaleName("LC_NUMERIC"))) {
        LocaleHandle h(LC_NUMERIC_MASK);
        if (h.loc != nullptr) {
            // These strings belong to the locale object, so they must be used before h is
            // destroyed at the end of the block.
            std::string_view radix = nl_langinfo_l(RADIXCHAR, h.loc);
            std::string_view thousands = nl_langinfo_l(THOUSEP, h.loc);
            // Each separator is a single char, so a multi-byte decimal mark leaves both defaults
            // in place.
            if (radix.size() == 1) {
                s.DecimalSeparator = radix[0];
                // Equal separators would make grouped numbers ambiguous, so the locale's thousands
                // mark is refused in that case.
                if (thousands.size() == 1 && thousands[0] != radix[0]) {
                    s.ThousandSeparator = thousands[0];
                } else {
                    // Absent or multi-byte (e.g. a narrow no-break space): the other of "." and ",".
                    s.ThousandSeparator = radix[0] == ',' ? '.' : ',';
                }
            }
        }
    }
    if (!SaysNothing(EnvLocaleName("LC_TIME"))) {
        LocaleHandle h(LC_TIME_MASK);
        if (h.loc != nullptr) {
            std::string order;
            char sep = '\0';
            // Date and time are judged separately: a date order that cannot be translated keeps
            // the Brazilian one, while the time may still come from the locale.
            if (TranslateOrder(nl_langinfo_l(D_FMT, h.loc), true, order, sep)) {
                s.ShortDateFormat = order;
                s.DateSeparator = sep;
            }
            if (TranslateOrder(nl_langinfo_l(T_FMT, h.loc), false, order, sep)) {
                s.LongTimeFormat = order;
                s.TimeSeparator = sep;
                // The order holds ':' placeholders whatever the locale's separator is, so this
                // search works for "%H.%M.%S" too. "hh:nn:ss" is cut at 5 to "hh:nn".
                std::size_t secs = order.rfind(":ss");
                s.ShortTimeFormat = secs == std::string::npos ? order : order.substr(0, secs);
            }
        }
    }
    return s;
}

// The usual path takes only the shared lock. The returned pointer is a snapshot: a later
// SetFormatSettings swaps the global one and leaves this object unchanged.
std::shared_ptr<const TFormatSettings> SharedFormatSettings() {
    {
        std::shared_lock lock(g_settings_mutex);
        if (g_settings) return g_settings;
    }
    std::unique_lock lock(g_settings_mutex);
    // Tested again because another thread may have filled it between the two locks. Reading the
    // locale under the exclusive lock keeps it to one thread.
    if (!g_settings) g_settings = std::make_shared<const TFormatSettings>(TFormatSettings::FromUserLocale());
    return g_settings;
}

TFormatSettings FormatSettings() { return *SharedFormatSettings(); }

void SetFormatSettings(const TFormatSettings& settings) {
    // The copy is made before locking, so readers wait only for the pointer swap.
    auto novas = std::make_shared<const TFormatSettings>(settings);
    std::unique_lock lock(g_settings_mutex);
    g_settings = std::move(novas);
}

// ---- numbers to text --------------------------------------------------------------------------

namespace {

std::string NonFinite(double value) {
    // NaN must be tested first: it compares false with 0 and would come out as "INF".
    if (std::isnan(value)) {
        return "NAN";
    }
    return value < 0 ? "-INF" : "INF";
}

}  // namespace

std::string FloatToStr(double value, const TFormatSettings& settings) {
    if (!std::isfinite(value)) {
        return NonFinite(value);
    }
    // Also catches negative zero, which would otherwise print with a minus sign.
    if (value == 0) {
        return "0";
    }
    char buf[64];
    // Fifteen significant digits hide binary noise: 0.1 + 0.2 prints as 0.3. to_chars ignores the
    // C locale and writes '.', which the loop below replaces.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.') {
            out += settings.DecimalSeparator;
        } else if (c == 'e') {
            out += 'E';
            // The exponent arrives with a sign and at least two digits. The plus and the leading
            // zeros are dropped: "1e+20" becomes "1E20" and "1e-07" becomes "1E-7".
            std::size_t j = i + 1;
            if (text[j] == '-') {
                out += '-';
            }
            ++j;
            while (j + 1 < text.size() && text[j] == '0') {
                ++j;
            }
            out.append(text.substr(j));
            break;
        } else {
            out += c;
        }
    }
    return out;
}

std::string FloatToStr(double value) { return FloatToStr(value, FormatSettings()); }
std::string FloatToStrInvariant(double value) { return FloatToStr(value, TFormatSettings::Invariant()); }

namespace {

// What one section of a pattern asks for. "R$ #,##0.00" gives prefix "R$ ", min_int 1, min_frac 2,
// max_frac 2 and grouping on.
struct NumberSection {
    std::string prefix;
    std::string suffix;
    int min_int = 0;      // "0" placeholders before the point
    int min_frac = 0;     // "0" placeholders after the point
    int max_frac = 0;     // all placeholders after the point
    bool grouping = false;
    // Set by '0' or '#' only; without it the section prints just its literals.
    bool has_placeholder = false;
};

// A ';' inside quotes does not split. The quotes stay in the sections because ParseSection still
// needs them to tell literals from placeholders. There is at least one section, even for an empty
// pattern, so sections[0] exists.
std::vector<std::string> SplitSections(std::string_view pattern) {
    std::vector<std::string> sections(1);
    char quote = '\0';
    for (char c : pattern) {
        if (quote != '\0') {
            if (c == quote) {
                quote = '\0';
            }
            sections.back() += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            sections.back() += c;
        } else if (c == ';') {
            sections.emplace_back();
        } else {
            sections.back() += c;
        }
    }
    return sections;
}

// Reads from left to right in three phases: literals before the number, the number, literals after
// it. The first literal after a placeholder ends the number for good.
NumberSection ParseSection(std::string_view s) {
    NumberSection sec;
    bool after_point = false;
    bool seen_number = false;
    bool number_done = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"' || c == '\'') {
            std::size_t end = s.find(c, i + 1);
            // An unclosed quote takes the rest of the section as literal text.
            std::string_view lit = s.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
            (seen_number ? sec.suffix : sec.prefix).append(lit);
            if (seen_number) {
                number_done = true;
            }
            if (end == std::string_view::npos) {
                break;
            }
            // Moves to the closing quote; the loop's own increment then steps past it.
            i = end;
            continue;
        }
        bool placeholder = c == '0' || c == '#' || c == '.' || c == ',';
        // After the number has ended these characters are plain text: "0 0" prints 5 as "5 0".
        if (placeholder && !number_done) {
            seen_number = true;
            if (c == '.') {
                after_point = true;
            } else if (c == ',') {
                if (!after_point) {
                    // One comma anywhere before the point turns on grouping by threes; its
                    // position does not matter.
                    sec.grouping = true;
                }
            } else {
                sec.has_placeholder = true;
                if (after_point) {
                    ++sec.max_frac;
                    if (c == '0') {
                        // Counts up to the last '0', so a '#' in front of it becomes compulsory:
                        // "0.#0" always shows two decimals.
                        sec.min_frac = sec.max_frac;
                    }
                } else if (c == '0') {
                    ++sec.min_int;
                }
            }
        } else {
            if (seen_number) {
                number_done = true;
            }
            (seen_number ? sec.suffix : sec.prefix) += c;
        }
    }
    return sec;
}

// Expects d already rounded to sec.max_frac places. The sign comes from the negative argument
// alone, not from d.
std::string FormatSection(const NumberSection& sec, const DecimalDigits& d, bool negative,
                          const TFormatSettings& settings) {
    if (!sec.has_placeholder) {
        // A section of literals only prints just its text.
        return sec.prefix + sec.suffix;
    }
    std::string int_part = d.IntegerDigits();
    std::string frac = d.FractionDigits(sec.max_frac);
    // Removes the zeros that only '#' asked for: 1.5 under "0.0##" prints one decimal.
    while (static_cast<int>(frac.size()) > sec.min_frac && !frac.empty() && frac.back() == '0') {
        frac.pop_back();
    }
    // With no '0' before the point a lone zero is left out: "#.##" prints 0.5 as ".5" with '.' as
    // the separator.
    if (int_part == "0" && sec.min_int == 0) {
        int_part.clear();
    }
    while (static_cast<int>(int_part.size()) < sec.min_int) {
        int_part.insert(int_part.begin(), '0');
    }
    std::string grouped;
    if (sec.grouping && int_part.size() > 3) {
        for (std::size_t i = 0; i < int_part.size(); ++i) {
            // A separator goes in wherever the digits left are a multiple of three. 1234567 has
            // seven digits, so it falls before index 1 and index 4: 1.234.567. Zeros added as
            // padding are counted too.
            if (i != 0 && (int_part.size() - i) % 3 == 0) {
                grouped += settings.ThousandSeparator;
            }
            grouped += int_part[i];
        }
    } else {
        grouped = int_part;
    }
    std::string out = sec.prefix;
    // The minus goes between the prefix and the digits: "R$ -5".
    if (negative) {
        out += '-';
    }
    out += grouped;
    // When no decimals remain the separator goes too: "0.##" prints 3 as "3".
    if (!frac.empty()) {
        out += settings.DecimalSeparator;
        out += frac;
    }
    out += sec.suffix;
    return out;
}

}  // namespace

// Sections are positive;negative;zero, and an empty or absent one falls back to the first. The
// choice is made after rounding to the first section's decimals, so -0.004 under
// "0.00;(0.00);zero" prints "zero", and under "0.00" alone it has no minus.
std::string FormatDecimalDigits(std::string_view pattern, DecimalDigits d, const TFormatSettings& settings) {
    std::vector<std::string> sections = SplitSections(pattern);
    NumberSection positive = ParseSection(sections[0]);
    // The negative section may have more decimals, so it must round the unrounded digits. With
    // "0.0;(0.00)", -1.25 prints as (1.25); starting from d it would be (1.30).
    DecimalDigits original = d;
    d.RoundAt(positive.max_frac, DecimalDigits::Rounding::HalfAwayFromZero);
    if (d.IsZero() && sections.size() >= 3 && !sections[2].empty()) {
        return FormatSection(ParseSection(sections[2]), DecimalDigits{}, false, settings);
    }
    if (d.negative && !d.IsZero()) {
        if (sections.size() >= 2 && !sections[1].empty()) {
            NumberSection neg = ParseSection(sections[1]);
            // The negative section shows the sign by its own text, such as parentheses, so no
            // minus is added.
            original.negative = false;
            original.RoundAt(neg.max_frac, DecimalDigits::Rounding::HalfAwayFromZero);
            return FormatSection(neg, original, false, settings);
        }
        return FormatSection(positive, d, true, settings);
    }
    return FormatSection(positive, d, false, settings);
}

std::string FormatFloat(std::string_view pattern, double value, const TFormatSettings& settings) {
    if (pattern.empty()) {
        return FloatToStr(value, settings);
    }
    // Infinities and NaN have no digits to lay out, so the pattern is ignored for them.
    if (!std::isfinite(value)) {
        return NonFinite(value);
    }
    return FormatDecimalDigits(pattern, DecimalDigits::Shortest(value), settings);
}

std::string FormatFloat(std::string_view pattern, double value) {
    return FormatFloat(pattern, value, FormatSettings());
}

std::string FormatFloatInvariant(std::string_view pattern, double value) {
    return FormatFloat(pattern, value, TFormatSettings::Invariant());
}

// ---- text to numbers --------------------------------------------------------------------------

std::optional<double> TryStrToFloat(std::string_view text, const TFormatSettings& settings) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    // Collects the number in the form from_chars reads, with '.' as the point and 'e' for the
    // exponent: "-1,5" with a decimal comma becomes "-1.5".
    std::string canon;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        // A leading plus is accepted but not copied, because from_chars rejects it.
        if (text[i] == '-') {
            canon += '-';
        }
        ++i;
    }
    int mantissa_digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            canon += c;
            ++mantissa_digits;
        } else if (c == settings.DecimalSeparator && !point) {
            canon += '.';
            point = true;
        } else {
            // Any other character ends the mantissa, the thousands separator and a second decimal
            // separator included. "1.234,5" with Brazilian settings stops at the '.', and the
            // leftover makes the result empty.
            break;
        }
    }
    // At least one digit is needed on either side of the point: ",5" and "5," pass, a lone "," or
    // "-" does not.
    if (mantissa_digits == 0) {
        return std::nullopt;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        canon += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            canon += text[i];
            ++i;
        }
        int exp_digits = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            canon += text[i];
            ++exp_digits;
        }
        // An 'e' without digits after it, as in "1e", makes the whole text invalid.
        if (exp_digits == 0) {
            return std::nullopt;
        }
    }
    if (i != text.size()) {
        return std::nullopt;
    }
    double value = 0;
    auto r = std::from_chars(canon.data(), canon.data() + canon.size(), value);
    // A value beyond the range of double, such as "1e999", also gives no result rather than
    // infinity.
    if (r.ec != std::errc{} || r.ptr != canon.data() + canon.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> TryStrToFloatInvariant(std::string_view text) {
    return TryStrToFloat(text, TFormatSettings::Invariant());
}

double StrToFloat(std::string_view text, const TFormatSettings& settings) {
    if (auto v = TryStrToFloat(text, settings)) {
        return *v;
    }
    // The message quotes the text as it was passed in, untrimmed.
    throw EConvertError("'" + std::string(text) + "' não é um valor numérico válido");
}

double StrToFloat(std::string_view text) { return StrToFloat(text, FormatSettings()); }
double StrToFloatInvariant(std::string_view text) { return StrToFloat(text, TFormatSettings::Invariant()); }

// Ties go to the even digit: with 0 decimals, 2.5 gives 2 and 3.5 gives 4, whereas FormatFloat
// under "0" rounds 2.5 away from zero to 3. Non-finite values, and decimals outside -15 to 15,
// return the value unchanged.
double RoundHalfEven(double value, int decimals) {
    if (!std::isfinite(value) || decimals > 15 || decimals < -15) {
        return value;
    }
    DecimalDigits d = DecimalDigits::Shortest(value);
    d.RoundAt(decimals, DecimalDigits::Rounding::HalfEven);
    return d.ToDouble();
}

}  // namespace talvane
