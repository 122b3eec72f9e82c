/*
 * Refills the inherited store from a PEM bundle on demand. Both public queries go through
 * reloadIfDue, which empties the store, picks a file or the built-in resource, and feeds the
 * parsed certificates to addCertificate; between loads they answer from memory. A query can
 * therefore raise what a load raises.
 */
#include "ssl/SslCertLookupSystemFile.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "os/ProgramPaths.h"
#include "plat/BuiltInResource.h"
#include "plat/Exception.h"
#include "plat/File.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"
#include "plat/MBuf.h"
#include "plat/Time.h"

namespace ssl {

namespace {

plat::LogSrc vlog("SslCertLookupSystemFile");
plat::LogSrc certLog("SslCertificate");

constexpr const char kBundleName[] = "cacerts.pem";
constexpr int kMaxBundleSize = 16777216;

const char kBegin[] = "-----BEGIN CERTIFICATE-----";
const char kEnd[] = "-----END CERTIFICATE-----";

}  // namespace

SslCertList readPemCertificates(int length, const char* text) {
  SslCertList result;
  if (!text || length <= 0) return result;
  std::string copy(text, size_t(length));
  char* cursor = copy.data();
  char* const textEnd = copy.data() + copy.size();
  while (strstr(cursor, kBegin)) {
    char* endMarker = strstr(cursor, kEnd);
    if (!endMarker) break;
    char* after = endMarker + sizeof(kEnd) - 1;
    const bool atEnd = after >= textEnd;
    // Ends the text at this block, so fromPem cannot read into the next one. The NUL overwrites
    // the character after the marker, usually a newline, which the cursor then skips.
    if (!atEnd) *after = '\0';
    try {
      SslCertPtr cert = SslCertificate::fromPem(cursor);
      // Added before the validity check: an expired certificate throws on the next line, is
      // logged, and stays in the list.
      result.push_back(cert);
      cert->checkValidity();
    } catch (plat::Exception& e) {
      char full[plat::Exception::kMessageSize];
      plat::Exception::formatFull(full, e);
      certLog.debug("Bad cert in PEM file: %s", full);
    }
    if (atEnd) break;
    cursor = after + 1;
  }
  return result;
}

SslCertLookupSystemFile::SslCertLookupSystemFile(const plat::StringList* dirs, MonoClock clock)
    : haveDirs_(dirs != nullptr), clock_(clock ? clock : plat::monoTime) {
  if (dirs) dirs_ = *dirs;
}

SslCertLookupSystemFile::~SslCertLookupSystemFile() = default;

SslCertPtr SslCertLookupSystemFile::lookup(const unsigned char* derName, int length) {
  reloadIfDue();
  return SslCertLookupCustom::lookup(derName, length);
}

SslCertList SslCertLookupSystemFile::certificates() {
  reloadIfDue();
  return SslCertLookupCustom::certificates();
}

void SslCertLookupSystemFile::reloadIfDue() {
  const int64_t now = clock_();
  // loadedOnce_ forces the first load whatever the clock reads.
  if (loadedOnce_ && now < nextReload_) return;
  loadedOnce_ = true;
  // Set before loading, so a load that throws is not repeated by every query; until the next due
  // time the store stays empty.
  nextReload_ = now + kReloadInterval;
  clear();

  // haveDirs_ tells an empty list from none given.
  plat::StringList dirs = haveDirs_ ? dirs_ : os::getShareDirs();
  plat::String path = plat::findInPath(dirs, kBundleName);
  // Declared outside the branch because data points into it until parsing is done.
  plat::MBuf<unsigned char> fileData;
  const unsigned char* data = nullptr;
  int length = 0;
  plat::String source;
  if (!path.isNull()) {
    const uid_t trusted[] = {0, geteuid()};
    plat::fileCheckPath(path, trusted);
    plat::File file(path, plat::File::kRead, 0);
    fileData = file.readAll(kMaxBundleSize);
    data = fileData.data();
    length = fileData.length();
    source = path;
  } else {
    plat::BuiltInResource builtIn = plat::findBuiltInResource(kBundleName);
    if (!builtIn.data)
      throw plat::Exception(plat::kFmt, "No trusted certs file or resource '%s' found",
                            kBundleName);
    data = builtIn.data;
    length = builtIn.length;
    source = plat::String::adopt(plat::strFormat("Built-in resource %s", kBundleName));
  }
  vlog.debug("Using trusted certs from '%s'", source.str());
  try {
    // When a subject name occurs twice in the bundle, the later block wins.
    for (const SslCertPtr& cert : readPemCertificates(length, reinterpret_cast<const char*>(data)))
      addCertificate(cert);
  } catch (plat::Exception& e) {
    char full[plat::Exception::kMessageSize];
    plat::Exception::formatFull(full, e);
    vlog.error("Failed to get trusted certs: %s", full);
  }
}

}  // namespace ssl
