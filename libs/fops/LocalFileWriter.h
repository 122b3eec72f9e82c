#pragma once

#include <memory>
#include <string>

#include "fops/FileWriter.h"
#include "fops/LocalFsRoot.h"
#include "io/OwnedFd.h"
#include "os/FileFdOutStream.h"

namespace fops {

// Stores one upload: the data goes to a temporary file beside the final
// name, created exclusively and private, so nothing under any other name
// is touched; commit gives it the entry's permissions and moves it to the
// first free name. Until then, and if commit never happens, the final name
// holds nothing of it; destruction removes the temporary file.
class LocalFileWriter : public FileWriter {
 public:
  // destDir: relative to root, opened beneath it and held, so that every
  // step happens in that one directory. Raises when the directory can't be
  // opened or no temporary file can be made ("fileOpenFd(%s)").
  LocalFileWriter(const DirEntry& entry, const LocalFsRoot& root, const char* destDir);
  ~LocalFileWriter() override;

  rdr::OutStream& outStream() override;
  // Flushes and closes (raising on failure), sets the permissions (and,
  // with _FopsPreserveTimestamps, the entry's times) and renames the file
  // to the first free of name, name(1) ... without replacing anything.
  void commit() override;
  // Before commit the destination joined with the entry's name, after it
  // the path actually used.
  const char* name() const override { return finalPath_.c_str(); }

  // Empty once committed.
  const std::string& tempPath() const { return tempPath_; }

 private:
  std::string pathOf(const std::string& element) const;

  io::OwnedFd dir_;
  std::string dirPath_;  // absolute
  std::string finalPath_;
  std::string tempName_;  // in dir_; empty once committed
  std::string tempPath_;
  std::unique_ptr<os::FileFdOutStream> out_;
};

}  // namespace fops
