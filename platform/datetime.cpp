/*
 * Converts between serial day numbers (whole days from 1899-12-30, the time as the fraction),
 * calendar parts, system time and text, and works out UTC offsets. Most conversions meet in
 * ToSysTime and FromSysTime, which work in whole milliseconds; DecodeDateTime splits that into the
 * parts used for formatting, day of week and the zone rules. The parsers share a small
 * left-to-right cursor, check the calendar date and compose the result the same way. The time-zone
 * settings are process-wide state behind a mutex, and callers get copies.
 */
#include "platform/datetime.h"

#include <cmath>
#include <ctime>
#include <mutex>

#include "platform/text.h"

namespace talvane {

namespace {

using std::chrono::days;
using std::chrono::milliseconds;
using std::chrono::sys_days;

// Day 0 of TDateTime (1899-12-30) counted from the Unix epoch.
constexpr long long kEpochShift = 25569;
// One day below the first date because before day 0 the time is carried downward: noon of
// 0001-01-01 is -693593.5. What still falls before year 1 is caught by the year test in
// DecodeDateTime.
constexpr double kMinSerial = -693594.0;  // 0001-01-01 is -693593
constexpr double kMaxSerial = 2958466.0;  // 9999-12-31 is 2958465

// The width counts digits without the sign, and longer numbers are not cut: Pad(-5, 2) is "-05"
// and Pad(123, 2) is "123".
std::string Pad(long long value, int width) {
    std::string s = std::to_string(value < 0 ? -value : value);
    if (static_cast<int>(s.size()) < width) {
        s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
    }
    return value < 0 ? "-" + s : s;
}

[[noreturn]] void BadText(std::string_view what, std::string_view text) {
    throw EConvertError("'" + std::string(text) + "' não é " + std::string(what) + " válida");
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads text left to right; every reader below fails by returning false.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;

    bool AtEnd() const { return i >= s.size(); }
    // The '\0' at the end lets callers compare the next character without testing for the end
    // first.
    char Peek() const { return AtEnd() ? '\0' : s[i]; }
    bool Take(char c) {
        if (Peek() == c) {
            ++i;
            return true;
        }
        return false;
    }
    // Exactly `n` digits.
    bool Digits(int n, int& out) {
        // On failure the position may already have moved while `out` is untouched; callers give up
        // on the text instead of trying another reading.
        int v = 0;
        for (int k = 0; k < n; ++k) {
            if (AtEnd() || !IsDigit(s[i])) {
                return false;
            }
            v = v * 10 + (s[i++] - '0');
        }
        out = v;
        return true;
    }
    // Between `min` and `max` digits.
    bool DigitRun(int min, int max, int& out) {
        int v = 0;
        int n = 0;
        // Stops at `max` even when more digits follow: with a maximum of 2, "123" reads 12 and
        // leaves the 3 to fail at whatever is expected next.
        while (n < max && !AtEnd() && IsDigit(s[i])) {
            v = v * 10 + (s[i++] - '0');
            ++n;
        }
        out = v;
        return n >= min;
    }
};

std::string_view TrimBlanks(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// "hh:nn[:ss[(.|,)f...]]" as milliseconds of the day (the fraction rounded, so up to 86400000).
bool ReadTime(Cursor& c, long long& ms_of_day) {
    int h = 0, n = 0, s = 0;
    if (!c.Digits(2, h) || !c.Take(':') || !c.Digits(2, n)) {
        return false;
    }
    double frac = 0;
    if (c.Take(':')) {
        if (!c.Digits(2, s)) {
            return false;
        }
        if (c.Peek() == '.' || c.Peek() == ',') {
            ++c.i;
            double scale = 0.1;
            int count = 0;
            while (!c.AtEnd() && IsDigit(c.Peek())) {
                // Nine fraction digits count toward the value; further ones are consumed so that a
                // long fraction is still accepted.
                if (count < 9) {
                    frac += (c.Peek() - '0') * scale;
                    scale /= 10;
                }
                ++count;
                ++c.i;
            }
            if (count == 0) {
                return false;
            }
        }
    }
    // Refuses hour 24 and second 60, so a leap second in a text is an error.
    if (!IsValidTime(h, n, s, 0)) {
        return false;
    }
    // Rounding can reach the next day: "23:59:59.9996" gives 86399000 + 1000 = 86400000, which
    // Compose turns into midnight of the following date.
    ms_of_day = ((h * 60LL + n) * 60 + s) * 1000 + std::llround(frac * 1000);
    return true;
}

// "Z", "+hh:mm", "+hhmm" or "+hh" in minutes.
bool ReadOffset(Cursor& c, int& minutes) {
    if (c.Take('Z') || c.Take('z')) {
        minutes = 0;
        return true;
    }
    char sign = c.Peek();
    if (sign != '+' && sign != '-') {
        return false;
    }
    ++c.i;
    int h = 0, m = 0;
    if (!c.Digits(2, h)) {
        return false;
    }
    // After a colon the minutes are required; without one they are read only if a digit follows.
    // "-03:00" gives -180, "+0530" gives 330 and "+05" gives 300.
    if (c.Take(':')) {
        if (!c.Digits(2, m)) {
            return false;
        }
    } else if (!c.AtEnd() && IsDigit(c.Peek())) {
        if (!c.Digits(2, m)) {
            return false;
        }
    }
    if (h > 23 || m > 59) {
        return false;
    }
    minutes = (h * 60 + m) * (sign == '-' ? -1 : 1);
    return true;
}

// The date must have passed IsValidDate. The milliseconds are simply added, so a full day's worth
// moves on to the next date.
SysMillis Compose(int y, int m, int d, long long ms_of_day) {
    return SysMillis(sys_days(std::chrono::year(y) / m / d)) + milliseconds(ms_of_day);
}

// Returns the day and puts the month in `month`. For 2018, h = 10, l = 0 and m = 0, so the sum is
// 124: 124 / 31 = 4 and 124 % 31 + 1 = 1, the first of April.
int EasterDayOfYearMonth(int year, int& month) {
    // Anonymous Gregorian algorithm.
    int a = year % 19, b = year / 100, c = year % 100, d = b / 4, e = b % 4;
    int f = (b + 8) / 25, g = (b - f + 1) / 3, h = (19 * a + b - d - g + 15) % 30;
    int i = c / 4, k = c % 4, l = (32 + 2 * e + 2 * i - h - k) % 7;
    int m = (a + 11 * h + 22 * l) / 451;
    month = (h + l - 7 * m + 114) / 31;
    return ((h + l - 7 * m + 114) % 31) + 1;
}

// The inverse of the shift in ToSysTime: 1970-01-01 gives 25569 and 1899-12-30 gives 0. Earlier
// dates are negative.
long long SerialDay(int y, int m, int d) {
    return sys_days(std::chrono::year(y) / m / d).time_since_epoch().count() + kEpochShift;
}

long long NthSunday(int year, int month, int nth) {
    long long first = SerialDay(year, month, 1);
    // Serial 1 (1899-12-31) was a Sunday.
    long long dow = ((first - 1) % 7 + 7) % 7;  // 0 = Sunday
    // The outer modulo keeps a month that starts on a Sunday at its first day. November 2018 began
    // on a Thursday (dow 4), so 3 days are added and the first Sunday is the 4th.
    return first + (7 - dow) % 7 + 7LL * (nth - 1);
}

// Guards g_tz, whose offset text could otherwise be read while another thread assigns it.
std::mutex g_tz_mutex;
TTimeZoneSettings g_tz;

}  // namespace

bool IsLeapYear(int year) noexcept { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) noexcept {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Tested before indexing the table; 0 days makes no day of such a month valid.
    if (month < 1 || month > 12) {
        return 0;
    }
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValidDate(int year, int month, int day) noexcept {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

bool IsValidTime(int hour, int minute, int second, int millisecond) noexcept {
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
           millisecond >= 0 && millisecond < 1000;
}

std::optional<TDateTime> TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                                           int millisecond) noexcept {
    if (!IsValidDate(year, month, day) || !IsValidTime(hour, minute, second, millisecond)) {
        return std::nullopt;
    }
    double date = static_cast<double>(SerialDay(year, month, day));
    double time = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / MSecsPerDay;
    // Before day 0 the time is subtracted, so that the fraction's size is still the time of day:
    // 1899-12-29 06:00 is -1.25, not -0.75.
    return date >= 0 ? date + time : date - time;
}

TDateTime EncodeDate(int year, int month, int day) {
    if (auto v = TryEncodeDateTime(year, month, day)) {
        return *v;
    }
    throw EConvertError("Data inválida: " + Pad(year, 4) + "-" + Pad(month, 2) + "-" + Pad(day, 2));
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    if (!IsValidTime(hour, minute, second, millisecond)) {
        throw EConvertError("Hora inválida: " + Pad(hour, 2) + ":" + Pad(minute, 2) + ":" + Pad(second, 2) +
                            "." + Pad(millisecond, 3));
    }
    // A bare time is the fraction alone, which puts it on day 0: 06:00 is 0.25.
    return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / MSecsPerDay;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    if (auto v = TryEncodeDateTime(year, month, day, hour, minute, second, millisecond)) {
        return *v;
    }
    // The failure came from the date or the time, so one of these two calls raises with a message
    // naming the bad part; the last throw only closes the function.
    EncodeDate(year, month, day);
    EncodeTime(hour, minute, second, millisecond);
    throw EConvertError("Data e hora inválidas");
}

SysMillis ToSysTime(TDateTime value) {
    // NaN compares false with both bounds, so it needs the isfinite test, and must be stopped
    // before the cast to an integer.
    if (!std::isfinite(value) || value < kMinSerial || value >= kMaxSerial) {
        throw EConvertError("Data e hora fora do intervalo");
    }
    // Truncation toward zero matches the downward fraction of negative serials: -1.25 splits into
    // day -1 and 0.25, which is 1899-12-29 06:00.
    double whole = std::trunc(value);
    double frac = std::fabs(value - whole);
    // Rounding to a millisecond recovers times that a binary fraction cannot hold exactly. It may
    // give a whole day, which the addition carries into the next date.
    auto ms = std::llround(frac * MSecsPerDay);
    return SysMillis(sys_days(days(static_cast<long long>(whole) - kEpochShift))) + milliseconds(ms);
}

TDateTime FromSysTime(SysMillis time) {
    // floor, not a cast, keeps the time of day from going negative for moments before 1970.
    auto day = std::chrono::floor<days>(time);
    long long serial = day.time_since_epoch().count() + kEpochShift;
    double frac = static_cast<double>((time - day).count()) / MSecsPerDay;
    // Mirrors TryEncodeDateTime: the time moves away from zero on both sides of day 0.
    double value = serial >= 0 ? static_cast<double>(serial) + frac : static_cast<double>(serial) - frac;
    if (value < kMinSerial || value >= kMaxSerial) {
        throw EConvertError("Data e hora fora do intervalo");
    }
    return value;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
    SysMillis t = ToSysTime(value);
    // Split after ToSysTime has rounded, so date and time agree: a value a fraction of a
    // millisecond short of midnight decodes as 00:00 of the next day.
    auto day = std::chrono::floor<days>(t);
    std::chrono::year_month_day ymd(day);
    long long ms = (t - day).count();
    TDateTimeParts p;
    p.Year = static_cast<int>(ymd.year());
    p.Month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    p.Day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    p.Millisecond = static_cast<int>(ms % 1000);
    ms /= 1000;
    p.Second = static_cast<int>(ms % 60);
    ms /= 60;
    p.Minute = static_cast<int>(ms % 60);
    p.Hour = static_cast<int>(ms / 60);
    // Still needed after ToSysTime's range test: the lowest serials it admits lie before year 1,
    // and rounding can push the last instant of 9999 into the next year.
    if (p.Year < 1 || p.Year > 9999) {
        throw EConvertError("Data e hora fora do intervalo");
    }
    return p;
}

TDateTime DateOf(TDateTime value) {
    // Goes through the decoded parts instead of truncating the number, so the rounding to
    // milliseconds is the one DecodeDateTime applies.
    TDateTimeParts p = DecodeDateTime(value);
    return EncodeDate(p.Year, p.Month, p.Day);
}

TDateTime TimeOf(TDateTime value) {
    TDateTimeParts p = DecodeDateTime(value);
    // Built from the parts, so the result is a positive fraction for dates before day 0 as well.
    return EncodeTime(p.Hour, p.Minute, p.Second, p.Millisecond);
}

int DayOfWeek(TDateTime value) {
    TDateTimeParts p = DecodeDateTime(value);
    // The result runs from 1 for Sunday to 7 for Saturday. Serial 1 gives 0 + 1; the double modulo
    // keeps negative serials in the same range.
    long long serial = SerialDay(p.Year, p.Month, p.Day);
    // Serial 1 (1899-12-31) was a Sunday.
    return static_cast<int>(((serial - 1) % 7 + 7) % 7) + 1;
}

// Milliseconds and seconds cover years 1..9999; the clock's nanoseconds end in 2262.
TDateTime SysTimeToLocal(SysMillis ms_time) {
    // Rounded down so that the milliseconds left over are 0 to 999 before 1970 too: -1 ms is
    // second -1 plus 999.
    auto secs = std::chrono::floor<std::chrono::seconds>(ms_time);
    const std::time_t t = static_cast<std::time_t>(secs.time_since_epoch().count());
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) {
        throw EConvertError("Data e hora fora do intervalo");
    }
    auto ms = static_cast<int>((ms_time - secs).count());
    // A leap second reported as 60 is taken as 59, because TryEncodeDateTime would refuse it.
    auto v = TryEncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                               tm.tm_sec == 60 ? 59 : tm.tm_sec, ms);
    if (!v) {
        throw EConvertError("Data e hora fora do intervalo");
    }
    return *v;
}

std::chrono::system_clock::time_point LocalToSysTime(TDateTime local) {
    TDateTimeParts p = DecodeDateTime(local);
    std::tm tm{};
    tm.tm_year = p.Year - 1900;
    tm.tm_mon = p.Month - 1;
    tm.tm_mday = p.Day;
    tm.tm_hour = p.Hour;
    tm.tm_min = p.Minute;
    tm.tm_sec = p.Second;
    // Negative leaves it to mktime to find out whether daylight saving applies on that date; 0
    // would treat the time as standard and could shift it by an hour.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    // The tm structure has no field for milliseconds, so they are added back afterwards.
    return std::chrono::system_clock::from_time_t(t) + milliseconds(p.Millisecond);
}

TDateTime Now() { return SysTimeToLocal(std::chrono::system_clock::now()); }
TDateTime Today() { return DateOf(Now()); }
TDateTime NowUtc() {
    return FromSysTime(std::chrono::floor<milliseconds>(std::chrono::system_clock::now()));
}

std::uint64_t TickCount64() {
    // The steady clock does not follow changes to the system time, so differences between two
    // readings are usable; a single reading is not a date.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

int LocalUtcOffsetMinutes(std::chrono::system_clock::time_point at) {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) {
        return 0;
    }
    // tm_gmtoff is in seconds east of UTC: -10800 becomes -180.
    return static_cast<int>(tm.tm_gmtoff / 60);
}

int CurrentUtcOffsetMinutes() { return LocalUtcOffsetMinutes(std::chrono::system_clock::now()); }

std::string UtcOffsetText(int minutes) {
    // The sign is taken off first so that hours and minutes divide as positives: -210 becomes
    // "-03:30". Zero is written "+00:00".
    int a = minutes < 0 ? -minutes : minutes;
    std::string out(1, minutes < 0 ? '-' : '+');
    out += Pad(a / 60, 2);
    out += ':';
    out += Pad(a % 60, 2);
    return out;
}

std::optional<int> ParseUtcOffset(std::string_view text) {
    Cursor c{TrimBlanks(text)};
    int minutes = 0;
    // Text left over after the offset makes the whole input invalid, apart from surrounding
    // blanks.
    if (!ReadOffset(c, minutes) || !c.AtEnd()) {
        return std::nullopt;
    }
    return minutes;
}

// ---- formatting ---------------------------------------------------------------------------------

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Walks the layout in runs of one letter, ignoring case, and appends what each run stands for.
// `serial` must be the day of `p`, as the weekday names come from it. Compound codes expand by
// calling this again with a layout from the settings.
void FormatInto(std::string& out, std::string_view layout, const TDateTimeParts& p, long long serial,
                bool has_time, const TFormatSettings& fs, int depth) {
    // The formats in the settings are free text and may name a compound code themselves, such as a
    // short date containing "c"; without the limit that would recurse forever.
    if (depth > 3) {
        return;
    }
    bool twelve = false;
    // Searched ahead because the hour usually stands before its marker: "h:nn am/pm" must know at
    // the h that the clock has twelve hours.
    for (std::size_t k = 0; k < layout.size(); ++k) {
        if (StartsWithNoCase(layout.substr(k), "am/pm") || StartsWithNoCase(layout.substr(k), "a/p")) {
            twelve = true;
        }
    }
    // Lets "m" mean minutes after an hour: "hh:mm" prints minutes, "dd/mm" the month. A run of m,
    // n or s clears it again; separators do not.
    bool after_hour = false;
    std::size_t i = 0;
    while (i < layout.size()) {
        char c = layout[i];
        char lc = Lower(c);
        if (c == '"' || c == '\'') {
            // Quoted text is copied without interpretation, quotes left out; an unclosed quote
            // takes the rest of the layout.
            std::size_t end = layout.find(c, i + 1);
            out.append(layout.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
            i = end == std::string_view::npos ? layout.size() : end + 1;
            continue;
        }
        if (lc == 'a' && StartsWithNoCase(layout.substr(i), "am/pm")) {
            bool upper = c == 'A';
            out += p.Hour < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
            i += 5;
            continue;
        }
        if (lc == 'a' && StartsWithNoCase(layout.substr(i), "a/p")) {
            bool upper = c == 'A';
            out += p.Hour < 12 ? (upper ? "A" : "a") : (upper ? "P" : "p");
            i += 3;
            continue;
        }
        std::size_t run = 1;
        // Compared in lower case, so "Mm" is one run of two.
        while (i + run < layout.size() && Lower(layout[i + run]) == lc) {
            ++run;
        }
        switch (lc) {
            case 'y':
                // One or two letters give the year within its century, longer runs four digits:
                // 2024 is "24" or "2024".
                out += run <= 2 ? Pad(p.Year % 100, 2) : Pad(p.Year, 4);
                break;
            case 'm':
                if (after_hour && run <= 2) {
                    out += run == 1 ? std::to_string(p.Minute) : Pad(p.Minute, 2);
                } else if (run == 1) {
                    out += std::to_string(p.Month);
                } else if (run == 2) {
                    out += Pad(p.Month, 2);
                } else if (run == 3) {
                    out += fs.ShortMonthNames[static_cast<std::size_t>(p.Month - 1)];
                } else {
                    out += fs.LongMonthNames[static_cast<std::size_t>(p.Month - 1)];
                }
                after_hour = false;
                break;
            case 'd': {
                // 0 is Sunday, the index into both lists of day names.
                std::size_t dow = static_cast<std::size_t>((((serial - 1) % 7) + 7) % 7);
                if (run == 1) {
                    out += std::to_string(p.Day);
                } else if (run == 2) {
                    out += Pad(p.Day, 2);
                } else if (run == 3) {
                    out += fs.ShortDayNames[dow];
                } else if (run == 4) {
                    out += fs.LongDayNames[dow];
                } else {
                    // Five or more letters stand for the whole short date of the settings.
                    FormatInto(out, fs.ShortDateFormat, p, serial, has_time, fs, depth + 1);
                }
                break;
            }
            case 'h': {
                int h = p.Hour;
                if (twelve) {
                    // Hours 0 and 12 both show as 12, and 13 shows as 1.
                    h = h % 12 == 0 ? 12 : h % 12;
                }
                out += run == 1 ? std::to_string(h) : Pad(h, 2);
                after_hour = true;
                break;
            }
            case 'n':
                out += run == 1 ? std::to_string(p.Minute) : Pad(p.Minute, 2);
                after_hour = false;
                break;
            case 's':
                out += run == 1 ? std::to_string(p.Second) : Pad(p.Second, 2);
                after_hour = false;
                break;
            case 'z':
                out += run == 1 ? std::to_string(p.Millisecond) : Pad(p.Millisecond, 3);
                break;
            case 't':
                FormatInto(out, run == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, serial, has_time, fs,
                           depth + 1);
                break;
            case 'c':
                FormatInto(out, fs.ShortDateFormat, p, serial, has_time, fs, depth + 1);
                // At exactly midnight the time part is left out, so a pure date prints without
                // "00:00:00".
                if (has_time) {
                    out += ' ';
                    FormatInto(out, fs.LongTimeFormat, p, serial, has_time, fs, depth + 1);
                }
                break;
            case '/':
                out.append(run, fs.DateSeparator);
                break;
            case ':':
                out.append(run, fs.TimeSeparator);
                break;
            default:
                out.append(layout.substr(i, run));
                break;
        }
        i += run;
    }
}

}  // namespace

std::string FormatDateTime(std::string_view layout, TDateTime value, const TFormatSettings& settings) {
    // Decoding first means the weekday, the midnight test and the printed parts all come from the
    // same rounded value.
    TDateTimeParts p = DecodeDateTime(value);
    long long serial = SerialDay(p.Year, p.Month, p.Day);
    bool has_time = p.Hour != 0 || p.Minute != 0 || p.Second != 0 || p.Millisecond != 0;
    std::string out;
    FormatInto(out, layout, p, serial, has_time, settings, 0);
    return out;
}

std::string FormatDateTime(std::string_view layout, TDateTime value) {
    return FormatDateTime(layout, value, *SharedFormatSettings());
}

std::string DateToStr(TDateTime value) {
    // The local copy keeps the pattern and the names from one state of the settings, and keeps
    // alive the text that the layout view refers to.
    TFormatSettings fs = FormatSettings();
    return FormatDateTime(fs.ShortDateFormat, value, fs);
}

std::string TimeToStr(TDateTime value) {
    TFormatSettings fs = FormatSettings();
    return FormatDateTime(fs.LongTimeFormat, value, fs);
}

std::string DateTimeToStr(TDateTime value) { return FormatDateTime("c", value); }

// ---- reading ------------------------------------------------------------------------------------

TIsoDateTime ParseIso8601(std::string_view text) {
    Cursor c{TrimBlanks(text)};
    int y = 0, m = 0, d = 0;
    if (!c.Digits(4, y) || !c.Take('-') || !c.Digits(2, m) || !c.Take('-') || !c.Digits(2, d) ||
        !IsValidDate(y, m, d)) {
        // A failed pattern and an impossible date such as 2023-02-29 give the same message, which
        // quotes the text as received.
        BadText("uma data e hora ISO 8601", text);
    }
    long long ms = 0;
    TIsoDateTime result;
    if (!c.AtEnd()) {
        char sep = c.Peek();
        if (sep != 'T' && sep != 't' && sep != ' ') {
            BadText("uma data e hora ISO 8601", text);
        }
        ++c.i;
        if (!ReadTime(c, ms)) {
            BadText("uma data e hora ISO 8601", text);
        }
        if (!c.AtEnd()) {
            int offset = 0;
            if (!ReadOffset(c, offset) || !c.AtEnd()) {
                BadText("uma data e hora ISO 8601", text);
            }
            // The offset is reported beside the wall time, not applied to it:
            // "2024-03-05T10:20:30-03:00" yields 10:20:30 and -180. Without one the field stays
            // unset, which Iso8601ToLocal relies on.
            result.OffsetMinutes = offset;
        }
    }
    result.WallTime = FromSysTime(Compose(y, m, d, ms));
    return result;
}

TDateTime Iso8601ToLocal(std::string_view text) {
    TIsoDateTime iso = ParseIso8601(text);
    if (!iso.OffsetMinutes) {
        // With no offset the text is taken as local time already.
        return iso.WallTime;
    }
    // UTC is the wall time minus the offset: 10:00 at -03:00 is 10:00 + 3 h = 13:00 UTC, which is
    // then shown in the system's zone.
    SysMillis utc = ToSysTime(iso.WallTime) - std::chrono::minutes(*iso.OffsetMinutes);
    return SysTimeToLocal(utc);
}

std::optional<TDateTime> TryIso8601ToLocal(std::string_view text) noexcept {
    try {
        return Iso8601ToLocal(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

TDateTime IsoDateToDate(std::string_view text) {
    // Stricter than the other readers: blanks around the date or a time after it are refused.
    Cursor c{text};
    int y = 0, m = 0, d = 0;
    if (!c.Digits(4, y) || !c.Take('-') || !c.Digits(2, m) || !c.Take('-') || !c.Digits(2, d) || !c.AtEnd() ||
        !IsValidDate(y, m, d)) {
        BadText("uma data no formato yyyy-MM-dd", text);
    }
    return EncodeDate(y, m, d);
}

TDateTime DayFirstToDateTime(std::string_view text) {
    Cursor c{TrimBlanks(text)};
    int y = 0, m = 0, d = 0;
    // The two separators are read independently, so "5/3-2024" is accepted as well.
    auto date_sep = [&c] { return c.Take('-') || c.Take('/'); };
    if (!c.DigitRun(1, 2, d) || !date_sep() || !c.DigitRun(1, 2, m) || !date_sep() || !c.Digits(4, y) ||
        !IsValidDate(y, m, d)) {
        BadText("uma data e hora no formato dd-mm-yyyy", text);
    }
    long long ms = 0;
    if (!c.AtEnd()) {
        // The time needs its separator and must end the text; an offset after it is an error here.
        if (!(c.Take(' ') || c.Take('T')) || !ReadTime(c, ms) || !c.AtEnd()) {
            BadText("uma data e hora no formato dd-mm-yyyy", text);
        }
    }
    return FromSysTime(Compose(y, m, d, ms));
}

TDateTime ReadDateTimeByLayout(std::string_view text, std::string_view layout) {
    // The order of the parts as the layout names them.
    char order[3] = {'Y', 'M', 'D'};
    {
        int n = 0;
        char last = '\0';
        for (char ch : layout) {
            char u = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
            // A run of the same letter counts once, so "dd/mm/yyyy" gives D, M, Y. A part that
            // comes back later counts again: minutes written "mm" after a full date would be a
            // fourth part and raise, so they must be "nn".
            if ((u == 'Y' || u == 'M' || u == 'D') && u != last) {
                if (n == 3) {
                    throw EConvertError("Formato de data inválido: " + std::string(layout));
                }
                order[n++] = u;
            }
            last = u;
        }
        if (n != 3 || order[0] == order[1] || order[1] == order[2] || order[0] == order[2]) {
            throw EConvertError("Formato de data inválido: " + std::string(layout));
        }
    }
    Cursor c{TrimBlanks(text)};
    int y = -1, m = -1, d = -1;
    for (int k = 0; k < 3; ++k) {
        if (k > 0 && !(c.Take('-') || c.Take('/'))) {
            BadText("uma data", text);
        }
        int v = 0;
        // The year needs four digits while day and month take one or two, whatever order the
        // layout gives.
        bool ok = order[k] == 'Y' ? c.Digits(4, v) : c.DigitRun(1, 2, v);
        if (!ok) {
            BadText("uma data", text);
        }
        (order[k] == 'Y' ? y : order[k] == 'M' ? m : d) = v;
    }
    long long ms = 0;
    if (!c.AtEnd()) {
        if (!(c.Take('T') || c.Take(' ')) || !ReadTime(c, ms)) {
            BadText("uma data", text);
        }
        // An offset is checked for form and then dropped: the result is the wall time as written.
        int offset = 0;
        if (!c.AtEnd() && (!ReadOffset(c, offset) || !c.AtEnd())) {
            BadText("uma data", text);
        }
    }
    // Year 0000 stands for an empty date and gives 0. It must come before the calendar test, which
    // would refuse it: "00/00/0000" reads as 0.
    if (y == 0) {
        return 0;
    }
    if (!IsValidDate(y, m, d)) {
        BadText("uma data", text);
    }
    return FromSysTime(Compose(y, m, d, ms));
}

// ---- the engine's time-zone service -------------------------------------------------------------

void SetTimeZoneSettings(const TTimeZoneSettings& settings) {
    // The same lock as in GetTimeZoneSettings, which hands out a copy, so readers do not see a
    // half-written mode and offset.
    std::lock_guard lock(g_tz_mutex);
    g_tz = settings;
}

TTimeZoneSettings GetTimeZoneSettings() {
    std::lock_guard lock(g_tz_mutex);
    return g_tz;
}

bool IsBrazilianDaylightSaving(TDateTime at) {
    TDateTimeParts p = DecodeDateTime(at);
    double day = static_cast<double>(SerialDay(p.Year, p.Month, p.Day));
    // A season starts in the year before its February end; look at the one that may hold `at`.
    int start_year = p.Month >= 7 ? p.Year : p.Year - 1;
    // The season that began in 2018 is the last one this rule knows.
    if (start_year > 2018 || start_year < 1) {
        return false;
    }
    // Seasons open on the third Sunday of October, the one of 2018 on the first Sunday of
    // November.
    long long start = start_year == 2018 ? NthSunday(2018, 11, 1) : NthSunday(start_year, 10, 3);
    int end_year = start_year + 1;
    long long end = NthSunday(end_year, 2, 3);
    int easter_month = 0;
    int easter_day = EasterDayOfYearMonth(end_year, easter_month);
    long long carnival = SerialDay(end_year, easter_month, easter_day) - 49;
    // The end moves a week when it would fall on carnival Sunday, 49 days before Easter. In 2015
    // Easter was 5 April and carnival 15 February, also the third Sunday, so the season ended on
    // the 22nd.
    if (end == carnival) {
        end += 7;
    }
    // Whole days are compared: the opening day counts as summer, the closing day does not,
    // whatever the hour.
    return day >= static_cast<double>(start) && day < static_cast<double>(end);
}

std::string StateUtcOffset(std::string_view uf, TDateTime at) {
    // Compared as given: any text but the codes below counts as a "-03:00" state.
    std::string code(uf);
    if (code.empty() || code == "90" || code == "91") {
        code = "DF";
    }
    auto in = [&code](std::initializer_list<std::string_view> list) {
        for (std::string_view s : list) {
            if (code == s) {
                return true;
            }
        }
        return false;
    };
    if (code == "AC") {
        return "-05:00";
    }
    // The date is looked at only for the states listed, which are the ones whose offset moves; AM,
    // RR and RO keep "-04:00" all year.
    bool summer = in({"MT", "MS", "GO", "MG", "ES", "RJ", "SP", "PR", "SC", "RS", "DF"}) &&
                  IsBrazilianDaylightSaving(at);
    if (in({"AM", "RR", "RO", "MT", "MS"})) {
        // MT and MS are in both lists, so summer takes them from "-04:00" to "-03:00".
        return summer ? "-03:00" : "-04:00";
    }
    return summer ? "-02:00" : "-03:00";
}

std::string TimeZoneOffsetText(TDateTime at, std::string_view uf) {
    TTimeZoneSettings tz = GetTimeZoneSettings();
    switch (tz.Mode) {
        case TTimeZoneMode::tzFixo:
            // Handed back as stored, without a check of its form.
            return tz.FixedOffset;
        case TTimeZoneMode::tzUF:
            return StateUtcOffset(uf, at);
        case TTimeZoneMode::tzSistema:
            break;
    }
    return UtcOffsetText(CurrentUtcOffsetMinutes());
}

TDateTime NowAtTimeZone(const TTimeZoneSettings& settings, std::string_view uf) {
    const TDateTime utc = NowUtc();
    std::optional<int> minutos;
    switch (settings.Mode) {
        case TTimeZoneMode::tzFixo:
            minutos = ParseUtcOffset(settings.FixedOffset);
            break;
        case TTimeZoneMode::tzUF:
            // The state's rule is stated in its local time; three hours west of UTC is close enough
            // to pick the season.
            minutos = ParseUtcOffset(StateUtcOffset(uf, utc - 3.0 / 24.0));
            break;
        case TTimeZoneMode::tzSistema:
            break;
    }
    // Reached without minutes in system mode, or when the fixed offset cannot be parsed; both fall
    // back to the machine's local time.
    if (!minutos) return Now();
    // Minutes become a fraction of a day: -180 / 1440 = -0.125. Plain addition is right because
    // today's serial is positive.
    return utc + static_cast<double>(*minutos) / (24.0 * 60.0);
}

std::string DateTimeWithOffset(TDateTime value, std::string_view uf) {
    // Invariant settings keep the separators independent of the user's, and the quotes keep T from
    // being read as the time code. Milliseconds are left out.
    return FormatDateTime("yyyy-mm-dd\"T\"hh:nn:ss", value, TFormatSettings::Invariant()) +
           TimeZoneOffsetText(value, uf);
}

}  // namespace talvane
