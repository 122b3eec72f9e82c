#include "hostedremoteaccess/PersistedBed.h"

#include "os/PersistentStoreFile.h"
#include "plat/FileOps.h"

namespace hostedremoteaccess {

PersistedBed::PersistedBed(os::PersistentStore* store, bool owns, const char* key)
    : store_(store), key_(key ? key : kCredentialsKey) {
  if (owns) owned_.reset(store);
}

PersistedBed::PersistedBed(const char* path) : key_(plat::pathBaseName(path)) {
  plat::String dir = plat::pathDirName(path);
  owned_ = std::make_unique<os::PersistentStoreFile>(dir.str());
  store_ = owned_.get();
}

PersistedBed::~PersistedBed() = default;

hosted::BedPtr PersistedBed::read() {
  try {
    plat::MBuf<unsigned char> bytes;
    bytes.setSecure(true);
    if (!store_->get(key_.str(), bytes)) return hosted::BedPtr();
    hosted::BedDecoder decoder(bytes.data(), bytes.length());
    return hosted::decodeBedBody(decoder, hosted::kBedMediaType, false);
  } catch (const plat::Exception&) {
    return hosted::BedPtr();
  }
}

void PersistedBed::write(const hosted::BedValue& value) {
  plat::MBuf<unsigned char> bytes = hosted::encodeBed(value);
  bytes.setSecure(true);
  store_->set(key_.str(), bytes);
}

void PersistedBed::remove() {
  store_->remove(key_.str());
}

}  // namespace hostedremoteaccess
