// The connector of one cloud connection (HostedRendezvous::Connector).

#include "hosted/HostedRendezvous.h"

#include <cstring>
#include <string>
#include <vector>

#include "hosted/HostedConfig.h"
#include "hosted/OfferManager.h"
#include "hosted/RendezvousOffers.h"
#include "hosted/hostedIoMessages.h"
#include "loc/Format.h"
#include "loc/Localize.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace hosted {

namespace {

[[maybe_unused]] const int kTexts = registerIoMessages();

plat::LogSrc vlog("HostedRendezvous");

bool differs(const plat::String& a, const char* b) {
  return a.isNull() != (b == nullptr) || (b && strcmp(a.get(), b) != 0);
}

plat::MBuf<unsigned char> opaqueOf(const BedMap& map, const char* key) {
  if (map.find(key) == map.end()) return plat::MBuf<unsigned char>();
  const BedOpaque& data = map.get(key).asOpaque();
  return plat::MBuf<unsigned char>(data.data(), data.length(), true);
}

}  // namespace

HostedRendezvous::Connector::Connector(HostedRendezvous& rendezvous, uint32_t types,
                                       uint32_t hostedTypes, int64_t completeCorrelationId,
                                       int64_t bandwidth)
    : RendezvousConnector(rendezvous.nextCorrelationId(), completeCorrelationId),
      rendezvous_(rendezvous),
      io_(new HostedIo(rendezvous.config(), this, rendezvous.offerCallback(),
                       rendezvous.sharedClients(), rendezvous.discovery(),
                       rendezvous.offerManager(), rendezvous.config()->principalName().get(),
                       nullptr, int32_t(types), int32_t(hostedTypes))),
      types_(types),
      bandwidth_(bandwidth) {}

HostedRendezvous::Connector::~Connector() {
  ownAppData_.clear();
  peerAppData_.clear();
  if (io_) {
    HostedIo* io = io_;
    io_ = nullptr;
    io->shutdown(false, false);
  }
}

void HostedRendezvous::Connector::startGathering() {
  if (rendezvous_.offerCallback())
    io_->requestAppData();
  else
    dataReady_ = true;
  if (types_ & kUdpRelay) {
    if (rendezvous_.canOffer()) {
      OfferManager::RelayedOfferRequest turn;
      turn.serviceUri = plat::String(rendezvous_.serviceUri());
      turn.correlationId = completeCorrelationId();
      turn.regionName = plat::String(rendezvous_.regionName());
      turn.requestedBandwidth = bandwidth_;
      io_->makeRelayedOffer(turn);
    } else {
      offerReady(io_, false);
    }
  } else if (types_ & kPeerToPeer) {
    if (rendezvous_.canOffer())
      io_->makeOffer();
    else
      offerReady(io_, false);
  } else {
    completion();
  }
}

void HostedRendezvous::Connector::offerReady(HostedIo*, bool) {
  offerReady_ = true;
  completion();
}

void HostedRendezvous::Connector::appData(HostedIo*, const plat::MBuf<unsigned char>& bytes) {
  ownAppData_ = plat::MBuf<unsigned char>(bytes.data(), bytes.length(), true);
  dataReady_ = true;
  completion();
}

void HostedRendezvous::Connector::completion() {
  if (reported_ || !io_) return;
  if (types_ & (kPeerToPeer | kUdpRelay)) {
    if (!offerReady_ || !dataReady_) return;
    reported_ = true;
    auto* record = dynamic_cast<PeerToPeerOffers*>(rendezvous_.peerToPeerOffers_.get());
    if (!record) throw plat::AssertionFail("record", __FILE__, __LINE__);
    BedPtr addresses;
    if (io_->localAddresses().get()) addresses = BedPtr(io_->localAddresses());
    record->offerComplete(rendezvous_, this, addresses, io_->localSecret(), ownAppData_);
  } else {
    if (!dataReady_) return;
    reported_ = true;
    auto* record = dynamic_cast<DataRelayOffers*>(rendezvous_.dataRelayOffers_.get());
    if (!record) throw plat::AssertionFail("record", __FILE__, __LINE__);
    record->offerComplete(rendezvous_, this, ownAppData_);
  }
}

