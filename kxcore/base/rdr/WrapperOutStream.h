#pragma once

// An output stream that writes through to a target stream that can be
// switched, sharing the target's buffer instead of copying: its window is
// the target's, handed to the target before every call into it and taken
// back after. A connection whose transport comes and goes gives its users
// one of these over a NullOutStream while it has no transport.

#include "rdr/OutStream.h"

namespace rdr {

class WrapperOutStream : public OutStream {
 public:
  // target: not owned; outlives its use here or is replaced first.
  explicit WrapperOutStream(OutStream* target) { setTarget(target); }

  // Takes the new target's window as its own. Bytes in the window that were
  // never handed to the old target stay with it: the old target may already
  // be gone, so flush before switching to keep them.
  void setTarget(OutStream* target);
  OutStream* target() const { return target_; }

  void writeBytes(const void* data, int len) override;
  void writeRows(const void* first, int rowBytes, std::ptrdiff_t stride, int rows) override;
  void writeShared(const std::shared_ptr<const void>& owner, const void* data, int len) override;
  void writeSharedRows(const std::shared_ptr<const void>& owner, const void* first, int rowBytes,
                       std::ptrdiff_t stride, int rows) override;
  bool writeSharedList(const std::shared_ptr<const void>& owner, const PieceList& list) override;
  // The target's length and what is in the window beyond its write pointer.
  uint64_t length() override;
  void flush() override;
  OutStream* innermost() override;
  int unflushedBytes() override;
  int spaceAvailable() override;
  bool closeWrite() override;
  void setThrowErrors(bool throwErrors) override;
  int overrun(int itemSize, int nItems) override;

 private:
  // Hands the window to the target, runs f on it and takes its window back,
  // also when f throws.
  template <typename F>
  auto through(F f);

  OutStream* target_ = nullptr;  // not owned
};

}  // namespace rdr
