#include "os/Env.h"

#include <errno.h>
#include <stdlib.h>

#include "plat/Exception.h"

extern char** environ;

namespace os {

void setEnv(const char* name, const char* value) {
  if (setenv(name ? name : "", value ? value : "", 1) != 0)
    throw plat::SystemException("setenv", errno);
}

void unsetEnv(const char* name) {
  if (name) unsetenv(name);
}

void clearEnv() {
  // The entries belong to the C library or to putenv callers; only the end
  // marker moves.
  if (environ) environ[0] = nullptr;
}

ScopedEnvBlank::ScopedEnvBlank(const char* name) : name_(name) {
  value_ = name ? getenv(name) : nullptr;
  if (value_) {
    saved_ = value_[0];
    value_[0] = 0;
  }
}

ScopedEnvBlank::~ScopedEnvBlank() {
  if (value_ && getenv(name_) == value_) value_[0] = saved_;
}

}  // namespace os
