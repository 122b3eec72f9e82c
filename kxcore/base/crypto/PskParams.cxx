#include "crypto/PskParams.h"

#include <cstring>

#include "plat/BinToHex.h"
#include "plat/Exception.h"
#include "plat/String.h"

namespace crypto {

namespace {

const char kMyPsk[] = "myPsk=";
const char kPeerPsk[] = "peerPsk=";
const char kPeerRsaHash[] = "peerRsaHash=";

void addEntry(plat::StrSet& params, const char* key, const plat::MBuf<unsigned char>& value) {
  plat::String hex = plat::String::adopt(plat::binToHex(value.length(), value.data()));
  plat::String entry = plat::String::adopt(plat::strFormat("%s%s", key, hex.get()));
  hex.assign(nullptr);  // a key in hex is still a key: zero it
  params.insert(std::move(entry));
}

// The first entry in set order that begins with key, past the key; null
// when there is none.
const char* findEntry(const plat::StrSet& params, const char* key) {
  const size_t keyLen = strlen(key);
  for (const plat::String& entry : params) {
    if (entry.get() && strncmp(entry.get(), key, keyLen) == 0) return entry.get() + keyLen;
  }
  return nullptr;
}

}  // namespace

const char* const kPskParamPrefixes[3] = {kMyPsk, kPeerPsk, kPeerRsaHash};

void writePskParams(plat::StrSet& params, const plat::MBuf<unsigned char>& myPsk,
                    const plat::MBuf<unsigned char>& peerPsk,
                    const plat::MBuf<unsigned char>& peerRsaHash) {
  addEntry(params, kMyPsk, myPsk);
  addEntry(params, kPeerPsk, peerPsk);
  if (!peerRsaHash.empty()) addEntry(params, kPeerRsaHash, peerRsaHash);
}

void readPskParams(const plat::StrSet& params, plat::MBuf<unsigned char>& myPsk,
                   plat::MBuf<unsigned char>& peerPsk, plat::MBuf<unsigned char>* peerRsaHash) {
  const char* my = findEntry(params, kMyPsk);
  const char* peer = findEntry(params, kPeerPsk);
  const char* hash = findEntry(params, kPeerRsaHash);
  if (!my || !peer || (hash != nullptr) != (peerRsaHash != nullptr))
    throw plat::Exception("PSK not available for connection");
  plat::MBuf<unsigned char> myBytes(0);  // empty, marked secure
  plat::MBuf<unsigned char> peerBytes(0);
  plat::MBuf<unsigned char> hashBytes;
  if (!plat::hexToBin(my, myBytes) || !plat::hexToBin(peer, peerBytes) ||
      (hash && !plat::hexToBin(hash, hashBytes)))
    throw plat::Exception("Bad hex string");
  myPsk = std::move(myBytes);
  peerPsk = std::move(peerBytes);
  if (peerRsaHash) *peerRsaHash = std::move(hashBytes);
}

}  // namespace crypto
