#pragma once

#include <unistd.h>

namespace io {

// A descriptor that is closed when replaced or dropped, if owned.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd, bool owned = true) : fd_(fd), owned_(owned) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.fd_), owned_(other.owned_) { other.fd_ = -1; }
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      reset(other.fd_, other.owned_);
      other.fd_ = -1;
    }
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  // Closes the old descriptor when owned, then holds fd.
  void reset(int fd = -1, bool owned = true) {
    if (fd_ >= 0 && owned_ && fd_ != fd) ::close(fd_);
    fd_ = fd;
    owned_ = owned;
  }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

  int get() const { return fd_; }
  bool owned() const { return owned_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  bool owned_ = true;
};

}  // namespace io
