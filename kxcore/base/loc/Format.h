#pragma once

#include <cstdint>

#include "plat/String.h"

namespace loc {

// One argument of loc::format; callers chain them on their stack:
//   loc::FormatArg second(count);
//   loc::FormatArg first(name, &second);
struct FormatArg {
  static constexpr int kInt = 0;
  static constexpr int kUInt = 1;
  static constexpr int kText = 2;

  explicit FormatArg(const char* t, const FormatArg* n = nullptr) : kind(kText), text(t), next(n) {}
  explicit FormatArg(int32_t v, const FormatArg* n = nullptr) : kind(kInt), intValue(v), next(n) {}
  explicit FormatArg(uint32_t v, const FormatArg* n = nullptr)
      : kind(kUInt), uintValue(v), next(n) {}

  int kind;
  int32_t intValue = 0;
  uint32_t uintValue = 0;
  const char* text = nullptr;
  const FormatArg* next;  // not owned; null at the end
};

// Formats a localised format string into out (replaced): "%S" text, "%D"
// decimal, "%X" hexadecimal, with an optional '+', precision (".N", texts
// only, cut on a character boundary) and position ("N$"); "%%" is '%'. A
// conversion without a position needs exactly one argument. Each bad
// conversion is written as "%%" and logged once per call.
plat::String& format(plat::String& out, const char* format, const FormatArg* args);

// printf-style into a fixed buffer, cut on a UTF-8 character boundary.
void formatInto(char (&buf)[256], const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace loc
