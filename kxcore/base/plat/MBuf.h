#pragma once

#include <cstring>
#include <utility>

#include "plat/String.h"

namespace plat {

// Owned array of elements with a length and a secure mark. Only a secure
// buffer is zeroed before its array is freed or replaced.
template <typename T>
class MBuf {
 public:
  MBuf() = default;
  // size zeroed elements, marked secure.
  explicit MBuf(int size) : len_(size > 0 ? size : 0), secure_(true) {
    if (len_) data_ = new T[len_]();
  }
  // A copy of len elements.
  MBuf(const T* data, int len, bool secure = false) : secure_(secure) { assign(data, len); }
  MBuf(const MBuf& other) : secure_(other.secure_) { assign(other.data_, other.len_); }
  MBuf(MBuf&& other) noexcept : len_(other.len_), data_(other.data_), secure_(other.secure_) {
    other.len_ = 0;
    other.data_ = nullptr;
  }
  MBuf& operator=(const MBuf& other) {
    if (this != &other) {
      assign(other.data_, other.len_);  // wipes the old array by the old mark
      secure_ = other.secure_;
    }
    return *this;
  }
  MBuf& operator=(MBuf&& other) noexcept {
    if (this != &other) {
      replaceBuf(other.len_, other.data_);
      secure_ = other.secure_;
      other.len_ = 0;
      other.data_ = nullptr;
    }
    return *this;
  }
  ~MBuf() { wipe(); }

  // Zeroes the old array when secure, frees it and owns data (allocated with
  // new[]); a negative len is stored as 0. The secure mark is kept.
  void replaceBuf(int len, T* data) {
    wipe();
    data_ = data;
    len_ = len > 0 ? len : 0;
  }
  // Replaces the array by a copy of len elements.
  void assign(const T* data, int len) {
    T* copy = nullptr;
    if (len > 0) {
      copy = new T[len];
      if (data) std::memcpy(copy, data, sizeof(T) * len);
    }
    replaceBuf(len, copy);
  }
  void clear() { replaceBuf(0, nullptr); }
  // Hands the array over to the caller; the buffer is empty afterwards.
  T* release() {
    T* d = data_;
    data_ = nullptr;
    len_ = 0;
    return d;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  int length() const { return len_; }
  bool empty() const { return len_ == 0; }
  bool isSecure() const { return secure_; }
  void setSecure(bool secure) { secure_ = secure; }

 private:
  void wipe() {
    if (data_ && secure_) secureZero(data_, sizeof(T) * len_);
    delete[] data_;
    data_ = nullptr;
    len_ = 0;
  }

  int len_ = 0;
  T* data_ = nullptr;  // owned
  bool secure_ = false;
};

}  // namespace plat
