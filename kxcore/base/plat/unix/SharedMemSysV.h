#pragma once

// A System V shared-memory segment, which the X server's MIT-SHM extension
// can attach.

#include <sys/types.h>

#include <optional>
#include <string>

#include "plat/unix/SharedMem.h"

namespace plat {

class SharedMemSysV : public SharedMem {
 public:
  // Owner, group and mode given to a created segment with IPC_SET.
  struct Permissions {
    uid_t uid;
    gid_t gid;
    mode_t mode;
  };

  // A new private segment of mode 0600, with a record file in the runtime
  // directory, attached read-write.
  explicit SharedMemSysV(uint32_t size, const std::optional<Permissions>& perms = std::nullopt);
  ~SharedMemSysV() override;

  void send(rdr::OutStream& os) override;

  int id() const { return id_; }

  // Removes the segments of our records that nobody has attached, since
  // their creator is gone. The first creation in a process does it; errors
  // are ignored.
  static void cleanUpStale();

  // The record directory, "<runtime directory>/shm/SysV".
  static std::string recordDir();

 private:
  friend class SharedMem;
  SharedMemSysV(int id, uint32_t size);

  void attach();

  // Members are released in reverse order: record, detach, remove.
  struct Remover {
    int id = -1;
    ~Remover();
  };
  struct Attachment {
    void* addr = nullptr;
    ~Attachment();
  };
  struct Record {
    std::string path;
    ~Record();
  };

  int id_;
  Remover remove_;
  Attachment attach_;
  Record record_;
};

}  // namespace plat
