#include "plat/unix/SharedMemPosix.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "os/AppInfo.h"
#include "plat/DirEnum.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/unix/impl/RecordDir.h"
#include "rdr/OutStream.h"

namespace plat {

namespace {

LogSrc vlog("SharedMemPosix");

std::once_flag cleanedUp;

}  // namespace

SharedMemPosix::Fd::~Fd() {
  if (fd >= 0) close(fd);
}

SharedMemPosix::Unlinker::~Unlinker() {
  if (!name.empty()) shm_unlink(name.c_str());
}

SharedMemPosix::Mapping::~Mapping() {
  if (!addr) return;
  vlog.debug("Unmap %s %p", name->c_str(), addr);
  if (munmap(addr, length) != 0) vlog.error("munmap(%s) failed: errno %d", name->c_str(), errno);
}

SharedMemPosix::SharedMemPosix(uint32_t size) : SharedMem(size) {
  std::call_once(cleanedUp, cleanUpStale);
  char name[256];
  snprintf(name, sizeof(name), "/%s-%ld-%lld", os::getAppPathComponent(false),
           static_cast<long>(getpid()), static_cast<long long>(serial()));
  name_ = name;
  vlog.debug("Create %s size %#x", name_.c_str(), size);
  map(true);
}

SharedMemPosix::SharedMemPosix(const char* path, uint64_t position, uint32_t size)
    : SharedMem(size), name_(path), isFile_(true), position_(position) {
  vlog.debug("Open file %s size %#x pos %#llx", path, size,
             static_cast<unsigned long long>(position));
  map(false);
}

SharedMemPosix::SharedMemPosix(Received, std::string name, bool isFile, uint64_t position,
                               uint32_t size)
    : SharedMem(size), name_(std::move(name)), isFile_(isFile), position_(position) {
  vlog.debug("Receive %s size %#x pos %#llx isFile %d", name_.c_str(), size,
             static_cast<unsigned long long>(position), isFile ? 1 : 0);
  map(false);
}

SharedMemPosix::~SharedMemPosix() = default;

void SharedMemPosix::map(bool create) {
  PLAT_ASSERT(!isFile_ || !create);
  if (create) {
    std::string dir = impl::makeRecordDir("Posix");
    fd_.fd = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd_.fd < 0) throw SystemException("open/shm_open failed", errno);
    unlink_.name = name_;
    if (ftruncate(fd_.fd, size()) != 0)
      throw SystemExceptionFmt("ftruncate(%d) failed", errno, fd_.fd);
    // Locked before it has its name: another process's clean-up takes an
    // unlocked record for a dead creator's and removes the segment.
    record_ = std::make_unique<LockFile>((dir + "/." + name_.substr(1)).c_str(), "", true);
    if (!record_->held()) throw SystemException("lockf", EAGAIN);
    record_->rename((dir + name_).c_str());
  } else {
    fd_.fd = isFile_ ? open(name_.c_str(), O_RDWR | O_SYNC | O_NOFOLLOW | O_CLOEXEC)
                     : shm_open(name_.c_str(), O_RDWR, 0);
    if (fd_.fd < 0) throw SystemException("open/shm_open failed", errno);
    // Somebody else's memory, or less of it than we would touch, is not the
    // segment the descriptor promised.
    struct stat st;
    if (fstat(fd_.fd, &st) != 0) throw SystemException("fstat", errno);
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid())
      throw Exception(kFmt, "invalid shared memory owner %u", static_cast<unsigned>(st.st_uid));
    if (st.st_size < 0 || position_ > static_cast<uint64_t>(st.st_size) ||
        size() > static_cast<uint64_t>(st.st_size) - position_)
      throw Exception("invalid shared memory size");
  }

  long pageSize = sysconf(_SC_PAGESIZE);
  uint64_t pageOffset = pageSize > 0 ? position_ % static_cast<uint64_t>(pageSize) : 0;
  size_t length = static_cast<size_t>(pageOffset + size());
  void* addr = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.fd,
                    static_cast<off_t>(position_ - pageOffset));
  if (addr == MAP_FAILED) throw SystemException("mmap failed", errno);
  mapping_.addr = addr;
  mapping_.length = length;
  mapping_.name = &name_;
  data_ = static_cast<uint8_t*>(addr) + pageOffset;
  vlog.debug("Map %s = %p", name_.c_str(), addr);
}

void SharedMemPosix::send(rdr::OutStream& os) {
  os.writeU8(kKindPosix);
  os.writeU32(size());
  os.writeU32(static_cast<uint32_t>(name_.size()));
  os.writeBytes(name_.data(), static_cast<int>(name_.size()));
  os.writeU8(isFile_ ? 1 : 0);
  os.writeU64(position_);
}

std::string SharedMemPosix::recordDir() {
  return impl::recordDirPath("Posix");
}

void SharedMemPosix::cleanUpStale() {
  try {
    std::string dir = recordDir();
    if (!impl::isTrustedRecordDir(dir)) return;
    os::DirEnum entries(dir.c_str());
    while (const char* entry = entries.next()) {
      // A record still being made (see map).
      if (entry[0] == '.') continue;
      try {
        std::string record = entries.path();
        if (LockFile::isHeld(record.c_str())) continue;
        std::string name = std::string("/") + entry;
        vlog.status("Cleaning old shared memory %s", entry);
        // Only an object of our own: the name may have been taken by
        // another user since.
        int fd = shm_open(name.c_str(), O_RDONLY, 0);
        if (fd >= 0) {
          struct stat st;
          bool ours = fstat(fd, &st) == 0 && st.st_uid == geteuid();
          close(fd);
          if (ours) shm_unlink(name.c_str());
        }
        unlink(record.c_str());
      } catch (Exception&) {
      }
    }
  } catch (Exception&) {
  }
}

}  // namespace plat
