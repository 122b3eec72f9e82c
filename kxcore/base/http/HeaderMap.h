#pragma once

// Header fields by name; names are compared and ordered without regard to
// case (strcasecmp), one value per name.

#include <strings.h>

#include <map>
#include <string>

namespace http {

struct HeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

class HeaderMap {
 public:
  using Map = std::map<std::string, std::string, HeaderNameLess>;

  // The value stored under the name, or null.
  const char* get(const char* name) const;
  // Sets or replaces; an existing entry keeps the spelling it was first set
  // with.
  void set(const char* name, const char* value);
  void remove(const char* name);
  // Joins a repeated field to the stored value ("%s,%s").
  void add(const char* name, const char* value);
  void clear() { map_.clear(); }
  int size() const { return int(map_.size()); }
  bool empty() const { return map_.empty(); }
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }

 private:
  Map map_;
};

// True when the text holds CR, LF or NUL (len bytes, or up to its NUL),
// which would let it add lines to a message head.
bool hasLineBreak(const char* text, int len = -1);

}  // namespace http
