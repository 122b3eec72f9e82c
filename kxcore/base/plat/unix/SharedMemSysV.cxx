#include "plat/unix/SharedMemSysV.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "plat/DirEnum.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/unix/impl/RecordDir.h"
#include "rdr/OutStream.h"

namespace plat {

namespace {

LogSrc vlog("SharedMemSysV");

std::once_flag cleanedUp;

// An empty record named by the id; never through a link or into a file of
// another user.
void writeRecord(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw SystemExceptionFmt("open(%s)", errno, path.c_str());
  struct stat st;
  bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
  close(fd);
  if (!ours) throw SystemExceptionFmt("open(%s)", EPERM, path.c_str());
}

}  // namespace

SharedMemSysV::Remover::~Remover() {
  if (id < 0) return;
  vlog.debug("Removing %d", id);
  shmctl(id, IPC_RMID, nullptr);
}

SharedMemSysV::Attachment::~Attachment() {
  if (!addr) return;
  vlog.debug("Detaching %p", addr);
  shmdt(addr);
}

SharedMemSysV::Record::~Record() {
  if (!path.empty()) unlink(path.c_str());
}

SharedMemSysV::SharedMemSysV(uint32_t size, const std::optional<Permissions>& perms)
    : SharedMem(size) {
  std::call_once(cleanedUp, cleanUpStale);
  std::string dir = impl::makeRecordDir("SysV");
  id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | IPC_EXCL | 0600);
  if (id_ < 0) throw SystemException("shmget failed", errno);
  remove_.id = id_;
  vlog.debug("Create %d size %#x", id_, size);
  std::string record = dir + "/" + std::to_string(id_);
  writeRecord(record);
  record_.path = record;
  attach();
  if (perms) {
    struct shmid_ds ds;
    if (shmctl(id_, IPC_STAT, &ds) != 0) throw SystemException("shmctl(IPC_STAT)", errno);
    ds.shm_perm.uid = perms->uid;
    ds.shm_perm.gid = perms->gid;
    ds.shm_perm.mode = perms->mode;
    if (shmctl(id_, IPC_SET, &ds) != 0) throw SystemException("shmctl(IPC_SET)", errno);
  }
}

SharedMemSysV::SharedMemSysV(int id, uint32_t size) : SharedMem(size), id_(id) {
  vlog.debug("Receive %d size %#x", id, size);
  // Checked before attaching: a segment another user made, or a smaller one
  // than we would touch, is not the one the descriptor promised. The
  // creator cannot be changed afterwards, unlike the owner.
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) != 0) throw SystemException("shmctl(IPC_STAT)", errno);
  if (ds.shm_perm.cuid != geteuid())
    throw Exception(kFmt, "invalid shared memory owner %u",
                    static_cast<unsigned>(ds.shm_perm.cuid));
  if (ds.shm_segsz < size) throw Exception("invalid shared memory size");
  attach();
}

SharedMemSysV::~SharedMemSysV() = default;

void SharedMemSysV::attach() {
  void* addr = shmat(id_, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) throw SystemException("shmat failed", errno);
  attach_.addr = addr;
  data_ = static_cast<uint8_t*>(addr);
  vlog.debug("Attached %d = %p", id_, addr);
}

void SharedMemSysV::send(rdr::OutStream& os) {
  vlog.debug("sending %d size %#x", id_, size());
  os.writeU8(kKindSysV);
  os.writeU32(size());
  os.writeU32(static_cast<uint32_t>(id_));
}

std::string SharedMemSysV::recordDir() {
  return impl::recordDirPath("SysV");
}

void SharedMemSysV::cleanUpStale() {
  try {
    std::string dir = recordDir();
    if (!impl::isTrustedRecordDir(dir)) return;
    os::DirEnum entries(dir.c_str());
    while (const char* entry = entries.next()) {
      char* end = nullptr;
      errno = 0;
      long id = strtol(entry, &end, 10);
      if (end == entry || *end || errno || id < 0 || id > 0x7fffffff) continue;
      struct shmid_ds ds;
      bool exists = shmctl(static_cast<int>(id), IPC_STAT, &ds) == 0;
      if (exists && ds.shm_nattch > 0) continue;
      vlog.status("Cleaning old shared memory %ld", id);
      // The id may have been given to another user's segment since.
      if (exists && ds.shm_perm.cuid == geteuid()) shmctl(static_cast<int>(id), IPC_RMID, nullptr);
      unlink(entries.path());
    }
  } catch (Exception&) {
  }
}

}  // namespace plat
