#pragma once

// A shared-memory segment that one process creates and describes on a
// channel, and another process rebuilds from that descriptor and maps.

#include <stdint.h>

#include <memory>

#include "plat/NonCopyable.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace plat {

class SharedMem : NonCopyable {
 public:
  virtual ~SharedMem();

  // Writes the descriptor that receive() reads.
  virtual void send(rdr::OutStream& os) = 0;

  // Reads a descriptor from another process, checks it against the segment
  // it names (kind, owner, size) and maps that segment. The descriptor is
  // untrusted: bad input raises plat::Exception, a truncated one the
  // stream's EndOfStream, a failing system call plat::SystemException.
  static std::unique_ptr<SharedMem> receive(rdr::InStream& is);

  uint32_t size() const { return size_; }
  int64_t serial() const { return serial_; }
  // The first usable byte; valid while the object lives.
  uint8_t* data() const { return data_; }

  // Longest segment name a descriptor may carry.
  static constexpr uint32_t kMaxNameLength = 1024;
  // The kind bytes of the descriptor.
  static constexpr uint8_t kKindPosix = 0;
  static constexpr uint8_t kKindSysV = 1;

 protected:
  explicit SharedMem(uint32_t size);

  uint8_t* data_ = nullptr;  // not owned; inside the derived object's mapping

 private:
  uint32_t size_;
  int64_t serial_;
};

}  // namespace plat
