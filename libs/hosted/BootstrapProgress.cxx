#include "hosted/BootstrapProgress.h"

#include <algorithm>
#include <utility>

#include "hosted/BootstrapConfig.h"
#include "hosted/HostedBootstrapException.h"
#include "os/HostName.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/PseudoRandomStream.h"

namespace hosted {

plat::StringParameter discoveryOverride(
    "_HostedDiscoveryOverride",
    "An initial Discovery address to override the Bootstrap and Discovery addresses provided by "
    "the HostedConfig.",
    "");

namespace {

plat::LogSrc vlog("BootstrapProgress");

// Forward exchange shuffle of the last n entries.
template <typename T>
void shuffleTail(std::vector<T>& list, size_t n, rdr::PseudoRandomStream& random) {
  if (n > list.size()) n = list.size();
  T* range = list.data() + (list.size() - n);
  for (size_t i = 1; i < n; i++) {
    size_t k = rdr::readRandomBelow(random, unsigned(i + 1));
    std::swap(range[i], range[k]);
  }
}

}  // namespace

uint64_t fnv1a64(const char* text) {
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; p++) {
    h ^= *p;
    h *= 1099511628211ull;
  }
  return h;
}

BootstrapProgress::BootstrapProgress(const char* seedText) {
  // No principal: the host name keeps the order stable per installation.
  if (plat::strIsEmpty(seedText)) {
    plat::String host = os::getHostName();
    seed_ = fnv1a64(host.get());
  } else {
    seed_ = fnv1a64(seedText);
  }
}

void BootstrapProgress::addConfig(const BootstrapConfig& config) {
  maxBackoffSecs_ = config.maxBackoffSecs;
  generation_++;

  plat::String override = discoveryOverride.getValueStr();
  if (!plat::strIsEmpty(override.get())) {
    // It replaces the signed Discovery address, and authenticated requests
    // go to it: the same check as that address.
    try {
      BootstrapConfig::validateBootstrapUri(override.str(), false);
    } catch (const plat::Exception& e) {
      vlog.error("Ignoring _HostedDiscoveryOverride: %s", e.message());
      throw HostedBootstrapException(nullptr, e.message());
    }
    addDiscoveryUri(override.str());
    return;
  }

  rdr::PseudoRandomStream random(seed_, rdr::PseudoRandomStream::FixedSequences{});
  size_t added = 0;
  for (const plat::String& uri : config.discoveryUris)
    if (addDiscoveryUri(uri.str())) added++;
  shuffleTail(discoveryToTry_, added, random);

  added = 0;
  for (const plat::String& uri : config.bootstrapUris) {
    for (int32_t j = 0; j < config.configCount; j++) {
      std::string variant = std::string(uri.str()) + "/" + std::to_string(j);
      if (addBootstrapUri(variant, j)) added++;
    }
  }
  shuffleTail(bootstrapToTry_, added, random);
}

bool BootstrapProgress::addBootstrapUri(const std::string& uri, int32_t index) {
  auto pending = std::find_if(bootstrapToTry_.begin(), bootstrapToTry_.end(),
                              [&](const Entry& e) { return e.uri == uri; });
  if (pending != bootstrapToTry_.end()) {
    Entry moved = std::move(*pending);
    bootstrapToTry_.erase(pending);
    moved.generation = generation_;
    bootstrapToTry_.push_back(std::move(moved));
    return true;
  }
  if (triedBootstrap_.count(uri)) return false;
  vlog.debug("Adding Bootstrap URI: %s", uri.c_str());
  bootstrapToTry_.push_back(Entry{uri, index, generation_});
  return true;
}

bool BootstrapProgress::addDiscoveryUri(const std::string& uri) {
  auto pending = std::find(discoveryToTry_.begin(), discoveryToTry_.end(), uri);
  if (pending != discoveryToTry_.end()) {
    std::string moved = std::move(*pending);
    discoveryToTry_.erase(pending);
    discoveryToTry_.push_back(std::move(moved));
    return true;
  }
  if (triedDiscovery_.count(uri)) return false;
  vlog.debug("Adding Discovery URI: %s", uri.c_str());
  discoveryToTry_.push_back(uri);
  return true;
}

const std::string& BootstrapProgress::nextBootstrap(const char* preferred) {
  PLAT_ASSERT(!bootstrapToTry_.empty());
  Entry& last = bootstrapToTry_.back();
  if (preferred && last.uri != preferred) {
    for (size_t i = bootstrapToTry_.size() - 1; i-- > 0;) {
      if (bootstrapToTry_[i].generation != last.generation) break;
      if (bootstrapToTry_[i].uri == preferred) {
        std::swap(bootstrapToTry_[i], last);
        break;
      }
    }
  }
  currentBootstrap_ = std::move(bootstrapToTry_.back().uri);
  currentIndex_ = bootstrapToTry_.back().index;
  bootstrapToTry_.pop_back();
  triedBootstrap_.insert(currentBootstrap_);
  return currentBootstrap_;
}

const std::string& BootstrapProgress::nextDiscovery() {
  PLAT_ASSERT(!discoveryToTry_.empty());
  currentDiscovery_ = std::move(discoveryToTry_.back());
  discoveryToTry_.pop_back();
  triedDiscovery_.insert(currentDiscovery_);
  return currentDiscovery_;
}

void BootstrapProgress::requestSucceeded() {
  auto same = [&](const Entry& e) {
    if (e.index != currentIndex_ || e.generation != generation_) return false;
    vlog.debug("Request succeeded, discarding %s", e.uri.c_str());
    triedBootstrap_.insert(e.uri);
    return true;
  };
  bootstrapToTry_.erase(std::remove_if(bootstrapToTry_.begin(), bootstrapToTry_.end(), same),
                        bootstrapToTry_.end());
}

void BootstrapProgress::requestFailed() {
  // The server is the URI without its variant; the slash stays in the
  // prefix so that a server whose path merely starts the same survives.
  size_t slash = currentBootstrap_.rfind('/');
  if (slash == std::string::npos) return;
  std::string prefix = currentBootstrap_.substr(0, slash + 1);
  auto sameServer = [&](const Entry& e) {
    if (e.uri.compare(0, prefix.size(), prefix) != 0) return false;
    vlog.debug("Request failed, blacklisting %s", e.uri.c_str());
    triedBootstrap_.insert(e.uri);
    return true;
  };
  bootstrapToTry_.erase(
      std::remove_if(bootstrapToTry_.begin(), bootstrapToTry_.end(), sameServer),
      bootstrapToTry_.end());
}

}  // namespace hosted
