// dhEmi / dhEvento: the national date-time with its whole-hour offset.
#include <gtest/gtest.h>

#include <string>

#include "nfse/model/data_hora_nacional.h"

namespace talvane {
namespace {

// The time zone settings outlive a single test, so the fixture saves them and puts them back, also
// after a failed check; later tests would otherwise inherit the last row.
class DataHoraNacionalTest : public ::testing::Test {
protected:
    void SetUp() override { anterior_ = GetTimeZoneSettings(); }
    void TearDown() override { SetTimeZoneSettings(anterior_); }

private:
    TTimeZoneSettings anterior_;
};

// The offset loses its minutes towards zero and the clock time moves to keep the instant: 10:00 at
// -03:30 is 13:30 UTC, hence 10:30 at -03:00; 10:00 at +05:45 is 04:15 UTC, hence 09:15 at +05:00.
TEST_F(DataHoraNacionalTest, TheSameInstantWithAWholeHourOffset) {
    struct Caso {
        TTimeZoneMode modo;
        const char* fixo;
        const char* uf;
        const char* esperado;
    };
    const Caso casos[] = {
        {TTimeZoneMode::tzFixo, "-03:00", "", "2026-12-17T10:00:00-03:00"},
        {TTimeZoneMode::tzFixo, "-03:30", "", "2026-12-17T10:30:00-03:00"},
        {TTimeZoneMode::tzFixo, "+05:45", "", "2026-12-17T09:15:00+05:00"},
        {TTimeZoneMode::tzFixo, "-00:30", "", "2026-12-17T10:30:00+00:00"},
        {TTimeZoneMode::tzFixo, "+00:00", "", "2026-12-17T10:00:00+00:00"},
        // Not an offset the service reads: left as it is.
        {TTimeZoneMode::tzFixo, "BRT", "", "2026-12-17T10:00:00BRT"},
        {TTimeZoneMode::tzUF, "", "AC", "2026-12-17T10:00:00-05:00"},
        {TTimeZoneMode::tzUF, "", "SP", "2026-12-17T10:00:00-03:00"},
    };
    const TDateTime dez = EncodeDateTime(2026, 12, 17, 10, 0, 0, 0);
    for (const Caso& c : casos) {
        SetTimeZoneSettings({c.modo, c.fixo});
        EXPECT_EQ(DataHoraNacional(dez, c.uf), c.esperado) << c.fixo << c.uf;
    }
}

TEST_F(DataHoraNacionalTest, AHalfHourBackCrossesMidnight) {
    SetTimeZoneSettings({TTimeZoneMode::tzFixo, "+09:30"});
    // 00:10 at +09:30 is 14:40 UTC of the day before, which reads 23:40 at +09:00 and takes the
    // year back too.
    EXPECT_EQ(DataHoraNacional(EncodeDateTime(2026, 1, 1, 0, 10, 0, 0), ""), "2025-12-31T23:40:00+09:00");
}

}  // namespace
}  // namespace talvane
