#include "crypto/Jwt.h"

#include <cstring>

#include "plat/Base64.h"
#include "plat/Exception.h"
#include "plat/MBuf.h"
#include "plat/json/JsonParser.h"

namespace crypto {

namespace {

// The text at cursor up to the first of stops (or its end). The cursor moves
// past a "." stop and becomes null at any other end; a null cursor gives a
// missing part.
plat::String takePart(const char*& cursor, const char* stops) {
  if (!cursor) return plat::String();
  const size_t n = strcspn(cursor, stops);
  plat::String part(cursor, int(n));
  cursor = cursor[n] == '.' ? cursor + n + 1 : nullptr;
  return part;
}

void replaceIfChanged(plat::String& field, plat::String&& part) {
  if (field.isNull() != part.isNull() || (part.get() && strcmp(field.get(), part.get()) != 0))
    field = std::move(part);
}

bool decodes(const char* part) {
  try {
    plat::MBuf<unsigned char> bytes(0);
    return plat::base64Decode(part, bytes);
  } catch (plat::Exception&) {
    return false;
  }
}

}  // namespace

Jwt::Jwt(const char* token) {
  setToken(token);
}

// Tokens are credentials: the parts are wiped, not just freed.
Jwt::~Jwt() {
  header.assign(nullptr);
  payload.assign(nullptr);
  signature.assign(nullptr);
}

void Jwt::setToken(const char* token) {
  plat::String copy(token);
  const char* cursor = copy.get();
  plat::String h = takePart(cursor, ".");
  plat::String p = takePart(cursor, ".");
  plat::String s = takePart(cursor, ".\n\r");
  replaceIfChanged(header, std::move(h));
  replaceIfChanged(payload, std::move(p));
  replaceIfChanged(signature, std::move(s));
  copy.assign(nullptr);
}

bool Jwt::isWellFormed() const {
  return !header.isNull() && !payload.isNull() && !signature.isNull() && decodes(header) &&
         decodes(payload) && decodes(signature);
}

plat::SharedPtr<plat::JsonValue> Jwt::claims() const {
  if (payload.isNull()) return plat::SharedPtr<plat::JsonValue>();
  try {
    plat::MBuf<unsigned char> json(0);
    if (!plat::base64Decode(payload, json)) return plat::SharedPtr<plat::JsonValue>();
    plat::JsonParser parser(json.data(), json.length());
    return plat::jsonParseBody(parser, nullptr);
  } catch (plat::Exception&) {
    return plat::SharedPtr<plat::JsonValue>();
  }
}

}  // namespace crypto
