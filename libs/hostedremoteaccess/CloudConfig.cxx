#include "hostedremoteaccess/CloudConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

#include "hosted/HostedConfig.h"
#include "os/PersistentStoreFile.h"
#include "os/ProgramPaths.h"
#include "plat/BuiltInResource.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"
#include "plat/MBuf.h"

namespace hostedremoteaccess {
namespace {

plat::LogSrc vlog("CloudConfig");

// Closes on every way out.
struct Fd {
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

// The installed package's bytes; raises why it cannot be used.
plat::MBuf<unsigned char> readInstalled(const plat::StringList& dirs) {
  plat::String path;
  for (const plat::String& dir : dirs) {
    plat::String candidate = os::joinPath(dir.str(), kCloudConfigFile);
    if (access(candidate.str(), F_OK) == 0) {
      path = std::move(candidate);
      break;
    }
  }
  if (!path.get()) throw plat::ExceptionFmt("%s file not found", kCloudConfigFile);
  vlog.status("Using %s", path.str());
  if (!plat::isAbsolutePath(path.str()))
    throw plat::ExceptionFmt("%s: not an absolute path", path.str());
  const uid_t trusted[] = {0, geteuid()};
  plat::fileCheckPath(path.str(), trusted);
  Fd f(open(path.str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (f.fd < 0) throw plat::SystemExceptionFmt("open(%s)", errno, path.str());
  struct stat st;
  if (fstat(f.fd, &st) != 0) throw plat::SystemExceptionFmt("fstat(%s)", errno, path.str());
  if (!S_ISREG(st.st_mode) || st.st_size < 1 || st.st_size > kMaxCloudConfigSize)
    throw plat::ExceptionFmt("%s has bad size", path.str());
  std::vector<unsigned char> bytes(size_t(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = read(f.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw plat::SystemExceptionFmt("read(%s)", errno, path.str());
    if (n == 0) throw plat::ExceptionFmt("%s has bad size", path.str());
    got += size_t(n);
  }
  return plat::MBuf<unsigned char>(bytes.data(), int(bytes.size()));
}

}  // namespace

plat::SharedPtr<hosted::HostedConfig> loadCloudConfig(os::PersistentStore* store) {
  return loadCloudConfig(store, os::getShareDirs());
}

plat::SharedPtr<hosted::HostedConfig> loadCloudConfig(os::PersistentStore* store,
                                                      const plat::StringList& dirs) {
  plat::MBuf<unsigned char> package;
  try {
    package = readInstalled(dirs);
  } catch (const plat::Exception& e) {
    vlog.debug("%s", e.message());
  }
  const unsigned char* data = package.data();
  int len = package.length();
  if (package.empty()) {
    vlog.status("Getting %s from built-in resource", kCloudConfigFile);
    plat::BuiltInResource r = plat::findBuiltInResource(kCloudConfigFile);
    if (!r.data) throw plat::ExceptionFmt("%s not available", kCloudConfigFile);
    data = r.data;
    len = r.length;
  }
  plat::SharedPtr<hosted::HostedConfig> config(
      new hosted::HostedConfig(nullptr, data, len, store, nullptr, nullptr, nullptr));
  vlog.status("Using business identifier %s", config->businessId().str());
  return config;
}

os::PersistentStoreFile& getCredentialsStore(const char* appName) {
  // emplace keeps the object where it is, so holders stay valid.
  static std::optional<os::PersistentStoreFile> store;
  plat::String dir = os::PersistentStoreFile::getDir(appName);
  if (!store || strcmp(store->getDirectory(), dir.str()) != 0) store.emplace(dir.str());
  return *store;
}

}  // namespace hostedremoteaccess
