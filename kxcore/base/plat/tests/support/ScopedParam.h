#pragma once

// Test helpers shared by every library's tests (the zel_plat_testsupport
// library, linked into each test program).

namespace zeltest {

// Sets a parameter of the global configuration at priority 10 for a scope
// and unsets it again afterwards.
class ScopedParam {
 public:
  ScopedParam(const char* name, const char* value);
  ~ScopedParam();
  ScopedParam(const ScopedParam&) = delete;
  ScopedParam& operator=(const ScopedParam&) = delete;

  // Whether the parameter exists and took the value.
  bool ok() const { return ok_; }

 private:
  const char* name_;
  bool ok_;
};

}  // namespace zeltest
