// Number and date conventions of the process, and number <-> text conversions that follow them or the
// invariant form. Nothing here reads or changes the C locale.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace talvane {

// A text that cannot be read as the number or date asked for.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TFormatSettings {
    char DecimalSeparator = ',';
    char ThousandSeparator = '.';
    char DateSeparator = '/';
    std::string ShortDateFormat = "dd/mm/yyyy";
    char TimeSeparator = ':';
    std::string LongTimeFormat = "hh:nn:ss";
    std::string ShortTimeFormat = "hh:nn";
    std::array<std::string, 12> ShortMonthNames{"jan", "fev", "mar", "abr", "mai", "jun",
                                                "jul", "ago", "set", "out", "nov", "dez"};
    std::array<std::string, 12> LongMonthNames{"janeiro", "fevereiro", "março",    "abril",
                                               "maio",    "junho",     "julho",    "agosto",
                                               "setembro", "outubro",  "novembro", "dezembro"};
    // Sunday first.
    std::array<std::string, 7> ShortDayNames{"dom", "seg", "ter", "qua", "qui", "sex", "sáb"};
    std::array<std::string, 7> LongDayNames{"domingo", "segunda-feira", "terça-feira", "quarta-feira",
                                            "quinta-feira", "sexta-feira", "sábado"};

    // Brazilian conventions: "," decimals, "." thousands, "dd/mm/yyyy", "hh:nn:ss".
    static TFormatSettings Brazilian();
    // The fixed form of files and exchanges: "." decimals, "," thousands, "mm/dd/yyyy", English names.
    static TFormatSettings Invariant();
    // The separators and date/time orders of the user's locale (LC_ALL / LC_NUMERIC / LC_TIME from the
    // environment, read without touching the process locale); Brazilian where the locale is C/POSIX,
    // missing or unreadable.
    static TFormatSettings FromUserLocale();
};

// The process-wide settings. Until set they are FromUserLocale(); start-up and tests set them.
TFormatSettings FormatSettings();
// The same, without a copy: a later SetFormatSettings leaves the ones held unchanged.
std::shared_ptr<const TFormatSettings> SharedFormatSettings();
void SetFormatSettings(const TFormatSettings& settings);

// General form with up to 15 significant digits, no thousands separator ("1234,5", "0,1", "1E20").
std::string FloatToStr(double value);
std::string FloatToStr(double value, const TFormatSettings& settings);
std::string FloatToStrInvariant(double value);

// Delphi-style numeric pattern: "0" digit, "#" optional digit, "." decimal point, "," anywhere in the
// integer part turns on thousands grouping, quoted '..' or ".." and other characters are literal,
// up to three sections "positive;negative;zero". Rounds half away from zero on the decimal digits.
// An empty pattern gives FloatToStr.
std::string FormatFloat(std::string_view pattern, double value);
std::string FormatFloat(std::string_view pattern, double value, const TFormatSettings& settings);
std::string FormatFloatInvariant(std::string_view pattern, double value);

// Reads an optional sign, digits with at most one decimal separator and an optional exponent; blanks
// around are ignored; no thousands separators, no "inf"/"nan". Raises EConvertError otherwise.
double StrToFloat(std::string_view text);
double StrToFloat(std::string_view text, const TFormatSettings& settings);
double StrToFloatInvariant(std::string_view text);
std::optional<double> TryStrToFloat(std::string_view text, const TFormatSettings& settings);
std::optional<double> TryStrToFloatInvariant(std::string_view text);

// Rounds to `decimals` places (0..15) with ties to the even neighbour. A tie is decided on the
// shortest decimal text that reads back as the same double, i.e. the number as written: 2.675 is a tie
// and gives 2.68, 2.665 gives 2.66, 0.125 gives 0.12, -2.5 with 0 places gives -2.
double RoundHalfEven(double value, int decimals);

}  // namespace talvane
