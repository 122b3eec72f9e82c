#pragma once

#include "plat/Exception.h"
#include "plat/String.h"

namespace fops {

// A path of a request refused before anything is done locally.
class BadPath : public plat::Exception {
 public:
  explicit BadPath(const char* text) noexcept;
};

// One path element: present, valid UTF-8, no '/', neither "." nor "..".
void checkPathElement(const char* element);

// A directory path of a request (a listing, an upload's destination, a new
// folder's parent): no leading '/', empty elements skipped, every other
// element checked; the empty path names the root.
void checkDirPath(const char* path);

// The path of an existing item (download, entries, delete, rename): no
// leading '/' and every element checked, empty ones included, so the empty
// path, "a//b" and "a/" are refused.
void checkItemPath(const char* path);

// dir/element for relative paths; the element alone when dir is empty.
plat::String joinPath(const char* dir, const char* element);

}  // namespace fops
