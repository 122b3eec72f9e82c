#pragma once

// The folders of the segments' record files under the runtime directory.

#include <string>

namespace plat::impl {

// "<runtime directory>/shm/<kind>".
std::string recordDirPath(const char* kind);

// The same, created where missing (mode 0700). Raises plat::Exception
// "%s: permissions are not restrictive enough" when a folder is a link, not
// a directory, not the effective user's or writable by group or others:
// whoever could write there could make us remove or lock their files.
std::string makeRecordDir(const char* kind);

// Whether the existing folder passes the same test; never raises.
bool isTrustedRecordDir(const std::string& path);

}  // namespace plat::impl
