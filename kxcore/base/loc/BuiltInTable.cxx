#include "loc/BuiltInTable.h"

#include "loc/Localize.h"

namespace loc {

int addBuiltInTable(std::span<const BuiltInText> table) {
  struct Column {
    const char* language;
    const char* BuiltInText::*text;
  };
  static const Column kColumns[] = {{"de", &BuiltInText::de},
                                    {"es", &BuiltInText::es},
                                    {"fr", &BuiltInText::fr},
                                    {"en", &BuiltInText::en},
                                    {"pt", &BuiltInText::pt}};
  int entries = 0;
  for (const Column& c : kColumns) {
    for (const BuiltInText& t : table) {
      if (!(t.*c.text)) continue;
      Localize::addBuiltIn(c.language, t.key, t.*c.text);
      entries++;
    }
  }
  return entries;
}

}  // namespace loc
