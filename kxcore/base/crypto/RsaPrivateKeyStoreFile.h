#pragma once

#include "crypto/RsaPrivateKeyStore.h"
#include "plat/String.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace crypto {

// The key store over one file holding the private record, as raw bytes or
// (hexFile) as lower-case hex text without line end. The file is private
// (0600, in a directory created 0700) and replaced only once the new one is
// complete. Key bytes pass only through buffers that are wiped.
class RsaPrivateKeyStoreFile : public RsaPrivateKeyStore {
 public:
  RsaPrivateKeyStoreFile(const char* fileName, Callback* progressCb, bool generateIfMissing,
                         bool hexFile);

  // False when the file does not exist. Failures: "Error getting private key
  // from %s: %s"; an empty name: "No private key file specified".
  bool load(RsaPrivateKey& key) override;
  // Creates the directory, writes through a transacted file and commits.
  void save(const RsaPrivateKey& key) override;

  // The record (hex-decoded when hexFile) from everything the stream holds,
  // then the key's consistency check.
  void readKeyFile(RsaPrivateKey& key, rdr::InStream& in);
  // The record (hex when hexFile), then a flush.
  void writeKeyFile(const RsaPrivateKey& key, rdr::OutStream& out);

  const char* getFileName() const { return fileName.str(); }

 private:
  plat::String fileName;
};

}  // namespace crypto
