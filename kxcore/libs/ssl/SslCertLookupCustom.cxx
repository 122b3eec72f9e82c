/*
 * Maps DER subject names to certificates and bumps a generation counter on each change, which
 * tells holders of a parsed copy to rebuild it.
 */
#include "ssl/SslCertLookupCustom.h"

namespace ssl {

SslCertLookup::~SslCertLookup() = default;

SslCertLookupCustom::SslCertLookupCustom() = default;
SslCertLookupCustom::~SslCertLookupCustom() = default;

SslCertPtr SslCertLookupCustom::lookup(const unsigned char* derName, int length) {
  if (!derName || length < 0) return SslCertPtr();
  // The key is built with an explicit length because DER names can contain zero bytes.
  auto it = bySubject_.find(std::string(reinterpret_cast<const char*>(derName), size_t(length)));
  return it == bySubject_.end() ? SslCertPtr() : it->second;
}

SslCertList SslCertLookupCustom::certificates() {
  SslCertList list;
  for (const auto& entry : bySubject_)
    list.push_back(entry.second);
  return list;
}

void SslCertLookupCustom::addCertificate(const SslCertPtr& certificate) {
  const DerView& name = certificate->derSubjectName();
  bySubject_[std::string(reinterpret_cast<const char*>(name.bytes), size_t(name.length))] =
      certificate;
  // Bumped even when the same certificate is added again.
  generation_++;
}

void SslCertLookupCustom::clear() {
  bySubject_.clear();
  generation_++;
}

}  // namespace ssl
