#pragma once

#include <set>

#include "plat/StringList.h"
#include "plat/svc/Uuid.h"

namespace plat {

// Ordered set of identifiers, compared byte-wise.
class UuidSet : public std::set<Uuid> {
 public:
  UuidSet() = default;
  // Every text parsed as an identifier; raises "Invalid Uuid '%s'".
  explicit UuidSet(const StringList& texts);

  // New owned text (delete[]): the identifiers in set order, 36-character
  // form, separated by ','.
  char* toString() const;
  // Pieces between ',' (repeated commas skipped), each an identifier; raises
  // "Invalid Uuid '%s'" with the bad piece.
  static UuidSet parse(const char* text);
};

}  // namespace plat
