#pragma once

namespace rdr {

// Knows the values of the variables that a SubstitutingInStream replaces.
class Substitutor {
 public:
  virtual ~Substitutor() = default;
  // The value of the variable name (which includes the leading '$') as an
  // owned text allocated with new[], or null when name is not a variable.
  virtual char* substitute(const char* name) = 0;
};

}  // namespace rdr
