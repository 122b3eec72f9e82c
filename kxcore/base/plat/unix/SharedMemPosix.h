#pragma once

// A POSIX shared-memory object, or a region of an ordinary file, mapped
// read-write and shared.

#include <string>

#include "plat/unix/LockFile.h"
#include "plat/unix/SharedMem.h"

namespace plat {

class SharedMemPosix : public SharedMem {
 public:
  // A new object "/<path component>-<pid>-<serial>", created exclusively
  // with mode 0600, with a locked record file in the runtime directory.
  explicit SharedMemPosix(uint32_t size);
  // Maps size bytes at position of an existing file of the effective user.
  SharedMemPosix(const char* path, uint64_t position, uint32_t size);
  ~SharedMemPosix() override;

  void send(rdr::OutStream& os) override;

  // "/" and the object name, or the file's path.
  const char* name() const { return name_.c_str(); }
  bool isFile() const { return isFile_; }
  uint64_t position() const { return position_; }

  // Removes the objects whose record nobody holds locked any more, which
  // means their creator is gone. The first creation in a process does it,
  // before the process holds any record of its own (testing a held record
  // would drop its lock); errors are ignored.
  static void cleanUpStale();

  // The record directory, "<runtime directory>/shm/Posix".
  static std::string recordDir();

 private:
  friend class SharedMem;
  struct Received {};
  SharedMemPosix(Received, std::string name, bool isFile, uint64_t position, uint32_t size);

  void map(bool create);

  // Members are released in reverse order: unmap, unlink, record, close.
  struct Fd {
    int fd = -1;
    ~Fd();
  };
  struct Unlinker {
    std::string name;
    ~Unlinker();
  };
  struct Mapping {
    void* addr = nullptr;
    size_t length = 0;
    const std::string* name = nullptr;  // not owned; the segment's name
    ~Mapping();
  };

  std::string name_;
  bool isFile_ = false;
  uint64_t position_ = 0;
  Fd fd_;
  std::unique_ptr<LockFile> record_;
  Unlinker unlink_;
  Mapping mapping_;
};

}  // namespace plat
