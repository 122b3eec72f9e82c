#include "plat/svc/FileCanonicalize.h"

#include <string.h>

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/svc/paramFile.h"

namespace plat {

namespace {

LogSrc vlog("FileCanonicalize");

}  // namespace

FileCanonicalize::FileCanonicalize(const char* path) : path_(path) {}

FileCanonicalize::~FileCanonicalize() {
  if (!changed_) return;
  try {
    writeParamFile(path_.str(), map_, 0);
  } catch (Exception& e) {
    vlog.error("%s", e.message());
  }
}

void FileCanonicalize::read() {
  readParamFileMap(path_.str(), map_);
}

bool FileCanonicalize::lookup(const char* name, String& value) {
  auto it = map_.find(name);
  if (it == map_.end()) return false;
  if (it->second.isNull() != value.isNull() || strcmp(it->second.str(), value.str()) != 0)
    value = it->second;
  return true;
}

void FileCanonicalize::set(const char* name, const char* value) {
  map_.set(name, value);
  changed_ = true;
}

void FileCanonicalize::remove(const char* name) {
  auto it = map_.find(name);
  if (it != map_.end()) map_.erase(it);
  changed_ = true;
}

}  // namespace plat
