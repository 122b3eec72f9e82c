#pragma once

// A local account made for one test, with its home where the test wants it,
// removed again at the end. Needs root and useradd; ok() is false otherwise.

#include <string>

#include "ScopedAccount.h"

namespace pubKeyTest {

class TestAccount : public zeltest::ScopedAccount {
 public:
  explicit TestAccount(const std::string& home) : ScopedAccount("zelpk", home) {}
};

}  // namespace pubKeyTest
