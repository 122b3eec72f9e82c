/*
 * Checks the texts for byte sizes, byte rates and periods, where a value must get both the right
 * unit and the locale's number and plural form. Each table row runs under its own LocaleSetter and
 * is compared with the complete text. The three functions round and switch units differently, so
 * the rows sit mostly at the limits between units.
 */
#include "loc/UnitText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "loc/LocaleSetter.h"

namespace {

struct UnitCase {
  const char* locale;
  uint64_t value;
  const char* text;
};

// One decimal is shown for 1.5 KB but none for 10 KB. 1048575 is one byte short of a megabyte, so
// the unit stays KB although the number rounds up to 1,024. Nothing above TB is used, so large
// values are grouped. The casts to uint64_t keep shifts such as 5 << 30 from overflowing int.
const UnitCase kByteSizes[] = {
    {"en_US", 1536, "1.5 KB"},
    {"en_US", 10240, "10 KB"},
    {"en_US", 1023, "1023 bytes"},
    {"en_US", 1, "1 byte"},
    {"en_US", 0, "0 bytes"},
    {"en_US", 1048575, "1,024 KB"},  // 1023.999 in single precision rounds up
    {"en_US", 1048576, "1.0 MB"},
    {"en_US", uint64_t(5) << 30, "5.0 GB"},
    {"en_US", uint64_t(3) << 40, "3.0 TB"},
    {"en_US", uint64_t(12345) << 40, "12,345 TB"},
    {"de_DE", 1536, "1,5 KB"},
    {"de_DE", 1, "1 Byte"},
    {"de_DE", 2, "2 Bytes"},
    {"fr_FR", 1536, "1,5 Ko"},
    {"fr_FR", 0, "0 octet"},  // French counts 0 and 1 as singular
    {"fr_FR", 1023, "1023 octets"},
    {"es_ES", 1536, "1,5 kB"},
    {"pt_BR", 2621440, "2,5 MB"},
    {"pt_BR", 1, "1 byte"},
};

TEST(UnitText, ByteSize) {
  for (const auto& c : kByteSizes) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.value));
    loc::LocaleSetter setter(c.locale);
    plat::String out;
    loc::byteSizeText(out, c.value);
    EXPECT_STREQ(out.str(), c.text);
  }
}

// Rates are cut to whole units, not rounded: 2047 / 1024 is 1.99 and gives "1 KB/s", and one byte
// below a gigabyte gives "1023 MB/s".
const UnitCase kByteRates[] = {
    {"en_US", 1073741823, "1023 MB/s"}, {"en_US", 1073741824, "1 GB/s"},
    {"en_US", 1023, "1023 bytes/s"},    {"en_US", 1, "1 byte/s"},
    {"en_US", 2047, "1 KB/s"},          {"en_US", 1048576, "1 MB/s"},
    {"de_DE", 5, "5 Bytes/s"},          {"es_ES", 4096, "4 kB/s"},
    {"fr_FR", 3 << 20, "3 Mo/s"},       {"pt_BR", 1, "1 byte/s"},
};

TEST(UnitText, ByteRate) {
  for (const auto& c : kByteRates) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.value));
    loc::LocaleSetter setter(c.locale);
    plat::String out;
    loc::byteRateText(out, c.value);
    EXPECT_STREQ(out.str(), c.text);
  }
}

struct PeriodCase {
  const char* locale;
  int32_t seconds;
  const char* text;
};
// A larger unit is used from two of it upwards: 119 stays in seconds, 120 becomes "2 minutes", and
// 60 is still "60 segundos". The rest is dropped: 172799 / 3600 is 47.99 and gives "47 hours".
const PeriodCase kPeriods[] = {
    {"en_US", 7199, "119 minutes"}, {"en_US", 7200, "2 hours"},     {"en_US", 119, "119 seconds"},
    {"en_US", 120, "2 minutes"},    {"en_US", 172800, "2 days"},    {"en_US", 172799, "47 hours"},
    {"en_US", 1, "1 second"},       {"en_US", 0, "0 seconds"},      {"de_DE", 7200, "2 Stunden"},
    {"de_DE", 1, "1 Sekunde"},      {"de_DE", 3 * 86400, "3 Tage"}, {"fr_FR", 1, "1 seconde"},
    {"fr_FR", 600, "10 minutes"},   {"es_ES", 86400 * 5, "5 días"}, {"pt_BR", 3600 * 3, "3 horas"},
    {"pt_BR", 60, "60 segundos"},
};

TEST(UnitText, Period) {
  for (const auto& c : kPeriods) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.seconds));
    loc::LocaleSetter setter(c.locale);
    plat::String out;
    loc::periodText(out, c.seconds);
    EXPECT_STREQ(out.str(), c.text);
  }
}

}  // namespace
