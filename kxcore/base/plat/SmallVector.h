#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "plat/Exception.h"

namespace plat {

// Vector with room for N elements inside the object: hot paths (the regex
// matcher, protocol readers) run without allocating while the size stays
// within N. Growing past N moves the elements to the heap for good; clear
// keeps the storage for reuse.
template <typename T, size_t N>
class SmallVector {
  static_assert(N > 0, "a small vector needs inline room");

 public:
  SmallVector() = default;
  SmallVector(const SmallVector& other) { appendAll(other); }
  SmallVector(SmallVector&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
    takeFrom(other);
  }
  SmallVector& operator=(const SmallVector& other) {
    if (this != &other) {
      clear();
      appendAll(other);
    }
    return *this;
  }
  SmallVector& operator=(SmallVector&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
    if (this != &other) {
      clear();
      takeFrom(other);
    }
    return *this;
  }
  ~SmallVector() {
    clear();
    freeHeap();
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  // True while the elements live in the inline room.
  bool usesInlineStorage() const { return isSmall; }

  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  void append(const T& value) {
    if (size_ == capacity_) {
      // value may live in our own storage, which growing frees.
      T copy(value);
      grow(size_ + 1);
      new (data_ + size_) T(std::move(copy));
    } else {
      new (data_ + size_) T(value);
    }
    ++size_;
  }
  void append(T&& value) {
    if (size_ == capacity_) {
      T moved(std::move(value));
      grow(size_ + 1);
      new (data_ + size_) T(std::move(moved));
    } else {
      new (data_ + size_) T(std::move(value));
    }
    ++size_;
  }
  void popBack() { data_[--size_].~T(); }

  // Size 0; the storage stays for reuse.
  void clear() {
    for (size_t i = 0; i < size_; i++)
      data_[i].~T();
    size_ = 0;
  }
  void reserve(size_t n) {
    if (n > capacity_) grow(n);
  }
  // Sets the size to n, new elements copies of value.
  void resize(size_t n, const T& value = T()) {
    while (size_ > n)
      popBack();
    if (n > capacity_) {
      T copy(value);
      grow(n);
      while (size_ < n)
        new (data_ + size_++) T(copy);
    } else {
      while (size_ < n)
        new (data_ + size_++) T(value);
    }
  }

  // Exchanges the contents. Two heap vectors swap their storages; two inline
  // ones swap element by element; an inline one facing a heap one first
  // moves to the heap, so both can then swap storages.
  void exchange(SmallVector& other) {
    if (this == &other) return;
    if (isSmall != other.isSmall) {
      if (isSmall)
        grow(capacity_);
      else
        other.grow(other.capacity_);
    }
    if (isSmall) {
      if (size_ >= other.size_)
        exchangeElements(other);
      else
        other.exchangeElements(*this);
    } else {
      std::swap(data_, other.data_);
      std::swap(size_, other.size_);
      std::swap(capacity_, other.capacity_);
    }
  }

 private:
  // Swaps the common elements and moves the extra ones of this (the longer)
  // into smaller. Only for two inline vectors.
  void exchangeElements(SmallVector& other) {
    PLAT_ASSERT(isSmall == other.isSmall);
    SmallVector& smaller = other;
    PLAT_ASSERT(smaller.size_ <= size_ && smaller.capacity_ >= size_);
    using std::swap;
    size_t common = smaller.size_;
    for (size_t i = 0; i < common; i++)
      swap(data_[i], smaller.data_[i]);
    for (size_t i = common; i < size_; i++) {
      new (smaller.data_ + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    smaller.size_ = size_;
    size_ = common;
  }

  // Moves the elements into a heap buffer with room for at least need.
  void grow(size_t need) {
    size_t oldCapacity = capacity_;
    size_t newCapacity = 0;  // a request for nothing is a fault of the caller
    if (need > 0) {
      newCapacity = need;
      if (newCapacity < 16) newCapacity = 16;
      if (newCapacity < oldCapacity * 2) newCapacity = oldCapacity * 2;
    }
    PLAT_ASSERT(0 < newCapacity && oldCapacity <= 0x3fffffffu);
    T* heap =
        static_cast<T*>(::operator new(sizeof(T) * newCapacity, std::align_val_t(alignof(T))));
    for (size_t i = 0; i < size_; i++) {
      new (heap + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    freeHeap();
    data_ = heap;
    capacity_ = newCapacity;
    isSmall = false;
  }

  void freeHeap() {
    if (!isSmall) ::operator delete(data_, std::align_val_t(alignof(T)));
  }

  void appendAll(const SmallVector& other) {
    reserve(other.size_);
    for (size_t i = 0; i < other.size_; i++)
      new (data_ + size_++) T(other.data_[i]);
  }

  // Takes other's elements; this is empty on entry.
  void takeFrom(SmallVector& other) {
    if (!other.isSmall) {
      freeHeap();
      data_ = other.data_;
      capacity_ = other.capacity_;
      size_ = other.size_;
      isSmall = false;
      other.data_ = other.inlineData();
      other.capacity_ = N;
      other.size_ = 0;
      other.isSmall = true;
      return;
    }
    reserve(other.size_);
    for (size_t i = 0; i < other.size_; i++)
      new (data_ + size_++) T(std::move(other.data_[i]));
    other.clear();
  }

  T* inlineData() { return reinterpret_cast<T*>(inline_); }

  size_t capacity_ = N;
  size_t size_ = 0;
  T* data_ = inlineData();  // inline_ while isSmall, else an owned heap buffer
  bool isSmall = true;
  alignas(T) unsigned char inline_[sizeof(T) * N];
};

}  // namespace plat
