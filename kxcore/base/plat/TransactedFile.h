#pragma once

#include "plat/File.h"
#include "plat/String.h"

namespace plat {

// Writes a replacement beside the target ("<target>.tmp") and puts it in
// place on commit, so readers see either the old or the new file. Without a
// commit the target is never touched.
class TransactedFile : public File {
 public:
  // Opens the temporary file for writing with the File flags (kPrivate,
  // kAppend, kNoThrow). A stale temporary file (or a link planted in its
  // place) is removed first and the new one created exclusively, never
  // through a link.
  TransactedFile(const char* target, int flags);
  // Uncommitted: the temporary file is removed; close failures are ignored.
  ~TransactedFile() override;

  // Flush, sync to disk, close, rename over the target, sync the directory.
  void commit();

  const char* getTarget() const { return target_.get(); }
  // Null after a successful commit.
  const char* getTempPath() const { return tempPath_.get(); }

 private:
  String target_;
  String tempPath_;
  bool createdTemp_ = false;
};

}  // namespace plat
