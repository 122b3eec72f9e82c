#pragma once

#include <errno.h>

#include "plat/NonCopyable.h"
#include "plat/String.h"

namespace os::impl {

// The working buffer of a reentrant account or group lookup (getpwnam_r and
// the like): the record's texts point into it, and it is wiped before it is
// released, since account records can hold password fields.
class RecordBuffer : plat::NonCopyable {
 public:
  ~RecordBuffer() { release(); }

  // Runs lookup(buffer, size) -> the call's error number, doubling the
  // buffer while the call answers ERANGE. A buffer that an earlier lookup
  // grew past 2 KiB is dropped first.
  template <typename Lookup>
  int run(Lookup lookup) {
    if (!data_ || size_ < 1024 || size_ > 2049) reset(1024);
    for (;;) {
      int err = lookup(data_, size_);
      if (err != ERANGE) return err;
      reset(size_ * 2);
    }
  }

 private:
  void reset(int size) {
    release();
    data_ = new char[size];
    size_ = size;
  }
  void release() {
    if (data_) {
      plat::secureZero(data_, size_);
      delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
  }

  char* data_ = nullptr;  // owned
  int size_ = 0;
};

}  // namespace os::impl
