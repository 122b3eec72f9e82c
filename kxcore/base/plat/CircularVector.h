#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "plat/Exception.h"

namespace plat {

// Ring buffer with a power-of-two capacity, for packet and timer queues.
// head and tail are 64-bit counters masked into the storage, so pushes and
// pops at either end never move elements; only growth does.
template <typename T>
class CircularVector {
 public:
  CircularVector() = default;
  CircularVector(const CircularVector& other) { copyFrom(other); }
  CircularVector(CircularVector&& other) noexcept { takeFrom(other); }
  CircularVector& operator=(const CircularVector& other) {
    if (this != &other) {
      release();
      copyFrom(other);
    }
    return *this;
  }
  CircularVector& operator=(CircularVector&& other) noexcept {
    if (this != &other) {
      release();
      takeFrom(other);
    }
    return *this;
  }
  ~CircularVector() { release(); }

  size_t size() const { return static_cast<size_t>(tail_ - head_); }
  bool empty() const { return tail_ == head_; }
  size_t capacity() const { return capacity_; }

  // Element i counted from the head.
  T& operator[](size_t i) { return storage_[(head_ + i) & mask_]; }
  const T& operator[](size_t i) const { return storage_[(head_ + i) & mask_]; }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[size() - 1]; }
  const T& back() const { return (*this)[size() - 1]; }

  void pushBack(const T& value) { emplace(value, false); }
  void pushBack(T&& value) { emplace(std::move(value), false); }
  void pushFront(const T& value) { emplace(value, true); }
  void pushFront(T&& value) { emplace(std::move(value), true); }
  // Appends a default-initialised element (scalar members left unset, so a
  // large buffer inside costs no copy) and returns it for filling in.
  T& pushBackDefault() {
    if (size() + 1 > capacity_) {
      grow([](T* p) { new (p) T; }, false);
    } else {
      new (slot(tail_)) T;
      ++tail_;
    }
    return back();
  }
  void popFront() {
    slot(head_)->~T();
    ++head_;
  }
  void popBack() {
    --tail_;
    slot(tail_)->~T();
  }

  // Inserts before element pos (0..size), moving the later elements back.
  void insert(size_t pos, T value) {
    emplace(std::move(value), false);
    for (size_t i = size() - 1; i > pos; i--)
      std::swap((*this)[i], (*this)[i - 1]);
  }
  // Removes element pos, moving the later elements forward.
  void erase(size_t pos) {
    for (size_t i = pos + 1; i < size(); i++)
      std::swap((*this)[i - 1], (*this)[i]);
    popBack();
  }
  // Size 0; the storage stays for reuse.
  void clear() {
    while (!empty())
      popBack();
    head_ = tail_ = 0;
  }

  // The storage itself: element i lives at data()[(head + i) & (capacity - 1)].
  const T* data() const { return storage_; }

 private:
  T* slot(uint64_t index) { return storage_ + (index & mask_); }

  template <typename U>
  void emplace(U&& value, bool atFront) {
    if (size() + 1 > capacity_) {
      grow([&](T* p) { new (p) T(std::forward<U>(value)); }, atFront);
    } else if (atFront) {
      new (slot(head_ - 1)) T(std::forward<U>(value));
      --head_;
    } else {
      new (slot(tail_)) T(std::forward<U>(value));
      ++tail_;
    }
  }

  // Moves the elements in order to the start of a larger storage, with the
  // new element (made by make) before them (atFront) or after them. The new
  // element is made first: its value may be one of our own elements.
  template <typename Make>
  void grow(Make make, bool atFront) {
    size_t size = this->size();
    size_t newCapacity = 0;
    if (size <= 0x3ffffffe) {
      newCapacity = 4;
      while (newCapacity < size + 1)
        newCapacity *= 2;
    }
    PLAT_ASSERT(0 < newCapacity && newCapacity <= 0x3fffffffu);
    T* storage =
        static_cast<T*>(::operator new(sizeof(T) * newCapacity, std::align_val_t(alignof(T))));
    try {
      make(storage + (atFront ? 0 : size));
    } catch (...) {
      ::operator delete(storage, std::align_val_t(alignof(T)));
      throw;
    }
    size_t first = atFront ? 1 : 0;
    for (size_t i = 0; i < size; i++) {
      T& old = (*this)[i];
      new (storage + first + i) T(std::move(old));
      old.~T();
    }
    freeStorage();
    storage_ = storage;
    capacity_ = newCapacity;
    mask_ = newCapacity - 1;
    head_ = 0;
    tail_ = size + 1;
  }

  void freeStorage() {
    if (storage_) ::operator delete(storage_, std::align_val_t(alignof(T)));
  }

  void release() {
    clear();
    freeStorage();
    storage_ = nullptr;
    capacity_ = mask_ = 0;
  }

  void copyFrom(const CircularVector& other) {
    for (size_t i = 0; i < other.size(); i++)
      pushBack(other[i]);
  }

  void takeFrom(CircularVector& other) {
    std::swap(capacity_, other.capacity_);
    std::swap(mask_, other.mask_);
    std::swap(head_, other.head_);
    std::swap(tail_, other.tail_);
    std::swap(storage_, other.storage_);
  }

  size_t capacity_ = 0;
  size_t mask_ = 0;
  uint64_t head_ = 0;  // only the front operations move it
  uint64_t tail_ = 0;
  T* storage_ = nullptr;  // owned; capacity_ slots, of which size() hold elements
};

}  // namespace plat
