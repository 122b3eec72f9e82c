/*
 * Keeps members in a plain vector and finds them by a linear scan, so order is preserved and
 * lookup cost grows with the member count. The getters, set and remove all go through that scan,
 * and write prints the members in the same order. The copy made by clone sends that text back
 * through the parser, so it raises wherever the parser refuses it, for example on nesting that is
 * too deep.
 */
#include "plat/json/JsonObject.h"

#include <cstring>

#include "plat/json/JsonArray.h"
#include "plat/json/JsonParser.h"
#include "rdr/StrWriter.h"

namespace plat {

void JsonObject::write(rdr::StrWriter& out, unsigned indent) const {
  out.write("{", 1);
  bool first = true;
  for (const Member& m : members_) {
    out.write(first ? "\n" : ",\n", first ? 1 : 2);
    first = false;
    jsonWriteIndent(out, indent + 2);
    jsonWriteString(out, m.name.str());
    out.write(":", 1);
    if (m.value)
      m.value->write(out, indent + 2);
    else
      out.write("null", 4);  // a member set to a null pointer
  }
  // An empty object stays on one line as {}, without a line break between the braces.
  if (!members_.empty()) {
    out.write("\n", 1);
    jsonWriteIndent(out, indent);
  }
  out.write("}", 1);
}

JsonObject::Members::iterator JsonObject::find(const char* name) {
  const char* key = name ? name : "";
  for (auto it = members_.begin(); it != members_.end(); ++it)
    if (strcmp(it->name.str(), key) == 0) return it;
  return members_.end();
}

JsonObject::Members::const_iterator JsonObject::find(const char* name) const {
  return const_cast<JsonObject*>(this)->find(name);
}

SharedPtr<JsonValue> JsonObject::get(const char* name) const {
  auto it = find(name);
  if (it == members_.end()) throwJsonPropertyNotFound(name);
  return it->value;
}

// A null result also stands for a member stored with a null pointer, so it does not prove that the
// name is absent.
SharedPtr<JsonValue> JsonObject::getOptional(const char* name) const {
  auto it = find(name);
  if (it == members_.end()) return nullptr;
  return it->value;
}

SharedPtr<JsonArray> JsonObject::getArray(const char* name) const {
  return JsonValue::asArray(get(name));
}

JsonArray* JsonObject::findArray(const char* name) const {
  auto it = find(name);
  if (it == members_.end() || !it->value) return nullptr;
  // The cast answers null for another type, where asArray would raise.
  return dynamic_cast<JsonArray*>(it->value.get());
}

void JsonObject::set(const char* name, const SharedPtr<JsonValue>& value) {
  auto it = find(name);
  if (it != members_.end()) {
    it->value = value;
    return;
  }
  members_.push_back(Member{String(name ? name : ""), value});
}

void JsonObject::remove(const char* name) {
  auto it = find(name);
  if (it != members_.end()) members_.erase(it);
}

SharedPtr<JsonObject> JsonObject::clone() const {
  String text = toString();
  JsonParser parser(text.str(), text.length(), true);
  return JsonValue::asObject(jsonParseBody(parser, nullptr));
}

}  // namespace plat
