// The national layout's date-times (dhEmi of the DPS, dhEvento of an event request): local time
// "yyyy-mm-ddThh:nn:ss" and the UTC offset the engine's time-zone service gives for the state.
#pragma once

#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace talvane {

// The national pattern takes whole-hour offsets only: the same instant is written with the whole
// hour toward zero (10:00-03:30 as 10:30-03:00). An offset the service gives in another form is
// written as it is.
std::string DataHoraNacional(TDateTime Data, std::string_view UF);

}  // namespace talvane
