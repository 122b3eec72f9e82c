/*
 * Turns opening a relayed file into a download at its source: a ring stream is registered there,
 * the request is sent, and the caller reads from the ring.
 */
#include "ft/ProxyFileProxy.h"

#include <algorithm>

#include "ft/DownloadManager.h"
#include "ft/FdInStream.h"
#include "ft/ProxyInStream.h"
#include "plat/Exception.h"

namespace ft {
namespace proxy {

namespace {

// A ring of no bytes would never let the source send one.
constexpr int kMinRelayBuffer = 4096;

}  // namespace

int relayBufferSize() {
  // A configured size of 0 gives 4096, while 65536 is kept.
  return std::max(fileTransferBufferSize(), kMinRelayBuffer);
}

FileProxy::FileProxy(const FileMetadata& entry, ShareProxy* proxy) : proxy_(proxy) {
  static_cast<FileMetadata&>(*this) = entry;
  proxy_->addRef();
}

FileProxy::~FileProxy() {
  proxy_->release();
}

std::unique_ptr<rdr::InStream> FileProxy::open(uint64_t offset, rfb::Connection* connection,
                                               ft::UploadManager* uploadManager) {
  ft::DownloadManager* source = proxy_->manager();
  if (!source) throw plat::Exception("Connection closed");
  if (!connection || !uploadManager) throw plat::Exception("No sink for the relayed file");
  // The counter belongs to the share proxy, so files of one share, or one file opened twice, get
  // different ids.
  const FileIds ids{proxy_->shareId(), proxy_->nextFileId++};
  auto stream =
      std::make_unique<InStream>(relayBufferSize(), uploadManager, source, connection, ids, offset);
  source->addStream(ids, stream.get());
  // From here on, destroying the stream cancels the download, which also covers a request below
  // that raises.
  stream->setRegistered();
  source->requestDownload(ids, name.c_str(), offset, ~uint64_t(0));
  source->writeFileRequests();
  return stream;
}

}  // namespace proxy
}  // namespace ft