void HostedRendezvous::Connector::takePeer(const char* principal, std::unique_ptr<PeerUser> user) {
  peerUser_ = std::move(user);
  plat::String label = peerUser_ ? peerUser_->displayName : plat::String();
  io_->setPeer(principal, label.get());
}

void HostedRendezvous::Connector::startConnecting(const char* principal,
                                                  std::unique_ptr<PeerUser> user,
                                                  const BedMap& action) {
  if (!io_) return;
  takePeer(principal, std::move(user));
  if (types_ & kTcpRelay) {
    peerAppData_ = opaqueOf(action, "any/application-data");
    io_->openDataRelay(action.get("rly/channel-end-address").asMap(), peerAppData_);
  } else {
    const BedMap& offer = action.get("rns/offer").asMap();
    peerAppData_ = opaqueOf(offer, "any/application-data");
    io_->acceptOffer(offer, peerAppData_);
  }
  rendezvous_.callback()->peerConnecting(&rendezvous_);
}

void HostedRendezvous::Connector::joinRelay(const BedMap& channelEnd) {
  if (io_) io_->openDataRelay(channelEnd, peerAppData_);
}

void HostedRendezvous::Connector::relayWanted(HostedIo*) {
  // Only a connecting side asks for a relay; these connections accept.
  throw plat::AssertionFail("false", __FILE__, __LINE__);
}

void HostedRendezvous::Connector::failed(HostedIo*, const HostedException& error) {
  vlog.writef(100, "Connection with peer could not be established: %s", error.message());
  // This may be gone once the rendezvous has forgotten it.
  rendezvous_.connectorFailed(this);
}

std::vector<std::string> HostedRendezvous::Connector::flagsFor(const PeerUser* user) {
  std::vector<std::string> flags;
  if (user && user->conditions.contains("parlo"))
    flags = {"requiresQuery", "skipAuth", "parlo"};
  else
    flags = {"requiresAuth"};
  if (user) {
    const plat::String& who = !user->userName.isNull() ? user->userName : user->email;
    if (!who.isNull()) flags.push_back(std::string("user=") + who.get());
  }
  return flags;
}

plat::String HostedRendezvous::Connector::displayNameFor(const PeerUser* user, const char* to,
                                                         const char* via) {
  if (!user || (user->userName.isNull() && user->email.isNull())) return plat::String();
  if (to && !*to) to = nullptr;
  if (via && !*via) via = nullptr;
  const char* text = user->text.isNull() ? "" : user->text.get();
  plat::String name;
  if (to && via) {
    loc::FormatArg a3(to);
    loc::FormatArg a2(via, &a3);
    loc::FormatArg a1(text, &a2);
    loc::format(name, loc::translate("hosted_ioviarelayto_displayname", __FILE__, __LINE__, true),
                &a1);
  } else if (to) {
    loc::FormatArg a2(to);
    loc::FormatArg a1(text, &a2);
    loc::format(name, loc::translate("hosted_iodirect_displayname", __FILE__, __LINE__, true), &a1);
  } else if (via) {
    loc::FormatArg a2(via);
    loc::FormatArg a1(text, &a2);
    loc::format(name, loc::translate("hosted_ioviarelay_displayname", __FILE__, __LINE__, true),
                &a1);
  } else {
    name = plat::String(text);
  }
  return name;
}

void HostedRendezvous::Connector::flagAndName() {
  if (peerUser_) {
    vlog.writef(10, "Connection to %s is from %s", io_->displayName(), peerUser_->text.get());
    io_->setPeerUser(*peerUser_);
    if (peerUser_->conditions.contains("parlo"))
      vlog.writef(30, "Got parlo connection, requiring query instead of auth");
  }
  for (const std::string& flag : flagsFor(peerUser_.get()))
    io_->addFlag(flag.c_str());
  plat::String name = displayNameFor(peerUser_.get(), io_->pathTo().get(), io_->pathVia().get());
  if (!name.isNull() && differs(name, io_->displayName())) io_->setDisplayNameOverride(name.get());
}

void HostedRendezvous::Connector::connected(HostedIo*) {
  flagAndName();
  HostedIo* io = io_;
  io_ = nullptr;
  // This may be gone once the rendezvous has handed the connection on.
  rendezvous_.connectorConnected(this, io);
}

}  // namespace hosted
