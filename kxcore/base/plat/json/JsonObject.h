#pragma once

#include <vector>

#include "plat/json/JsonValue.h"

namespace plat {

class JsonArray;

// Members in the order they were first added; the parser never makes two of
// one name.
class JsonObject : public JsonValue {
 public:
  struct Member {
    String name;  // never null
    SharedPtr<JsonValue> value;
  };
  using Members = std::vector<Member>;

  JsonObject() = default;

  JsonObject& asObject() override { return *this; }
  using JsonValue::asObject;
  void write(rdr::StrWriter& out, unsigned indent) const override;

  const Members& members() const { return members_; }
  int size() const { return int(members_.size()); }
  bool empty() const { return members_.empty(); }
  Members::const_iterator begin() const { return members_.begin(); }
  Members::const_iterator end() const { return members_.end(); }

  // The first member of that name, or end().
  Members::iterator find(const char* name);
  Members::const_iterator find(const char* name) const;
  // Raises "JSON object property '%s' not found" when there is none.
  SharedPtr<JsonValue> get(const char* name) const;
  // Null when there is none.
  SharedPtr<JsonValue> getOptional(const char* name) const;
  // get, then the value as an array ("Unexpected JSON type").
  SharedPtr<JsonArray> getArray(const char* name) const;
  // Null when there is no such member or it is not an array; never raises.
  JsonArray* findArray(const char* name) const;

  // Replaces the value of an existing member in its place, else appends.
  void set(const char* name, const SharedPtr<JsonValue>& value);
  // Removes the first member of that name, if any.
  void remove(const char* name);
  // A deep copy, made by writing the object and parsing the text again.
  SharedPtr<JsonObject> clone() const;

 private:
  friend class JsonParser;  // fills members_ in one piece
  Members members_;
};

}  // namespace plat
