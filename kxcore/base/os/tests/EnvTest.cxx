#include "os/Env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "plat/Exception.h"

namespace {

std::string envOf(const char* name) {
  const char* v = getenv(name);
  return v ? v : "<unset>";
}

TEST(Env, SetOverwritesAndUnsetRemoves) {
  os::setEnv("ZEL_ENV_TEST", "one");
  EXPECT_EQ(envOf("ZEL_ENV_TEST"), "one");
  os::setEnv("ZEL_ENV_TEST", "two");
  EXPECT_EQ(envOf("ZEL_ENV_TEST"), "two");
  os::unsetEnv("ZEL_ENV_TEST");
  EXPECT_EQ(envOf("ZEL_ENV_TEST"), "<unset>");
}

TEST(Env, BadNameRaises) {
  EXPECT_THROW(os::setEnv("A=B", "x"), plat::SystemException);
}

TEST(Env, ScopedBlankHidesValueForItsScopeOnly) {
  os::setEnv("ZEL_ENV_BLANK", "shown");
  {
    os::ScopedEnvBlank blank("ZEL_ENV_BLANK");
    EXPECT_EQ(envOf("ZEL_ENV_BLANK"), "");
  }
  EXPECT_EQ(envOf("ZEL_ENV_BLANK"), "shown");
  {
    os::ScopedEnvBlank missing("ZEL_ENV_NEVER_SET");
    EXPECT_EQ(envOf("ZEL_ENV_NEVER_SET"), "<unset>");
  }
  os::unsetEnv("ZEL_ENV_BLANK");
}

TEST(Env, ScopedBlankLeavesAVariableThatWasReplaced) {
  os::setEnv("ZEL_ENV_MOVED", "old");
  {
    os::ScopedEnvBlank blank("ZEL_ENV_MOVED");
    os::setEnv("ZEL_ENV_MOVED", "new");
  }
  EXPECT_EQ(envOf("ZEL_ENV_MOVED"), "new");
  os::unsetEnv("ZEL_ENV_MOVED");
}

TEST(Env, ClearEmptiesTheEnvironment) {
  EXPECT_EXIT(
      {
        os::setEnv("ZEL_ENV_GONE", "1");
        os::clearEnv();
        exit(getenv("ZEL_ENV_GONE") == nullptr && getenv("PATH") == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
