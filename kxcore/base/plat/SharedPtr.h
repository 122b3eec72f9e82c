#pragma once

#include <type_traits>

namespace plat {

// Destroys the object through its (virtual) deleting destructor.
struct DefaultDeleter {
  template <typename T>
  void operator()(T* object) const {
    delete object;
  }
};

// One member of an owner ring. Every SharedPtr owning the same object, of
// whatever pointer type, links its record into the same circular list.
struct SharedPtrLink {
  SharedPtrLink* next;
  SharedPtrLink* prev;
};

// Shared owning pointer without a counter: the owners of one object form a
// ring, and the owner that leaves the ring last deletes the object. Not
// thread-safe: an object and all pointers to it belong to one thread at a
// time.
template <typename T, typename Deleter = DefaultDeleter>
class SharedPtr {
 public:
  SharedPtr() noexcept { makeAlone(); }
  SharedPtr(std::nullptr_t) noexcept { makeAlone(); }
  // Sole owner of object (may be null).
  explicit SharedPtr(T* object) noexcept : object_(object) { makeAlone(); }

  SharedPtr(const SharedPtr& other) noexcept : object_(other.object_) { joinRingOf(other); }
  // Pointer to a base type of the same object: implicit. To a derived type:
  // explicit, and the caller vouches that the object is of that type.
  template <typename U,
            typename = std::enable_if_t<std::is_convertible_v<U*, T*> || std::is_base_of_v<U, T>>>
  explicit(!std::is_convertible_v<U*, T*>) SharedPtr(const SharedPtr<U, Deleter>& other) noexcept
      : object_(static_cast<T*>(other.get())) {
    joinRingOf(other);
  }
  // Takes other's place in its ring; other becomes null.
  SharedPtr(SharedPtr&& other) noexcept : object_(other.object_) {
    joinRingOf(other);
    other.leaveRing();
    other.object_ = nullptr;
    other.makeAlone();
  }

  SharedPtr& operator=(const SharedPtr& other) noexcept {
    assignFrom(other);
    return *this;
  }
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  SharedPtr& operator=(const SharedPtr<U, Deleter>& other) noexcept {
    assignFrom(other);
    return *this;
  }
  SharedPtr& operator=(SharedPtr&& other) noexcept {
    if (this != &other) {
      assignFrom(other);
      other.reset();
    }
    return *this;
  }

  ~SharedPtr() { release(); }

  // Leaves the ring (deleting the object when this was its last owner), then
  // becomes the sole owner of object.
  void reset(T* object = nullptr) noexcept {
    release();
    object_ = object;
    makeAlone();
  }

  T* get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  bool isNull() const noexcept { return object_ == nullptr; }
  // No other owner shares the object (true for a null pointer alone).
  bool isAlone() const noexcept { return link_.next == &link_; }

 private:
  template <typename U, typename D>
  friend class SharedPtr;

  void makeAlone() noexcept { link_.next = link_.prev = &link_; }

  // Inserts this record next to other's.
  template <typename U>
  void joinRingOf(const SharedPtr<U, Deleter>& other) noexcept {
    SharedPtrLink* at = const_cast<SharedPtrLink*>(&other.link_);
    link_.prev = at;
    link_.next = at->next;
    at->next->prev = &link_;
    at->next = &link_;
  }

  void leaveRing() noexcept {
    link_.prev->next = link_.next;
    link_.next->prev = link_.prev;
    makeAlone();
  }

  void release() noexcept {
    if (link_.next == &link_) {
      if (object_) Deleter()(object_);
    } else {
      leaveRing();
    }
    object_ = nullptr;
  }

  // Joins other's ring before deleting the old object: other may live
  // inside it.
  template <typename U>
  void assignFrom(const SharedPtr<U, Deleter>& other) noexcept {
    if (&other.link_ == &link_) return;
    T* old = object_;
    bool lastOwner = link_.next == &link_;
    if (!lastOwner) leaveRing();
    object_ = other.object_;
    joinRingOf(other);
    if (lastOwner && old) Deleter()(old);
  }

  T* object_ = nullptr;  // shared with every member of the ring
  SharedPtrLink link_;   // this owner's place in the ring
};

template <typename T, typename D, typename U, typename E>
bool operator==(const SharedPtr<T, D>& a, const SharedPtr<U, E>& b) noexcept {
  return a.get() == b.get();
}
template <typename T, typename D>
bool operator==(const SharedPtr<T, D>& a, std::nullptr_t) noexcept {
  return a.get() == nullptr;
}

}  // namespace plat
