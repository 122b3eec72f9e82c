#pragma once

#include <vector>

#include "plat/String.h"

namespace plat {

// List of owned texts; entries may be null.
class StringList : public std::vector<String> {
 public:
  // Appends a copy of text (or null).
  void add(const char* text) { emplace_back(text); }
  // Appends an owned text (allocated with new[]).
  void addOwned(char* owned) { push_back(String::adopt(owned)); }
  // Appends a copy unless an equal entry (byte-wise, or both null) is there.
  void addUnique(const char* text);
  // Inserts a copy in byte-wise order (null first) unless an equal entry is
  // there; for lists kept sorted.
  void insertSorted(const char* text);
  // Whether an equal entry (byte-wise, or both null) is there.
  bool contains(const char* text) const;
};

}  // namespace plat
