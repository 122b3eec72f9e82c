#pragma once

#include <cstdint>
#include <memory>

#include "ft/FileProxy.h"

namespace ft {

class ShareProxy;

namespace proxy {

// A file of a share that another connection completed: opening it fetches
// the file from that connection.
class FileProxy : public ft::FileProxy {
 public:
  // entry: copied, attributes included. proxy: a reference is taken, held
  // until the entry goes.
  FileProxy(const FileMetadata& entry, ShareProxy* proxy);
  ~FileProxy() override;
  FileProxy(const FileProxy&) = delete;
  FileProxy& operator=(const FileProxy&) = delete;

  // The file from offset on, as the source sends it. "Connection closed"
  // when the source connection is gone.
  std::unique_ptr<rdr::InStream> open(uint64_t offset, rfb::Connection* connection,
                                      ft::UploadManager* uploadManager) override;

  ShareProxy* shareProxy() const { return proxy_; }

 private:
  ShareProxy* proxy_;  // one reference
};

// The ring size of one relayed file.
int relayBufferSize();

}  // namespace proxy
}  // namespace ft
