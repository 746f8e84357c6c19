/*
 * Checks dates held as a double that counts days from 1899-12-30, with the time of day as the
 * fraction, and the code that encodes, prints and parses them. Tables of texts or fields go
 * through one function, and the result is compared as calendar fields, as a serial or as text.
 * Three process-wide settings influence results: the TZ variable, the format settings and the time
 * zone settings. Tests that change one of them undo the change, so that later tests start from the
 * usual state.
 */
#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "tests/support/env_guard.h"

namespace talvane {
namespace {

// Pins the process zone for the test and puts the previous one back.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* tz) : tz_(std::in_place, "TZ", tz) { tzset(); }
    // Members are destroyed after the destructor body, so the optional is emptied by hand: TZ has
    // to be back before tzset reads it.
    ~ZoneGuard() {
        tz_.reset();
        tzset();
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    std::optional<testsupport::EnvGuard> tz_;
};

// Brasília time with no daylight saving, and one with a season from the third Sunday of October to the
// third Sunday of February (POSIX rules, so no zone database is needed).
constexpr const char* kBrasilia = "<-03>3";
// POSIX counts hours west of Greenwich, so 3 means UTC-3. M10.3.0/0 is month 10, week 3, day 0
// (Sunday) at 00:00.
constexpr const char* kBrasiliaSummer = "<-03>3<-02>,M10.3.0/0,M2.3.0/0";

TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
    return EncodeDateTime(y, m, d, h, n, s, ms);
}

TEST(DateTime, EncodesAndDecodesCalendarFields) {
    struct Case {
        TDateTimeParts parts;
        double serial;
    };
    // The whole part names the day and the fraction adds time to it, even below zero: -1.25 is day
    // -1 plus 6 hours, and 18:00 that day would be -1.75. Serials before day 0 therefore do not
    // sort in time order within a day.
    const Case cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
        {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
        {{2024, 1, 31, 12, 0, 0, 0}, 45322.5},
        {{2024, 2, 29, 6, 0, 0, 0}, 45351.25},
        {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // before day 0 the fraction is still the time of day
        {{1, 1, 1, 0, 0, 0, 0}, -693593.0},
        {{9999, 12, 31, 0, 0, 0, 0}, 2958465.0},
    };
    for (const Case& c : cases) {
        const TDateTimeParts& p = c.parts;
        TDateTime v = EncodeDateTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Millisecond);
        EXPECT_DOUBLE_EQ(v, c.serial) << p.Year << "-" << p.Month << "-" << p.Day;
        EXPECT_EQ(DecodeDateTime(c.serial), p) << c.serial;
    }
    TDateTimeParts p = DecodeDateTime(At(2024, 1, 31, 10, 20, 30, 45));
    EXPECT_EQ(p, (TDateTimeParts{2024, 1, 31, 10, 20, 30, 45}));
}

TEST(DateTime, DecodingRoundsToTheMillisecond) {
    const double ms = 1.0 / MSecsPerDay;
    // 23:59:59.999 plus 0.6 ms rounds up to the next whole second, and the carry has to run
    // through to the day and the month, giving 1 February rather than a second 60.
    EXPECT_EQ(DecodeDateTime(At(2024, 1, 31, 23, 59, 59, 999) + 0.6 * ms),
              (TDateTimeParts{2024, 2, 1, 0, 0, 0, 0}));
    EXPECT_EQ(DecodeDateTime(At(2024, 1, 31, 10, 20, 30, 499) + 0.6 * ms),
              (TDateTimeParts{2024, 1, 31, 10, 20, 30, 500}));
    EXPECT_EQ(DecodeDateTime(At(2024, 1, 31, 10, 20, 30, 499) + 0.4 * ms),
              (TDateTimeParts{2024, 1, 31, 10, 20, 30, 499}));
    // Formatting has to see the carried value too: the time wraps to midnight instead of printing
    // 1000 milliseconds.
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", At(2024, 12, 31, 23, 59, 59, 999) + 0.9 * ms),
              "00:00:00.000");
}

