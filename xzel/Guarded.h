#pragma once

#include <exception>
#include <utility>

namespace xzel {

// Runs fn where the X server's C code calls ours: no exception may cross
// back into C. What fn throws goes to report as its text; returns whether fn
// ran to its end.
template <typename Fn, typename Report>
bool guardedCall(Fn&& fn, Report&& report) noexcept {
  try {
    std::forward<Fn>(fn)();
    return true;
  } catch (std::exception& e) {
    report(e.what());
  } catch (...) {
    report("unknown exception");
  }
  return false;
}

}  // namespace xzel
