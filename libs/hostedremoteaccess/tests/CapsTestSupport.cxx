#include "CapsTestSupport.h"

#include "hosted/Bed.h"
#include "hosted/PackageWriter.h"
#include "hosted/VendorConfig.h"
#include "hostedremoteaccess/CapsClient.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Time.h"
#include "rdr/MemOutStream.h"

namespace capstest {
namespace {

using namespace hosted;

std::string bytesOf(const BedValue& v) {
  plat::MBuf<unsigned char> b = encodeBed(v);
  return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.length()));
}

std::string document(const std::string& nodes, int bootstrapServers) {
  BedPtr content = makeBed<BedMap>();
  BedMap& c = content->asMap();
  BedPtr params = makeBed<BedSeq>();
  for (int s = 0; s < hostedremoteaccess::kCapsServiceCount && !nodes.empty(); s++) {
    BedPtr p = makeBed<BedMap>();
    p->asMap().set("any/name", makeBed<BedString>(hostedremoteaccess::serviceKey(s)));
    p->asMap().set("any/value", makeBed<BedString>(nodes.c_str(), int(nodes.size())));
    params->asSeq().append(p);
  }
  c.set("any/parameters", params);
  c.set("any/valid-from", makeBed<BedTime>(plat::timeNow()));
  BedPtr uris = makeBed<BedSeq>();
  for (int i = 0; i < bootstrapServers; i++)
    uris->asSeq().append(makeBed<BedString>(
        ("https://boot" + std::to_string(i) + ".zel-test.invalid/bootstrap").c_str()));
  c.set("btp/bootstrap-uris", uris);
  c.set("btp/config-count", makeBed<BedInt>(1));
  c.set("btp/initial-discovery-uri", makeBed<BedString>(""));
  c.set("btp/max-age-secs", makeBed<BedInt>(3600));
  c.set("btp/max-backoff-secs", makeBed<BedInt>(240));
  BedMap top;
  top.set("any/signed-data", content);
  return bytesOf(top);
}

class Pending : public BootstrapAttemptSource::Attempt, public plat::Timer::Callback {
 public:
  Pending(std::string nodes, HostedBootstrapInfo* info)
      : nodes_(std::move(nodes)), info_(info), timer_(this) {
    timer_.start(0);
  }
  bool handleTimeout(plat::Timer*) override {
    std::string doc = document(nodes_, 1);
    info_->bootstrapReceived(plat::SharedPtr<BootstrapConfig>(new BootstrapConfig(
                                 doc.data(), int(doc.size()), nullptr, nullptr, false)),
                             true);
    return false;
  }

 private:
  std::string nodes_;
  HostedBootstrapInfo* info_;
  plat::Timer timer_;
};

}  // namespace

std::vector<unsigned char> package(const std::string& rootPem, int bootstrapServers) {
  BedPtr entry = makeBed<BedMap>();
  entry->asMap().set("zel/PEM-certificate", makeBed<BedString>(rootPem.c_str()));
  BedPtr seq = makeBed<BedSeq>();
  seq->asSeq().append(entry);
  BedMap certs;
  certs.set("certificates", seq);
  PackageWriter w;
  std::string certSection = bytesOf(certs);
  std::string boot = document("", bootstrapServers);
  w.addSection(kVendorCertificatesSection, certSection.data(), int(certSection.size()));
  w.addSection(kVendorBootstrapSection, boot.data(), int(boot.size()));
  rdr::MemOutStream out;
  w.write(out);
  return std::vector<unsigned char>(out.data(), out.data() + out.length());
}

plat::SharedPtr<HostedConfig> makeConfig(const std::vector<unsigned char>& pkg) {
  return plat::SharedPtr<HostedConfig>(new HostedConfig(nullptr, pkg.data(), int(pkg.size()),
                                                        nullptr, nullptr, nullptr, nullptr, false));
}

std::unique_ptr<BootstrapAttemptSource::Attempt> BootstrapServers::begin(
    const char*, HostedBootstrapInfo* info) {
  attempts++;
  return std::make_unique<Pending>(nodes, info);
}

void ensureBootstrapParams() {
  if (!plat::Configuration::global()->findParam("_HostedBootstrapMaxAttempts"))
    static plat::IntParameter p("_HostedBootstrapMaxAttempts", "", 6, false, nullptr, 1,
                                2147483647);
}

hostedremoteaccess::SCredentialsData joinedRecord(const char* principal) {
  hostedremoteaccess::SCredentialsData d;
  d.team.id = plat::String("team-1");
  d.team.name = plat::String("Team One");
  d.serverId = plat::String("srv-1");
  d.serverName = plat::String("host-a");
  d.serverSecret = plat::String("server-secret");
  if (principal) d.principal = plat::String(principal);
  d.principalPassword = plat::String("principal-password");
  d.renewFrom = plat::parseIsoTimeOrThrow("2999-01-01T00:00:00Z");
  return d;
}

}  // namespace capstest