TEST(DateTime, InvalidFieldsAndValuesRaise) {
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_THROW(EncodeDate(2024, 13, 1), EConvertError);
    EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(10, 60, 0), EConvertError);
    EXPECT_THROW(EncodeDateTime(2024, 1, 1, 0, 0, 0, 1000), EConvertError);
    // 2100 is a century not divisible by 400, so it has no 29 February; 2000 has one.
    EXPECT_FALSE(TryEncodeDateTime(2100, 2, 29).has_value());
    EXPECT_TRUE(TryEncodeDateTime(2000, 2, 29).has_value());
    EXPECT_THROW(DecodeDateTime(std::nan("")), EConvertError);
    EXPECT_THROW(DecodeDateTime(1e10), EConvertError);
    EXPECT_THROW(DecodeDateTime(-1e10), EConvertError);
    // A value this large must be refused before it is turned into an integer, because converting a
    // double that does not fit is undefined in C++.
    EXPECT_THROW(FormatDateTime("yyyy", 1e300), EConvertError);
}

TEST(DateTime, DateAndTimePartsAndWeekday) {
    TDateTime v = At(2024, 1, 31, 10, 20, 30);
    EXPECT_DOUBLE_EQ(DateOf(v), 45322.0);
    EXPECT_DOUBLE_EQ(TimeOf(v), EncodeTime(10, 20, 30));
    // Days are numbered from Sunday as 1 to Saturday as 7.
    EXPECT_EQ(DayOfWeek(v), 4);  // a Wednesday
    EXPECT_EQ(DayOfWeek(0), 7);  // 1899-12-30 was a Saturday
    EXPECT_EQ(DayOfWeek(At(2024, 2, 4)), 1);
}

TEST(DateTime, ChronoConversions) {
    using namespace std::chrono;
    // ToSysTime and FromSysTime take the serial as UTC and ignore the zone; LocalToSysTime and
    // SysTimeToLocal below apply it, so 10:20 at UTC-3 becomes 13:20 UTC.
    SysMillis t = ToSysTime(At(1970, 1, 1, 0, 0, 1, 250));
    EXPECT_EQ(t.time_since_epoch().count(), 1250);
    EXPECT_DOUBLE_EQ(FromSysTime(SysMillis(milliseconds(86400000LL * 19753))), At(2024, 1, 31));
    EXPECT_DOUBLE_EQ(FromSysTime(ToSysTime(At(1899, 12, 29, 6, 0, 0))), -1.25);

    ZoneGuard zone(kBrasilia);
    TDateTime local = At(2024, 1, 31, 10, 20, 30, 5);
    system_clock::time_point instant = LocalToSysTime(local);
    EXPECT_EQ(duration_cast<milliseconds>(instant.time_since_epoch()).count(),
              ToSysTime(At(2024, 1, 31, 13, 20, 30, 5)).time_since_epoch().count());
    EXPECT_DOUBLE_EQ(SysTimeToLocal(instant), local);
}

TEST(DateTime, NowAndTicks) {
    TDateTime before = Now();
    EXPECT_GT(before, At(2020, 1, 1));
    EXPECT_DOUBLE_EQ(Today(), std::floor(Today()));
    EXPECT_LT(std::abs(NowUtc() - Now()), 1.0);
    std::uint64_t t1 = TickCount64();
    std::uint64_t t2 = TickCount64();
    EXPECT_LE(t1, t2);
}

