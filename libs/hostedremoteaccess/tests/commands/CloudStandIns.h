#pragma once

// The cloud as a server program meets it, on loopback: a bootstrap service
// whose signed document names a directory stand-in, and the configuration
// package "CloudConfig.pkg" that trusts both and names the bootstrap
// service. Tests of the cloud features in-process and of the programs'
// commands share it.

#include <memory>
#include <string>

#include "HttpsStandIn.h"

namespace capstest {

class CloudStandIns {
 public:
  // ok() is false (why() says why) when a stand-in or openssl failed.
  CloudStandIns();
  ~CloudStandIns();

  bool ok() const { return directory_ != nullptr; }
  const std::string& why() const { return why_; }

  // The directory answers from the route table of kRouteHandler; its node
  // base is directoryUrl("/n1").
  ssltest::HttpsStandIn& directory() { return *directory_; }
  std::string directoryUrl(const std::string& path) const { return directory_->url(path); }
  // Writes the package into dir, readable by all, as an installation does.
  bool writePackage(const std::string& dir) const;

 private:
  std::string why_;
  std::unique_ptr<ssltest::HttpsStandIn> bootstrap_;
  std::unique_ptr<ssltest::HttpsStandIn> directory_;
  std::string package_;
};

// A join token for team (a JSON web token whose claims name the team).
std::string teamToken(const std::string& team);

// The directory's answer to a registration or renewal of server id in team-1.
std::string credentialsReply(const std::string& id, bool secrets = true);

}  // namespace capstest
