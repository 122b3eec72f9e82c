#pragma once

#include <vector>

#include "plat/StrSet.h"
#include "plat/StringList.h"
#include "plat/json/JsonValue.h"

namespace plat {

class JsonArray : public JsonValue {
 public:
  using Elements = std::vector<SharedPtr<JsonValue>>;

  JsonArray() = default;

  JsonArray& asArray() override { return *this; }
  using JsonValue::asArray;
  void write(rdr::StrWriter& out, unsigned indent) const override;

  const Elements& elements() const { return elements_; }
  int size() const { return int(elements_.size()); }
  bool empty() const { return elements_.empty(); }
  Elements::const_iterator begin() const { return elements_.begin(); }
  Elements::const_iterator end() const { return elements_.end(); }

  // Raises "JSON array index %d not found" outside 0 .. size() - 1.
  SharedPtr<JsonValue> at(int index) const;
  void append(const SharedPtr<JsonValue>& value) { elements_.push_back(value); }
  void append(SharedPtr<JsonValue>&& value) { elements_.push_back(std::move(value)); }
  // index must lie within 0 .. size() - 1.
  void remove(int index);

  // Every element as a string ("Unexpected JSON type" for any other).
  StrSet toStringSet() const;
  StringList toStringList() const;
  // Each text as a new string, in the container's order.
  void appendStrings(const StrSet& texts);
  void appendStrings(const StringList& texts);

 private:
  friend class JsonParser;  // fills elements_ in one piece
  Elements elements_;
};

}  // namespace plat
