// Date-times as days since 1899-12-30 with the time of day as the fraction (0 is the empty date),
// their texts, ISO 8601 and the other readers, UTC offsets and the process-wide time-zone service.
#pragma once

#include "platform/format_settings.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvane {

// Local wall time unless a function says otherwise. Before 1899-12-30 the integer part counts days
// backwards and the fraction is still the time of day (-1.25 is 1899-12-29 06:00).
using TDateTime = double;

inline constexpr double MSecsPerDay = 86400000.0;

struct TDateTimeParts {
    int Year = 0;
    int Month = 0;
    int Day = 0;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
    bool operator==(const TDateTimeParts&) const = default;
};

bool IsLeapYear(int year) noexcept;
int DaysInMonth(int year, int month) noexcept;  // 0 for an invalid month
bool IsValidDate(int year, int month, int day) noexcept;  // years 1..9999
bool IsValidTime(int hour, int minute, int second, int millisecond) noexcept;

std::optional<TDateTime> TryEncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0,
                                           int second = 0, int millisecond = 0) noexcept;
// Raise EConvertError on an invalid date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond = 0);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond = 0);
// Fields rounded to the millisecond (23:59:59.9996 becomes the next day's 00:00:00.000). Raises
// EConvertError for a value outside years 1..9999 or not finite.
TDateTimeParts DecodeDateTime(TDateTime value);

TDateTime DateOf(TDateTime value);  // midnight of the same day
TDateTime TimeOf(TDateTime value);  // time of day only
int DayOfWeek(TDateTime value);     // 1 = Sunday .. 7 = Saturday

// std::chrono: the fields of a TDateTime read as UTC (no zone involved) ...
using SysMillis = std::chrono::sys_time<std::chrono::milliseconds>;
SysMillis ToSysTime(TDateTime value);
TDateTime FromSysTime(SysMillis time);
// ... and as the computer's local time (its zone rules at that instant).
TDateTime SysTimeToLocal(SysMillis time);  // every year 1..9999
template <class Duration>
TDateTime SysTimeToLocal(std::chrono::sys_time<Duration> time) {
    return SysTimeToLocal(std::chrono::floor<std::chrono::milliseconds>(time));
}
std::chrono::system_clock::time_point LocalToSysTime(TDateTime local);

TDateTime Now();      // local
TDateTime Today();    // local, midnight
TDateTime NowUtc();
// Monotonic milliseconds (since an unspecified start); for intervals only.
std::uint64_t TickCount64();

// ---- offsets ------------------------------------------------------------------------------------

// Offset east of UTC in minutes of the computer's zone at an instant / now.
int LocalUtcOffsetMinutes(std::chrono::system_clock::time_point at);
int CurrentUtcOffsetMinutes();
// Sign, two digits of hours, ":" and two of minutes: -180 gives "-03:00", 0 gives "+00:00".
std::string UtcOffsetText(int minutes);
// Reads "Z", "+hh:mm", "-hh:mm", "+hhmm", "+hh"; nullopt otherwise.
std::optional<int> ParseUtcOffset(std::string_view text);

// ---- formatting ---------------------------------------------------------------------------------

// Delphi-style layout, letters in any case: y/yy two-digit year, yyy/yyyy four; m/mm month (minutes
// right after an hour), mmm/mmmm month names; d/dd day, ddd/dddd day names, ddddd the short date;
// h/hh, n/nn, s/ss, z/zzz; t/tt short/long time; c short date and long time; am/pm and a/p turn on
// the 12-hour clock; "/" and ":" print the date and time separators; '..' and ".." are literal.
// Rounds to the millisecond.
std::string FormatDateTime(std::string_view layout, TDateTime value);
std::string FormatDateTime(std::string_view layout, TDateTime value, const TFormatSettings& settings);
std::string DateToStr(TDateTime value);      // the short date format of the process
std::string TimeToStr(TDateTime value);      // the long time format
std::string DateTimeToStr(TDateTime value);  // short date, and the long time when not midnight

// ---- reading ------------------------------------------------------------------------------------

struct TIsoDateTime {
    TDateTime WallTime = 0;             // the fields as written
    std::optional<int> OffsetMinutes;   // when the text carries "Z" or an offset
};
// "yyyy-mm-dd", optionally "T" (or a blank) and "hh:nn", ":ss", a fraction of any length ("." or
// ","), then optionally "Z" or an offset. Raises EConvertError on anything else.
TIsoDateTime ParseIso8601(std::string_view text);
// As local time: a text with an offset is moved to the computer's zone; one without is local already.
TDateTime Iso8601ToLocal(std::string_view text);
std::optional<TDateTime> TryIso8601ToLocal(std::string_view text) noexcept;

// Exactly "yyyy-mm-dd"; raises EConvertError otherwise.
TDateTime IsoDateToDate(std::string_view text);
// "dd-mm-yyyy" or "dd/mm/yyyy", optionally a blank or "T" and "hh:nn[:ss[.fff]]"; raises otherwise.
TDateTime DayFirstToDateTime(std::string_view text);

// The engine's date-time reader. `layout` orders the date parts: "YYYY/MM/DD", "DD/MM/YYYY" or
// "MM/DD/YYYY"; in the text they may be separated by "-" or "/", followed by an optional time after
// "T" or a blank and an optional UTC offset, which is dropped (the time is kept as written). A year of
// 0000 gives 0. Raises EConvertError on a text it cannot read.
TDateTime ReadDateTimeByLayout(std::string_view text, std::string_view layout);

// ---- the engine's time-zone service -------------------------------------------------------------

enum class TTimeZoneMode {
    tzSistema,  // the computer's current offset (default)
    tzFixo,     // the configured text, unchanged
    tzUF        // by Brazilian state, with the past daylight-saving seasons
};

struct TTimeZoneSettings {
    TTimeZoneMode Mode = TTimeZoneMode::tzSistema;
    std::string FixedOffset;  // for tzFixo, e.g. "-03:00"
};

// Process-wide; the engine's writers configure it before they write.
void SetTimeZoneSettings(const TTimeZoneSettings& settings);
TTimeZoneSettings GetTimeZoneSettings();

// Offset of a state (UF) at a local date-time: "-05:00" AC; "-04:00" AM, RR, RO, MT, MS; "-03:00" for
// the others and any unknown text; empty, "90" and "91" count as DF. During a daylight-saving season
// MT and MS give "-03:00" and GO, MG, ES, RJ, SP, PR, SC, RS and DF give "-02:00".
std::string StateUtcOffset(std::string_view uf, TDateTime at);
// Whether a local date-time lies in one of the Brazilian daylight-saving seasons (none begin after 2018).
bool IsBrazilianDaylightSaving(TDateTime at);

// The offset the service gives for a state at a date-time, following its mode.
std::string TimeZoneOffsetText(TDateTime at, std::string_view uf = {});
// The current moment as a local date-time at the offset `settings` give for the state: the clock
// time that, written with TimeZoneOffsetText under the same settings, names now.
TDateTime NowAtTimeZone(const TTimeZoneSettings& settings, std::string_view uf = {});
// "yyyy-mm-ddThh:nn:ss" and that offset: the engine's 25-character date-time text.
std::string DateTimeWithOffset(TDateTime value, std::string_view uf = {});

}  // namespace talvane
