#pragma once

// The shared settings of direct listening (port, on/off, protocols,
// loopback only) and the module that reports where a core can be reached.
// The TCP and UDP listener modules register with it.

#include <functional>
#include <string>
#include <vector>

#include "feature/Feature.h"
#include "io/IoPtr.h"
#include "plat/String.h"
#include "score/SFeature.h"
#include "score/SModule.h"
#include "score/StatusDbNode.h"

namespace plat {
class BoolParameter;
class IntParameter;
class LogSrc;
class StringParameter;
}  // namespace plat

namespace io {
class Io;
}

namespace score {
class StatusEventDb;
}

namespace smisc {

// "RfbPort" (alias "PortNumber"), 0..65535.
plat::IntParameter& rfbPortParam();
// "AllowIpListenRfb" (aliases "AllowRfb", "AllowTcpListenRfb").
plat::BoolParameter& allowIpListenRfbParam();
// "IpListenProtocols": protocol names separated by ",", matched exactly.
plat::StringParameter& ipListenProtocolsParam();
// "localhost": listen on loopback only.
plat::BoolParameter& localhostParam();

// The port of display n: 5900 + n below 100, then 7000 + n plus 100 for
// every full hundred above 100; -1 when that is no port.
int defaultRfbPort(int displayNumber);

// The listener modules' event: removes name; then, unless port is 0 (not
// listening), raises it when the port was out of range (outOfRange from
// checkedListenPort) or rethrow raises the failure of the last attempt to
// listen. An address that does not parse and a port in use get texts of
// their own.
void raiseListenEvent(score::StatusEventDb* db, score::StatusDbOwner* owner, const char* name,
                      const char* protocol, unsigned port, unsigned outOfRange,
                      const std::function<void()>& rethrow);

// port when it fits in 16 bits; otherwise 0, listening nowhere, with port
// in outOfRange and the failure logged on log: a wider port would wrap
// around to another one.
int checkedListenPort(unsigned port, unsigned& outOfRange, plat::LogSrc& log);

class SModuleIpListen;

// "IpListen": owns the protocol list the listener features add to.
class FeatureIpListen : public score::SFeature {
 public:
  // Sets RfbPort at priority 0 from the manager's display number.
  explicit FeatureIpListen(score::SFeatureManager* manager);

  // Appends name, after a "," when the list is not empty.
  void addProtocol(const char* name);
  const std::string& protocols() const { return protocols_; }

  // IpListenProtocols at priority 0 to the protocol list, so any value
  // read later replaces it.
  void initPhase1() override;
  score::SModule* createModule(score::SModuleMgr* core) override;

 private:
  std::string protocols_;
};

// A feature that follows "IpListen": enabled only while that one is too,
// its module made beside the core's IP-listen module.
class FeatureIpListenDependent : public score::SFeature, private feature::Feature::Observer {
 public:
  bool isEnabled() const override;
  score::SModule* createModule(score::SModuleMgr* core) override;

 protected:
  // ipListen: not owned, outlives this.
  FeatureIpListenDependent(const char* name, score::SFeatureManager* manager,
                           FeatureIpListen* ipListen);
  ~FeatureIpListenDependent() override;

  // The module of core, beside its IP-listen module.
  virtual score::SModule* makeModule(score::SModuleMgr* core, SModuleIpListen* ipListen) = 0;

  FeatureIpListen* ipListen_;  // not owned

 private:
  void featureChanged(feature::Feature* feature) override;
};

class SModuleIpListen : public score::SModule {
 public:
  // A listener module of the same core.
  class IpListener {
   public:
    virtual ~IpListener() = default;
    // "TCP" or "UDP".
    virtual const char* protocolName() const = 0;
    // Rebuilds the sockets when none listens.
    virtual void retryListening() = 0;
    // The addresses accepted on (no ports).
    virtual std::vector<std::string> listeningEndpoints() = 0;
    // Switched on and listening, yet without a single address.
    virtual bool listeningWithoutAddress() = 0;
  };

  // Gives the host's primary IPv4 address; raises plat::Exception when it
  // cannot be determined.
  using PrimaryAddressFn = plat::String (*)();

  // Sets RfbPort at priority 0 from the core's display number.
  explicit SModuleIpListen(score::SModuleMgr* core);
  // Removes every node and event it wrote.
  ~SModuleIpListen() override;

  // 0 when nothing is to listen. With a listener, also 0 when its protocol
  // is not in IpListenProtocols. The core's screen n listens 1000 × n above
  // RfbPort.
  unsigned listenPort(const IpListener* listener) const;
  // Adds once, or removes.
  void registerListener(IpListener* listener, bool add);
  // A listener's own endpoints, or (null) those of every listener sorted
  // by byte order without repeats; the primary IPv4 address goes first
  // unless localhost is set.
  std::vector<std::string> listeningAddresses(IpListener* listener);

  // Set while the bind-address module lives; null otherwise.
  void setBindAddressParam(plat::StringParameter* param) { bindAddresses_ = param; }
  plat::StringParameter* bindAddressParam() const { return bindAddresses_; }

  void updateStatus(score::SModuleMgr* core) override;
  void addCoreStatus(bool value, plat::StrMap& properties) override;

  // For tests; null restores the default.
  static void setPrimaryAddressFn(PrimaryAddressFn fn);

 private:
  void writeInfo(unsigned port, const std::vector<std::string>& addresses);

  score::StatusDbOwner info_;
  score::StatusDbOwner events_;
  score::StatusEventDb* eventDb_;                   // not owned
  std::vector<IpListener*> listeners_;              // not owned; registration order
  plat::StringParameter* bindAddresses_ = nullptr;  // not owned
};

// What a listener module gives its listener: the client address rules,
// loopback only, the bind addresses (none when unset) and the port, checked
// by checkedListenPort.
struct ListenSettings {
  std::string ipFilter;
  bool localhostOnly = false;
  plat::String addresses;
  int port = 0;
};
ListenSettings readListenSettings(SModuleIpListen* ipListen,
                                  const SModuleIpListen::IpListener* listener, unsigned& outOfRange,
                                  plat::LogSrc& log);

// A listener's endpoint texts without the null ones.
std::vector<std::string> endpointTexts(const std::vector<plat::String>& endpoints);
// Hands a connection a listener module of core accepted to the core's RFB
// server; without one the connection is shut and the fault logged on log.
void passToServer(score::SModuleMgr* core, io::IoPtr io, plat::LogSrc& log);

}  // namespace smisc
