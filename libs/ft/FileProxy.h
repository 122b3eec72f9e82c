#pragma once

#include <cstdint>
#include <memory>

#include "ft/FileMetadata.h"

namespace rdr {
class InStream;
}
namespace rfb {
class Connection;
}

namespace ft {

class UploadManager;

// A share entry that can also open its content.
class FileProxy : public FileMetadata {
 public:
  using FileMetadata::FileMetadata;
  ~FileProxy() override;

  // The content from offset on. connection and uploadManager: not owned,
  // for implementations that relay; may be null.
  virtual std::unique_ptr<rdr::InStream> open(uint64_t offset, rfb::Connection* connection,
                                              UploadManager* uploadManager) = 0;
};

}  // namespace ft
