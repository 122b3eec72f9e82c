#pragma once

// "HostCAFetch": -fetchhostca SHA256HEX fetches the console's CA over
// plain http, puts it in place of the VLMCerts file only when its SHA-256
// is the given one, prints one line and ends the process (0 on success).

#include <stdio.h>

#include <string>

#include "score/SFeature.h"
#include "vlm/VlmApiClient.h"
#include "vlm/CommandLoop.h"

namespace vlm {

class SFeatureHostCAFetch : public score::SFeature, private HostCARequest::Callback {
 public:
  explicit SFeatureHostCAFetch(score::SFeatureManager* manager);
  ~SFeatureHostCAFetch() override;

  bool processArg(score::ArgCursor& cursor) override;
  void printCommandUsage(FILE* out, bool all) override;

  // The fetch without the log switch and the process's end: cursor on the
  // argument after the command word (and "_force"); the exit status.
  int fetch(score::ArgCursor& cursor);
  // Where the command prints (standard output unless a test says).
  void setOutput(FILE* out) { out_ = out; }

 private:
  void hostCAFetched(const std::string& pem) override;
  void hostCAFetchFailed(bool rejected) override;
  void finish(int status);

  CommandLoop loop_;
  bool waiting_ = false;
  FILE* out_ = stdout;  // not owned
};

}  // namespace vlm
