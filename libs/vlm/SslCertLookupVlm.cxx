#include "vlm/SslCertLookupVlm.h"

#include <unistd.h>

#include <optional>

#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/File.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"
#include "plat/MBuf.h"
#include "plat/TimerClock.h"
#include "plat/textUtils.h"
#include "ssl/SslCertLookupSystemFile.h"
#include "vlm/VlmParams.h"

namespace vlm {

namespace {

plat::LogSrc vlog("SslCertLookupVlm");

}  // namespace

SslCertLookupVlm::SslCertLookupVlm() = default;
SslCertLookupVlm::~SslCertLookupVlm() = default;

ssl::SslCertPtr SslCertLookupVlm::lookup(const unsigned char* derName, int length) {
  reload();
  return SslCertLookupCustom::lookup(derName, length);
}

ssl::SslCertList SslCertLookupVlm::certificates() {
  reload();
  return SslCertLookupCustom::certificates();
}

void SslCertLookupVlm::reload() {
  const int64_t now = plat::TimerClock::mono();
  if (loadedOnce_ && now < nextReload_) return;
  loadedOnce_ = true;
  nextReload_ = now + kReloadInterval;
  clear();

  plat::DString path;
  plat::expandEnvVars(path, vlmCerts.getValueStr().str(), nullptr, true);
  auto missing = [&]() {
    return plat::Exception(plat::kFmt, "Velmara Certificates %s does not exist", path.str());
  };
  if (!plat::pathExists(path.str())) throw missing();

  std::optional<plat::File> file;
  try {
    // The console's trust anchor: nobody but root and this user may be
    // able to put another CA in its place.
    const uid_t trusted[] = {0, geteuid()};
    plat::String absolute = plat::isAbsolutePath(path.str()) ? plat::String(path.str())
                                                             : plat::fileRealPath(path.str());
    plat::fileCheckPath(absolute, trusted);
    file.emplace(path.str(), plat::File::kRead, 0);
  } catch (const plat::Exception& e) {
    char full[plat::Exception::kMessageSize];
    plat::Exception::formatFull(full, e);
    vlog.error("Failed to get trusted certs: %s", full);
    throw missing();
  }
  // A file above the limit is no CA file: that error propagates as it is.
  plat::MBuf<unsigned char> data = file->readAll(kMaxFileSize);
  try {
    for (const ssl::SslCertPtr& cert :
         ssl::readPemCertificates(data.length(), reinterpret_cast<const char*>(data.data())))
      addCertificate(cert);
  } catch (const plat::Exception& e) {
    clear();
    char full[plat::Exception::kMessageSize];
    plat::Exception::formatFull(full, e);
    vlog.error("Failed to get trusted certs: %s", full);
    throw missing();
  }
}

}  // namespace vlm