TEST(DateTime, FormatsDelphiLayouts) {
    TFormatSettings br = TFormatSettings::Brazilian();
    TFormatSettings dashed = br;
    dashed.DateSeparator = '-';
    dashed.ShortDateFormat = "yyyy-mm-dd";
    TFormatSettings dotted = br;
    dotted.TimeSeparator = '.';

    const TDateTime v = At(2024, 1, 31, 10, 20, 30, 45);
    const TDateTime afternoon = At(2024, 7, 5, 15, 5, 9, 7);
    struct Case {
        const char* layout;
        TDateTime value;
        const TFormatSettings* fs;
        const char* expected;
    };
    // An "m" is a month unless it follows an hour: hh:mm gives 10:20 but mm/yyyy gives 01/2024. An
    // am/pm mark comes after the hour yet switches it to the 12-hour clock, so 15:05 prints 3:05
    // and 00:30 prints 12. Layout "c" leaves the time out at midnight, and "ddddd" uses
    // ShortDateFormat.
    const Case cases[] = {
        {"yyyy-mm-dd", v, &br, "2024-01-31"},
        {"dd/mm/yyyy", v, &br, "31/01/2024"},
        {"dd/mm/yyyy", v, &dashed, "31-01-2024"},  // "/" is the date separator
        {"hh:nn:ss", v, &br, "10:20:30"},
        {"hh:nn:ss", v, &dotted, "10.20.30"},      // ":" is the time separator
        {"yyyymmdd", v, &br, "20240131"},
        {"yyyymmddhhnnss", v, &br, "20240131102030"},
        {"yyyymmddhhnnsszzz", v, &br, "20240131102030045"},
        {"yyyy-mm-dd\"T\"hh:nn:ss", v, &br, "2024-01-31T10:20:30"},
        {"yyyy-mm-dd'T'hh:nn:ss", v, &br, "2024-01-31T10:20:30"},
        {"dd/mm/yyyy hh:nn", v, &br, "31/01/2024 10:20"},
        {"yyyy-mm-dd hh:nn:ss", v, &br, "2024-01-31 10:20:30"},
        {"YYYY-MM-DD HH:NN", v, &br, "2024-01-31 10:20"},
        {"d/m/yy h:n:s z", afternoon, &br, "5/7/24 15:5:9 7"},
        {"hh:mm", v, &br, "10:20"},                // "m" right after an hour is minutes
        {"mm/yyyy", v, &br, "01/2024"},
        {"c", v, &br, "31/01/2024 10:20:30"},
        {"c", At(2024, 1, 31), &br, "31/01/2024"},
        {"ddddd", v, &dashed, "2024-01-31"},
        {"t", v, &br, "10:20"},
        {"tt", v, &br, "10:20:30"},
        {"dddd, d 'de' mmmm", v, &br, "quarta-feira, 31 de janeiro"},
        {"ddd d mmm", v, &br, "qua 31 jan"},
        {"h:nn am/pm", afternoon, &br, "3:05 pm"},
        {"hh:nn AM/PM", v, &br, "10:20 AM"},
        {"h a/p", At(2024, 1, 1, 0, 30), &br, "12 a"},
        {"yyyy-mm-dd", 0, &br, "1899-12-30"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatDateTime(c.layout, c.value, *c.fs), c.expected) << c.layout;
    }
}

TEST(DateTime, ProcessSettingsDriveTheShortTexts) {
    // The settings belong to the process; later tests would see the dashes if the saved ones were
    // not put back at the end.
    TFormatSettings saved = FormatSettings();
    TFormatSettings app = TFormatSettings::Brazilian();
    app.DateSeparator = '-';
    app.ShortDateFormat = "yyyy-mm-dd";
    SetFormatSettings(app);
    TDateTime v = At(2024, 3, 14, 8, 5, 0);
    EXPECT_EQ(DateToStr(v), "2024-03-14");
    EXPECT_EQ(TimeToStr(v), "08:05:00");
    EXPECT_EQ(DateTimeToStr(v), "2024-03-14 08:05:00");
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy", v), "14-03-2024");
    SetFormatSettings(saved);
}

