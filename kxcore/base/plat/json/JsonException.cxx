/*
 * Raises JSON failures through the base Exception's message and type setters; a null property name
 * is reported as an empty one instead of reaching %s.
 */
#include "plat/json/JsonException.h"

#include <cstdarg>

namespace plat {

JsonException::JsonException() noexcept : Exception("Unexpected JSON type") {
  setType("Json");
}

JsonException::JsonException(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  setMessageVf(format, args);
  va_end(args);
  setType("JsonException");
}

void throwJsonPropertyNotFound(const char* name) {
  throw JsonException("JSON object property '%s' not found", name ? name : "");
}

}  // namespace plat
