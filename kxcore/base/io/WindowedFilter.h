#pragma once

// Running maximum or minimum over a window of time (or of a count), kept in
// three samples as in Kathleen Nichols' filter that the Linux kernel's
// minmax code implements: the best sample, and the best of the later
// sub-windows ready to take over when the best grows old. Constant work per
// sample, no allocation.

#include <cstdint>

namespace io {

template <typename T, bool kMax>
class WindowedFilter {
 public:
  struct Sample {
    int64_t t;
    T v;
  };

  // window: in the units of the samples' t.
  explicit WindowedFilter(int64_t window) : window_(window) {}

  bool empty() const { return empty_; }
  void clear() { empty_ = true; }
  // The best sample in the window; meaningful only when not empty.
  T value() const { return s_[0].v; }
  int64_t time() const { return s_[0].t; }
  int64_t window() const { return window_; }
  const Sample& sample(int i) const { return s_[i]; }

  // Takes (t, v) and returns the filter's value.
  T update(int64_t t, T v) {
    const Sample n{t, v};
    if (empty_ || !worse(v, s_[0].v) || t - s_[2].t > window_) {
      s_[0] = s_[1] = s_[2] = n;
      empty_ = false;
      return v;
    }
    if (!worse(v, s_[1].v))
      s_[1] = s_[2] = n;
    else if (!worse(v, s_[2].v))
      s_[2] = n;

    const int64_t d = t - s_[0].t;
    if (d > window_) {
      // The best has left the window: the sub-window samples move up.
      s_[0] = s_[1];
      s_[1] = s_[2];
      s_[2] = n;
      if (t - s_[0].t > window_) {
        s_[0] = s_[1];
        s_[1] = s_[2];
        s_[2] = n;
      }
    } else if (s_[1].t == s_[0].t && d > window_ / 4) {
      // A quarter of the window without a second best: take this one.
      s_[1] = s_[2] = n;
    } else if (s_[2].t == s_[1].t && d > window_ / 2) {
      s_[2] = n;
    }
    return s_[0].v;
  }

 private:
  static bool worse(T a, T b) { return kMax ? a < b : a > b; }

  int64_t window_;
  bool empty_ = true;
  Sample s_[3] = {};
};

template <typename T>
using WindowedMaxFilter = WindowedFilter<T, true>;
template <typename T>
using WindowedMinFilter = WindowedFilter<T, false>;

}  // namespace io
