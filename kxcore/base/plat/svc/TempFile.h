#pragma once

#include "plat/File.h"
#include "plat/String.h"

namespace plat {

// A uniquely named temporary file (mode 0600, created exclusively), open for
// reading and writing.
class TempFile : public File {
 public:
  // The name is tempDir() + "/" + prefix + 8 random characters; the prefix
  // defaults to the application's path component. Raises "mkstemp" when no
  // free name is found.
  explicit TempFile(const char* prefix = nullptr, bool removeOnClose = true);
  // With removeOnClose, closes and removes the file; failures are logged.
  ~TempFile() override;

  const char* getPath() const { return path_.get(); }

 private:
  String path_;
  bool removeOnClose_;
};

// TMPDIR, else TMP, else "/tmp".
String tempDir();

}  // namespace plat
