#pragma once

// The bookkeeping of the bootstrap server walk: the bootstrap and Discovery
// URIs still to try and those already used. A URI is handed out at most
// once in the object's life; the next one is taken from the end of its
// list. The order is pseudo-random but stable per host: every added
// configuration shuffles its new entries with a fresh stream seeded from
// the same host text.

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include "plat/ConfigParameter.h"
#include "plat/String.h"

namespace hosted {

// _HostedDiscoveryOverride: read at every added configuration.
extern plat::StringParameter discoveryOverride;

struct BootstrapConfig;

// 64-bit FNV-1a over the bytes of text (without its terminator).
uint64_t fnv1a64(const char* text);

class BootstrapProgress {
 public:
  struct Entry {
    std::string uri;
    int32_t index;       // the configuration variant the URI asks for
    int32_t generation;  // the count of configurations when it was (re)added
  };

  // seedText: the host-specific text the order derives from; null or empty
  // uses this host's name.
  explicit BootstrapProgress(const char* seedText);

  // Adds the configuration's Discovery URIs and every variant "%s/%d" of
  // its bootstrap URIs. With _HostedDiscoveryOverride set, only that value
  // is added, after the same check an initial Discovery URI gets; a value
  // that fails it adds nothing and raises a Bootstrap error.
  void addConfig(const BootstrapConfig& config);

  // The next bootstrap URI: preferred when it is pending in the newest
  // group, else the last one. The list must not be empty.
  const std::string& nextBootstrap(const char* preferred);
  // The next Discovery URI. The list must not be empty.
  const std::string& nextDiscovery();

  // The current variant came: no other server need deliver it again.
  void requestSucceeded();
  // The current server failed: every pending variant of it goes.
  void requestFailed();

  bool bootstrapEmpty() const { return bootstrapToTry_.empty(); }
  bool discoveryEmpty() const { return discoveryToTry_.empty(); }
  int32_t maxBackoffSecs() const { return maxBackoffSecs_; }
  uint64_t seed() const { return seed_; }
  const std::vector<Entry>& bootstrapToTry() const { return bootstrapToTry_; }
  const std::vector<std::string>& discoveryToTry() const { return discoveryToTry_; }

 private:
  bool addBootstrapUri(const std::string& uri, int32_t index);
  bool addDiscoveryUri(const std::string& uri);

  uint64_t seed_;
  std::string currentBootstrap_;
  std::string currentDiscovery_;
  int32_t currentIndex_ = -1;
  std::vector<Entry> bootstrapToTry_;
  std::vector<std::string> discoveryToTry_;
  std::set<std::string> triedBootstrap_;
  std::set<std::string> triedDiscovery_;
  int32_t maxBackoffSecs_ = -1;
  int32_t generation_ = 0;
};

}  // namespace hosted
