#include "loc/BuiltInTable.h"

#include "loc/Localize.h"

namespace loc {

void addBuiltInTable(std::span<const BuiltInText> table) {
  struct Column {
    const char* language;
    const char* BuiltInText::*text;
  };
  static const Column kColumns[] = {{"de", &BuiltInText::de},
                                    {"es", &BuiltInText::es},
                                    {"fr", &BuiltInText::fr},
                                    {"en", &BuiltInText::en},
                                    {"pt", &BuiltInText::pt}};
  for (const Column& c : kColumns) {
    for (const BuiltInText& t : table)
      Localize::addBuiltIn(c.language, t.key, t.*c.text);
  }
}

}  // namespace loc