TEST(DateTime, ReadsIso8601AsLocalTime) {
    ZoneGuard zone(kBrasilia);
    struct Case {
        const char* text;
        TDateTimeParts local;
    };
    // A text with an offset is moved to the pinned UTC-3 zone: 10:20:30.5-02:00 is 12:20:30.5 UTC
    // and so 09:20:30.5 local. Extra fraction digits are rounded to milliseconds, so 23:59:59.9999
    // carries into the next day.
    const Case cases[] = {
        {"2024-01-31T10:20:30-03:00", {2024, 1, 31, 10, 20, 30, 0}},
        {"2024-01-31T10:20:30-0300", {2024, 1, 31, 10, 20, 30, 0}},
        {"2024-01-31T10:20:30-03", {2024, 1, 31, 10, 20, 30, 0}},
        {"2024-01-31T10:20:30Z", {2024, 1, 31, 7, 20, 30, 0}},
        {"2024-01-31T10:20:30+00:00", {2024, 1, 31, 7, 20, 30, 0}},
        {"2024-01-31T10:20:30.5-02:00", {2024, 1, 31, 9, 20, 30, 500}},
        {"2024-01-31T10:20:30.123456-03:00", {2024, 1, 31, 10, 20, 30, 123}},
        {"2024-01-31T10:20:30,25-03:00", {2024, 1, 31, 10, 20, 30, 250}},
        {"2024-01-31T23:59:59.9999-03:00", {2024, 2, 1, 0, 0, 0, 0}},
        {"2024-01-01T01:00:00Z", {2023, 12, 31, 22, 0, 0, 0}},
        {"2024-01-31T10:20:30", {2024, 1, 31, 10, 20, 30, 0}},  // no offset: already local
        {"2024-01-31 10:20", {2024, 1, 31, 10, 20, 0, 0}},
        {"2024-01-31", {2024, 1, 31, 0, 0, 0, 0}},
        {"  2024-01-31T10:20:30-03:00 ", {2024, 1, 31, 10, 20, 30, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeDateTime(Iso8601ToLocal(c.text)), c.local) << c.text;
    }
    // Parsing alone converts nothing: the wall time stays as written and the offset comes beside
    // it, 5 * 60 + 30 = 330 minutes.
    TIsoDateTime iso = ParseIso8601("2024-01-31T10:20:30+05:30");
    EXPECT_EQ(iso.OffsetMinutes, 330);
    EXPECT_DOUBLE_EQ(iso.WallTime, At(2024, 1, 31, 10, 20, 30));
    // No offset is not the same as offset 0: the first means local time, the second UTC.
    EXPECT_FALSE(ParseIso8601("2024-01-31T10:20:30").OffsetMinutes.has_value());
}

// Signed 64-bit nanoseconds reach about 292 years either side of 1970 and wrap after about 584,
// which is how 2300 turns into 1715. The rows lie beyond both ends of that span, up to the last
// millisecond of 9999.
TEST(DateTime, Iso8601ToLocalCoversEveryYearFromOneTo9999) {
    ZoneGuard zone(kBrasilia);
    struct Case {
        const char* text;
        TDateTimeParts local;
    };
    // Outside 1677-2262 a nanosecond clock overflows: 2300 read as 1715.
    const Case cases[] = {
        {"2300-01-01T00:00:00-03:00", {2300, 1, 1, 0, 0, 0, 0}},
        {"2262-04-12T00:00:00Z", {2262, 4, 11, 21, 0, 0, 0}},
        {"1600-02-29T12:00:00-03:00", {1600, 2, 29, 12, 0, 0, 0}},
        {"0001-01-02T03:00:00Z", {1, 1, 2, 0, 0, 0, 0}},
        {"9999-12-31T23:59:59.999-03:00", {9999, 12, 31, 23, 59, 59, 999}},
        {"9999-12-31T12:00:00Z", {9999, 12, 31, 9, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeDateTime(Iso8601ToLocal(c.text)), c.local) << c.text;
        EXPECT_TRUE(TryIso8601ToLocal(c.text).has_value()) << c.text;
    }
}

TEST(DateTime, IsoOffsetsFollowTheZoneRulesOfTheInstant) {
    ZoneGuard zone(kBrasiliaSummer);
    // Both texts say 12:00 UTC. January lies in the summer season, at UTC-2, and gives 10:00; June
    // is at UTC-3 and gives 09:00. Using one current offset for both would get one of them wrong.
    EXPECT_EQ(DecodeDateTime(Iso8601ToLocal("2018-01-15T12:00:00Z")), (TDateTimeParts{2018, 1, 15, 10, 0, 0, 0}));
    EXPECT_EQ(DecodeDateTime(Iso8601ToLocal("2018-06-15T12:00:00Z")), (TDateTimeParts{2018, 6, 15, 9, 0, 0, 0}));
}

TEST(DateTime, MalformedIso8601Raises) {
    // Among the rules broken here: a time needs minutes as well as hours, an offset hour needs two
    // digits, a decimal point needs a digit after it, and the form without separators is refused.
    const char* bad[] = {
        "",
        "abc",
        "2024-13-01T00:00:00",
        "2024-02-30",
        "2024-1-31",
        "2024-01-31T25:00:00",
        "2024-01-31T10:61:00",
        "2024-01-31T10:20:30+",
        "2024-01-31T10:20:30-3:00",
        "2024-01-31T10:20:30.-03:00",
        "2024-01-31X10:20:30",
        "2024-01-31T10",
        "31/01/2024",
        "2024-01-31T10:20:30-03:00 extra",
        "20240131T102030",
    };
    for (const char* text : bad) {
        EXPECT_THROW(Iso8601ToLocal(text), EConvertError) << text;
        EXPECT_FALSE(TryIso8601ToLocal(text).has_value()) << text;
    }
}

TEST(DateTime, ReadsIsoDatesAndDayFirstDateTimes) {
    // Stricter than Iso8601ToLocal: a date alone, with no time after it and no blank before it.
    EXPECT_DOUBLE_EQ(IsoDateToDate("2024-01-31"), At(2024, 1, 31));
    for (const char* text : {"2024-01-31T00:00:00", "31-01-2024", " 2024-01-31", "2024-02-30", "2024/01/31", ""}) {
        EXPECT_THROW(IsoDateToDate(text), EConvertError) << text;
    }
    struct Case {
        const char* text;
        TDateTimeParts parts;
    };
    // Day and month may have one digit, but the year needs four: 1-2-2024 is 1 February, while
    // 31-01-24 is refused below.
    const Case cases[] = {
        {"31-01-2024 10:20:30", {2024, 1, 31, 10, 20, 30, 0}},
        {"31/01/2024 10:20", {2024, 1, 31, 10, 20, 0, 0}},
        {"31-01-2024T10:20:30.250", {2024, 1, 31, 10, 20, 30, 250}},
        {"1-2-2024", {2024, 2, 1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeDateTime(DayFirstToDateTime(c.text)), c.parts) << c.text;
    }
    for (const char* text : {"2024-01-31 10:20:30", "31-01-24", "31-13-2024", "31-01-2024 10", "31-01-2024 10:20:30-03:00", ""}) {
        EXPECT_THROW(DayFirstToDateTime(text), EConvertError) << text;
    }
}

TEST(DateTime, ReadsByLayout) {
    struct Case {
        const char* text;
        const char* layout;
        TDateTime expected;
    };
    // The layout gives the order of the fields, while "-" and "/" are accepted for each other. The
    // clock time is kept as written, whatever the offset, so no zone has to be pinned here. Zeroed
    // dates give 0, the same value as 1899-12-30.
    const Case cases[] = {
        {"2024-01-31T10:20:30-03:00", "YYYY/MM/DD", At(2024, 1, 31, 10, 20, 30)},  // offset dropped
        {"2024/01/31", "YYYY/MM/DD", At(2024, 1, 31)},
        {"2024-01-31 10:20", "YYYY/MM/DD", At(2024, 1, 31, 10, 20)},
        {"2024-01-31T10:20:30Z", "YYYY/MM/DD", At(2024, 1, 31, 10, 20, 30)},
        {"0000-00-00", "YYYY/MM/DD", 0},
        {"0000-00-00T00:00:00", "YYYY/MM/DD", 0},
        {"31/01/2024", "DD/MM/YYYY", At(2024, 1, 31)},
        {"31-01-2024 08:00:00", "DD/MM/YYYY", At(2024, 1, 31, 8)},
        {"01/31/2024", "MM/DD/YYYY", At(2024, 1, 31)},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ReadDateTimeByLayout(c.text, c.layout), c.expected) << c.text;
    }
    // An offset is dropped only if it is well formed: a bare "+" still raises.
    const std::pair<const char*, const char*> bad[] = {
        {"2024-02-30", "YYYY/MM/DD"}, {"abc", "YYYY/MM/DD"},         {"31/01/2024", "YYYY/MM/DD"},
        {"2024.01.31", "YYYY/MM/DD"}, {"2024-01-31X", "YYYY/MM/DD"}, {"2024-01-31T10:20:30+", "YYYY/MM/DD"},
        {"", "YYYY/MM/DD"},           {"2024-01-31", "YYYY"},
    };
    for (const auto& [text, layout] : bad) {
        EXPECT_THROW(ReadDateTimeByLayout(text, layout), EConvertError) << text << " " << layout;
    }
}

TEST(DateTime, UtcOffsetTexts) {
    // The sign covers hours and minutes together: -570 is minus (9 * 60 + 30), so -09:30 must not
    // be read as -9 hours plus 30 minutes, which is -510.
    const std::pair<int, const char*> texts[] = {{-180, "-03:00"}, {0, "+00:00"}, {330, "+05:30"}, {-570, "-09:30"}};
    for (const auto& [minutes, text] : texts) {
        EXPECT_EQ(UtcOffsetText(minutes), text);
        EXPECT_EQ(ParseUtcOffset(text), minutes);
    }
    EXPECT_EQ(ParseUtcOffset("Z"), 0);
    EXPECT_EQ(ParseUtcOffset("+0530"), 330);
    EXPECT_EQ(ParseUtcOffset("-03"), -180);
    for (const char* bad : {"", "3:00", "-24:00", "-03:60", "-03:00x", "+3"}) {
        EXPECT_FALSE(ParseUtcOffset(bad).has_value()) << bad;
    }
    ZoneGuard zone(kBrasilia);
    EXPECT_EQ(CurrentUtcOffsetMinutes(), -180);
}

// The time zone settings are process-wide. Resetting them after each test lets the default mode be
// checked whatever order the tests run in.
class TimeZoneServiceTest : public ::testing::Test {
protected:
    void TearDown() override { SetTimeZoneSettings(TTimeZoneSettings{}); }
};

TEST_F(TimeZoneServiceTest, SystemModeIsTheDefaultAndUsesTheComputersCurrentOffset) {
    EXPECT_EQ(GetTimeZoneSettings().Mode, TTimeZoneMode::tzSistema);
    ZoneGuard zone(kBrasilia);
    // The state is ignored in this mode: AC would give -05:00 in state mode, but the computer's
    // offset wins.
    std::string text = DateTimeWithOffset(At(2024, 1, 31, 10, 20, 30), "AC");
    EXPECT_EQ(text, "2024-01-31T10:20:30-03:00");
    EXPECT_EQ(text.size(), 25u);
    // Under a fixed "," time separator nothing changes: the engine's text is invariant.
    TFormatSettings saved = FormatSettings();
    TFormatSettings odd = saved;
    odd.TimeSeparator = '.';
    SetFormatSettings(odd);
    EXPECT_EQ(DateTimeWithOffset(At(2024, 1, 31, 10, 20, 30)), "2024-01-31T10:20:30-03:00");
    SetFormatSettings(saved);
}

TEST_F(TimeZoneServiceTest, FixedModeGivesTheConfiguredTextUnchanged) {
    SetTimeZoneSettings({TTimeZoneMode::tzFixo, "-04:00"});
    EXPECT_EQ(DateTimeWithOffset(At(2024, 1, 31, 10, 20, 30), "SP"), "2024-01-31T10:20:30-04:00");
    SetTimeZoneSettings({TTimeZoneMode::tzFixo, "+01:00"});
    EXPECT_EQ(TimeZoneOffsetText(At(2024, 1, 31)), "+01:00");
}

TEST_F(TimeZoneServiceTest, StateModeByUfAndDaylightSavingSeasons) {
    SetTimeZoneSettings({TTimeZoneMode::tzUF, ""});
    // Both dates are in January. The first lies after the seasons were ended, so no clock is
    // moved; the second falls inside the 2017/2018 season.
    const TDateTime winter = At(2024, 1, 15, 12);
    const TDateTime summer = At(2018, 1, 15, 12);
    struct Case {
        const char* uf;
        TDateTime at;
        const char* offset;
    };
    // Three things combine: the base offset of the state, whether that state took part in the
    // season, and the date. MT goes from -04:00 to -03:00 and SP from -03:00 to -02:00, while AM
    // stays at -04:00. The unknown XX gets -03:00 with no season.
    const Case cases[] = {
        {"AC", winter, "-05:00"}, {"AC", summer, "-05:00"}, {"AM", winter, "-04:00"}, {"AM", summer, "-04:00"},
        {"RR", winter, "-04:00"}, {"RO", winter, "-04:00"}, {"MT", winter, "-04:00"}, {"MT", summer, "-03:00"},
        {"MS", summer, "-03:00"}, {"SP", winter, "-03:00"}, {"SP", summer, "-02:00"}, {"RS", summer, "-02:00"},
        {"GO", summer, "-02:00"}, {"DF", summer, "-02:00"}, {"", summer, "-02:00"},   {"90", summer, "-02:00"},
        {"91", winter, "-03:00"}, {"BA", summer, "-03:00"}, {"PE", summer, "-03:00"}, {"XX", summer, "-03:00"},
        {"PA", winter, "-03:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimeZoneOffsetText(c.at, c.uf), c.offset) << c.uf << " " << c.at;
    }
    EXPECT_EQ(DateTimeWithOffset(summer, "SP"), "2018-01-15T12:00:00-02:00");
}

TEST(BrazilianDaylightSaving, SeasonLimits) {
    struct Case {
        TDateTime at;
        bool summer;
    };
    // A season includes its first midnight and excludes its last. It spans New Year, so a date in
    // January or February depends on the start in the year before: 2019-02-16 belongs to the
    // season begun on 2018-11-04.
    const Case cases[] = {
        {At(2017, 10, 14, 23, 59, 59), false},  // third Sunday of October 2017 is the 15th
        {At(2017, 10, 15), true},
        {At(2018, 2, 17, 23, 59, 59), true},     // ends at the start of the third Sunday of February
        {At(2018, 2, 18), false},
        {At(2018, 11, 3, 23), false},            // 2018: first Sunday of November
        {At(2018, 11, 4), true},
        {At(2019, 2, 16, 12), true},
        {At(2019, 2, 17), false},
        {At(2012, 2, 19, 12), true},             // third Sunday of February 2012 was Carnival Sunday:
        {At(2012, 2, 25, 23), true},             // the season ran a week longer
        {At(2012, 2, 26), false},
        {At(2019, 10, 20), false},               // no season begins after 2018
        {At(2024, 1, 15), false},
        {At(2015, 7, 1), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsBrazilianDaylightSaving(c.at), c.summer) << FormatDateTime("yyyy-mm-dd hh:nn:ss", c.at);
    }
}

}  // namespace
}  // namespace talvane
