#pragma once

#include "plat/Configuration.h"
#include "plat/StrMap.h"
#include "plat/String.h"

namespace plat {

// A parameter file held as a map while the configuration rewrites its old
// names (Configuration::canonicalize); written back when destroyed if
// anything changed.
class FileCanonicalize : public Configuration::CanonicalizeCallback {
 public:
  explicit FileCanonicalize(const char* path);
  // Writes the map back through a transacted file when it changed; a write
  // failure is logged.
  ~FileCanonicalize() override;

  // Raises the errors of opening and reading.
  void read();

  bool lookup(const char* name, String& value) override;
  void set(const char* name, const char* value) override;
  void remove(const char* name) override;

  bool changed() const { return changed_; }
  const StrCaseMap& entries() const { return map_; }

 private:
  String path_;
  StrCaseMap map_;
  bool changed_ = false;
};

}  // namespace plat
