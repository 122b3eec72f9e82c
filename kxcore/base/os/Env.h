#pragma once

// Changes to the process environment. None of these may run while another
// thread reads the environment (getenv is not guarded by the C library).

#include "plat/NonCopyable.h"

namespace os {

// setenv with overwrite; a null value sets the empty text. Raises
// plat::SystemException "setenv" when the system refuses (a bad name, no
// memory).
void setEnv(const char* name, const char* value);
void unsetEnv(const char* name);
// Empties the whole environment.
void clearEnv();

// Makes a variable read as the empty text for a scope without reallocating
// the environment: the first character of its value is overwritten with NUL
// in place and put back at the end, provided the variable still lives at the
// same place.
class ScopedEnvBlank : plat::NonCopyable {
 public:
  // name: not copied; outlives this.
  explicit ScopedEnvBlank(const char* name);
  ~ScopedEnvBlank();

 private:
  const char* name_;       // not owned
  char* value_ = nullptr;  // inside the environment, or null when unset
  char saved_ = 0;
};

}  // namespace os
