#include "loc/impl/TimeStringTexts.h"

#include "loc/BuiltInTable.h"
#include "loc/Localize.h"

namespace loc {

namespace {

struct Entry {
  const char* key;
  const char* de;
  const char* en;
  const char* es;
  const char* fr;
  const char* pt;
};

// Sorted by key.
// clang-format off
const Entry kTexts[] = {
  {"loc_byterate_gibi_many", "%D GB/s", "%D GB/s", "%D GB/s", "%D Go/s", "%D GB/s"},
  {"loc_byterate_gibi_sing", "%D GB/s", "%D GB/s", "%D GB/s", "%D Go/s", "%D GB/s"},
  {"loc_byterate_kibi_many", "%D KB/s", "%D KB/s", "%D kB/s", "%D Ko/s", "%D KB/s"},
  {"loc_byterate_kibi_sing", "%D KB/s", "%D KB/s", "%D kB/s", "%D Ko/s", "%D KB/s"},
  {"loc_byterate_mebi_many", "%D MB/s", "%D MB/s", "%D MB/s", "%D Mo/s", "%D MB/s"},
  {"loc_byterate_mebi_sing", "%D MB/s", "%D MB/s", "%D MB/s", "%D Mo/s", "%D MB/s"},
  {"loc_byterate_unit_many", "%D Bytes/s", "%D bytes/s", "%D bytes/s", "%D octets/s", "%D bytes/s"},
  {"loc_byterate_unit_sing", "%D Byte/s", "%D byte/s", "%D byte/s", "%D octet/s", "%D byte/s"},
  {"loc_bytesize_gibi_decimal", "%S GB", "%S GB", "%S GB", "%S Go", "%S GB"},
  {"loc_bytesize_kibi_decimal", "%S KB", "%S KB", "%S kB", "%S Ko", "%S KB"},
  {"loc_bytesize_mebi_decimal", "%S MB", "%S MB", "%S MB", "%S Mo", "%S MB"},
  {"loc_bytesize_tebi_decimal", "%S TB", "%S TB", "%S TB", "%S To", "%S TB"},
  {"loc_bytesize_unit_many", "%D Bytes", "%D bytes", "%D bytes", "%D octets", "%D bytes"},
  {"loc_bytesize_unit_sing", "%D Byte", "%D byte", "%D byte", "%D octet", "%D byte"},
  {"loc_period_day_many", "%D Tage", "%D days", "%D días", "%D jours", "%D dias"},
  {"loc_period_day_sing", "%D Tag", "%D day", "%D día", "%D jour", "%D dia"},
  {"loc_period_hour_many", "%D Stunden", "%D hours", "%D horas", "%D heures", "%D horas"},
  {"loc_period_hour_sing", "%D Stunde", "%D hour", "%D hora", "%D heure", "%D hora"},
  {"loc_period_minute_many", "%D Minuten", "%D minutes", "%D minutos", "%D minutes", "%D minutos"},
  {"loc_period_minute_sing", "%D Minute", "%D minute", "%D minuto", "%D minute", "%D minuto"},
  {"loc_period_second_many", "%D Sekunden", "%D seconds", "%D segundos", "%D secondes", "%D segundos"},
  {"loc_period_second_sing", "%D Sekunde", "%D second", "%D segundo", "%D seconde", "%D segundo"},
  {"loc_time_tomorrow", "morgen", "tomorrow", "mañana", "demain", "amanhã"},
  {"loc_time_yesterday", "gestern", "yesterday", "ayer", "hier", "ontem"},
  {"loc_timedate_separator", "%1$S, %2$S", "%1$S, %2$S", "%1$S, %2$S", "%1$S, %2$S", "%1$S, %2$S"},
  {"loc_timezone_separator", "%1$S %2$S", "%1$S %2$S", "%1$S %2$S", "%1$S %2$S", "%1$S %2$S"},
};
// clang-format on

loc::BuiltInTableOnce gTable;

}  // namespace

void registerTimeStringTexts() {
  if (!gTable.first()) return;
  // One language at a time, keys ascending: each insertion is then cheap.
  for (int language = 0; language < 5; language++) {
    static const char* const kLanguages[] = {"de", "en", "es", "fr", "pt"};
    for (const Entry& e : kTexts) {
      const char* const texts[] = {e.de, e.en, e.es, e.fr, e.pt};
      Localize::addBuiltIn(kLanguages[language], e.key, texts[language]);
    }
  }
}

}  // namespace loc
