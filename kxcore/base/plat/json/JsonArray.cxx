#include "plat/json/JsonArray.h"

#include "rdr/StrWriter.h"

namespace plat {

void JsonArray::write(rdr::StrWriter& out, unsigned indent) const {
  out.write("[", 1);
  bool first = true;
  for (const SharedPtr<JsonValue>& e : elements_) {
    out.write(first ? "\n" : ",\n", first ? 1 : 2);
    first = false;
    jsonWriteIndent(out, indent + 2);
    if (e)
      e->write(out, indent + 2);
    else
      out.write("null", 4);  // a member set to a null pointer
  }
  if (!elements_.empty()) {
    out.write("\n", 1);
    jsonWriteIndent(out, indent);
  }
  out.write("]", 1);
}

SharedPtr<JsonValue> JsonArray::at(int index) const {
  if (index < 0 || index >= size()) throw JsonException("JSON array index %d not found", index);
  return elements_[index];
}

void JsonArray::remove(int index) {
  PLAT_ASSERT(index >= 0 && index < size());
  elements_.erase(elements_.begin() + index);
}

StrSet JsonArray::toStringSet() const {
  StrSet set;
  for (const SharedPtr<JsonValue>& e : elements_) {
    if (!e) throw JsonException();
    set.insert(String(e->asString().str()));
  }
  return set;
}

StringList JsonArray::toStringList() const {
  StringList list;
  for (const SharedPtr<JsonValue>& e : elements_) {
    if (!e) throw JsonException();
    list.add(e->asString().str());
  }
  return list;
}

void JsonArray::appendStrings(const StrSet& texts) {
  for (const String& t : texts)
    elements_.push_back(SharedPtr<JsonValue>(new JsonString(t.get())));
}

void JsonArray::appendStrings(const StringList& texts) {
  for (const String& t : texts)
    elements_.push_back(SharedPtr<JsonValue>(new JsonString(t.get())));
}

}  // namespace plat
