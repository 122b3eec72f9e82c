#pragma once

// The URI of a request to a hosted service: the service's base URI, the
// interface version, a path and an optional query, built once.

#include "plat/DString.h"
#include "plat/String.h"

namespace hosted {

// The interface version every hosted URI carries.
inline constexpr const char* kHostedInterfaceVersion = "1.6";

class HostedUri {
 public:
  // base is not copied: it must outlive this.
  HostedUri(const char* base, const char* firstSegment);

  // "/" and the segment (no "/" before the first); copied as it is.
  void appendPath(const char* segment);
  // "&" between parameters, "%s=%d".
  void appendQuery(const char* name, int value);

  // base "/1.6" ["/" path] ["?" query]; appending afterwards is a violated
  // invariant.
  const char* toString();

 private:
  plat::String str_;
  const char* base_;  // not owned; outlives this
  plat::DString path_;
  plat::DString query_;
};

}  // namespace hosted
