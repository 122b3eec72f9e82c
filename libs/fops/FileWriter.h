#pragma once

#include "fops/DirEntry.h"
#include "plat/NonCopyable.h"
#include "rdr/OutStream.h"

namespace fops {

// Where an upload is stored: data goes to outStream, commit puts the finished
// file in place. Destroying a writer that was not committed leaves nothing
// behind under the final name.
class FileWriter : public plat::NonCopyable {
 public:
  explicit FileWriter(const DirEntry& entry) : entry_(entry) {}
  virtual ~FileWriter() = default;

  virtual rdr::OutStream& outStream() = 0;
  virtual void commit() = 0;
  // The final path (after commit, the path actually used).
  virtual const char* name() const = 0;

  // The uploaded file's entry; its size is the number of bytes to receive.
  const DirEntry& entry() const { return entry_; }

 protected:
  DirEntry entry_;
};

}  // namespace fops
