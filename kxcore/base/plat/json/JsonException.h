#pragma once

#include "plat/Exception.h"

namespace plat {

// Failure of the JSON layer: a wrong value type (type "Json") or a formatted
// parse or access failure (type "JsonException").
class JsonException : public Exception {
 public:
  // "Unexpected JSON type".
  JsonException() noexcept;
  explicit JsonException(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
};

// Raises "JSON object property '%s' not found".
[[noreturn]] void throwJsonPropertyNotFound(const char* name);

}  // namespace plat
