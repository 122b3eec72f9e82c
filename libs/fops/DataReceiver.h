#pragma once

#include <cstdint>

#include "fops/TransferId.h"
#include "plat/Exception.h"

namespace fops {

// The side of a transfer that receives file data.
class DataReceiver {
 public:
  virtual ~DataReceiver() = default;
  // bytes: length bytes, valid only during the call.
  virtual void DataChunk(const TransferId& id, uint64_t position, uint32_t length,
                         const void* bytes) = 0;
  virtual void CancelBySender(const TransferId& id, const plat::Exception& error) = 0;
};

}  // namespace fops
