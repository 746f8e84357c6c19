/*
 * Turns a date-time and state into offset-stamped text, shifting clock and offset together when
 * needed.
 */
#include "nfse/model/data_hora_nacional.h"

#include "platform/format_settings.h"

namespace talvane {

std::string DataHoraNacional(TDateTime Data, std::string_view UF) {
    std::string offset = TimeZoneOffsetText(Data, UF);
    if (auto minutos = ParseUtcOffset(offset); minutos && *minutos % 60 != 0) {
        // Division truncates toward zero: -210 minutes becomes -180, so Data gains 30/1440 of a
        // day.
        const int inteiro = (*minutos / 60) * 60;
        Data += static_cast<double>(inteiro - *minutos) / (24.0 * 60.0);
        offset = UtcOffsetText(inteiro);
    }
    return FormatDateTime("yyyy-mm-dd\"T\"hh:nn:ss", Data, TFormatSettings::Invariant()) + offset;
}

}  // namespace talvane
