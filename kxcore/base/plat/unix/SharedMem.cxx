#include "plat/unix/SharedMem.h"

#include <string.h>

#include <atomic>
#include <string>

#include "plat/Exception.h"
#include "plat/unix/SharedMemPosix.h"
#include "plat/unix/SharedMemSysV.h"
#include "rdr/InStream.h"

namespace plat {

namespace {

std::atomic<int64_t> nextSerial{0};

// A shared-memory object name is one path element after the slash; a file
// is named by its absolute path. Neither may hold a NUL, which would make
// the name we open differ from the name we were sent.
bool isValidName(const std::string& name, bool isFile) {
  if (name.size() < 2 || name[0] != '/' || memchr(name.data(), 0, name.size())) return false;
  return isFile || name.find('/', 1) == std::string::npos;
}

}  // namespace

SharedMem::SharedMem(uint32_t size) : size_(size), serial_(nextSerial++) {}

SharedMem::~SharedMem() = default;

std::unique_ptr<SharedMem> SharedMem::receive(rdr::InStream& is) {
  uint8_t kind = is.readU8();
  uint32_t size = is.readU32();
  if (kind == kKindPosix) {
    uint32_t len = is.readU32();
    if (len > kMaxNameLength) throw Exception(kFmt, "Shared memory name too long (%u bytes)", len);
    std::string name(len, '\0');
    const void* bytes = is.readBytes(name.data(), static_cast<int>(len));
    if (len) memmove(name.data(), bytes, len);
    bool isFile = is.readU8() != 0;
    uint64_t position = is.readU64();
    if (!isValidName(name, isFile)) throw Exception("Bad shared memory name");
    return std::unique_ptr<SharedMem>(
        new SharedMemPosix(SharedMemPosix::Received{}, std::move(name), isFile, position, size));
  }
  if (kind == kKindSysV) {
    int32_t id = static_cast<int32_t>(is.readU32());
    if (id < 0) throw Exception(kFmt, "Bad SharedMemSysV id %d", id);
    return std::unique_ptr<SharedMem>(new SharedMemSysV(id, size));
  }
  throw Exception("Unsupported memory type received");
}

}  // namespace plat
