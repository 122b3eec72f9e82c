#pragma once

// The Io flags of a connection that carries pre-shared keys, as a listener
// hands them to the server.

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/PskParams.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPublicKey.h"
#include "crypto/Sha.h"
#include "plat/MBuf.h"
#include "plat/StrSet.h"
#include "rdr/MemOutStream.h"

namespace svrtest {

// The server's and the viewer's keys, and the hash of the public half of
// viewerKey, the key the viewer signs with.
inline std::vector<std::string> pskFlags(const crypto::RsaPrivateKey& viewerKey,
                                         const std::string& serverPsk,
                                         const std::string& viewerPsk) {
  auto bytes = [](const std::string& s) {
    return plat::MBuf<uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), int(s.size()), true);
  };
  crypto::RsaPublicKey pub;
  pub.assign(viewerKey);
  rdr::MemOutStream os;
  pub.write(os, false);
  plat::MBuf<uint8_t> hash(32);
  crypto::Sha sha(256);
  sha.update(size_t(os.length()), os.data());
  sha.final(hash.data(), 32);
  plat::StrSet set;
  crypto::writePskParams(set, bytes(serverPsk), bytes(viewerPsk), hash);
  std::vector<std::string> out;
  for (const plat::String& s : set)
    out.push_back(s.get());
  return out;
}

}  // namespace svrtest
