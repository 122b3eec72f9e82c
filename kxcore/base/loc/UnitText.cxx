#include "loc/UnitText.h"

#include "loc/Format.h"
#include "loc/Localize.h"
#include "loc/NumberFormat.h"
#include "loc/impl/TimeStringTexts.h"

namespace loc {

namespace {

const int kTextsRegistered = (registerTimeStringTexts(), 0);

void pluralText(plat::String& out, const char* key, int32_t count) {
  FormatArg arg(count);
  format(out, translatePlural(key, uint32_t(count), __FILE__, __LINE__), &arg);
}

}  // namespace

void periodText(plat::String& out, int32_t seconds) {
  if (seconds > 172799)
    pluralText(out, "loc_period_day", seconds / 86400);
  else if (seconds > 7199)
    pluralText(out, "loc_period_hour", seconds / 3600);
  else if (seconds < 120)
    pluralText(out, "loc_period_second", seconds);
  else
    pluralText(out, "loc_period_minute", seconds / 60);
}

void byteSizeText(plat::String& out, uint64_t bytes) {
  struct Unit {
    uint64_t threshold;
    const char* key;
  };
  static const Unit kUnits[] = {
      {uint64_t(1) << 40, "loc_bytesize_tebi_decimal"},
      {uint64_t(1) << 30, "loc_bytesize_gibi_decimal"},
      {uint64_t(1) << 20, "loc_bytesize_mebi_decimal"},
      {uint64_t(1) << 10, "loc_bytesize_kibi_decimal"},
  };
  for (const Unit& unit : kUnits) {
    if (bytes < unit.threshold) continue;
    const float value = float(bytes) / float(unit.threshold);
    plat::String number = formatDecimal(value < 10 ? 1 : 0, value);
    FormatArg arg(number.str());
    format(out, translate(unit.key, __FILE__, __LINE__, true), &arg);
    return;
  }
  pluralText(out, "loc_bytesize_unit", int32_t(bytes));
}

void byteRateText(plat::String& out, uint64_t bytesPerSecond) {
  if (bytesPerSecond >= uint64_t(1) << 30)
    pluralText(out, "loc_byterate_gibi", int32_t(bytesPerSecond >> 30));
  else if (bytesPerSecond >= uint64_t(1) << 20)
    pluralText(out, "loc_byterate_mebi", int32_t(bytesPerSecond >> 20));
  else if (bytesPerSecond < 1024)
    pluralText(out, "loc_byterate_unit", int32_t(bytesPerSecond));
  else
    pluralText(out, "loc_byterate_kibi", int32_t(bytesPerSecond >> 10));
}

}  // namespace loc
