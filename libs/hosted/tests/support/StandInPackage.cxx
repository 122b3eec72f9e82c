#include "StandInPackage.h"

#include "hosted/Bed.h"
#include "hosted/BootstrapConfig.h"
#include "hosted/PackageWriter.h"
#include "hosted/VendorConfig.h"
#include "plat/Time.h"
#include "plat/Timer.h"
#include "rdr/MemOutStream.h"

namespace zeltest {

using namespace hosted;

std::vector<unsigned char> standInBootstrapDocument(
    const std::string& discovery, const std::map<std::string, std::string>& parameters) {
  auto content = makeBed<BedMap>();
  BedMap& c = content->asMap();
  if (!parameters.empty()) {
    auto params = makeBed<BedSeq>();
    for (const auto& [name, value] : parameters) {
      auto p = makeBed<BedMap>();
      p->asMap().set("any/name", makeBed<BedString>(name.c_str()));
      p->asMap().set("any/value", makeBed<BedString>(value.c_str(), int(value.size())));
      params->asSeq().append(p);
    }
    c.set("any/parameters", params);
  }
  c.set("any/valid-from", makeBed<BedTime>(plat::timeNow()));
  auto uris = makeBed<BedSeq>();
  uris->asSeq().append(makeBed<BedString>("https://127.0.0.1:1/bootstrap"));
  c.set("btp/bootstrap-uris", uris);
  c.set("btp/config-count", makeBed<BedInt>(1));
  c.set("btp/initial-discovery-uri", makeBed<BedString>(discovery.c_str()));
  c.set("btp/max-age-secs", makeBed<BedInt>(3600));
  c.set("btp/max-backoff-secs", makeBed<BedInt>(300));
  BedMap doc;
  doc.set("any/signed-data", content);
  plat::MBuf<unsigned char> bytes = encodeBed(doc);
  return std::vector<unsigned char>(bytes.data(), bytes.data() + bytes.length());
}

namespace {

class StandInAttempt : public BootstrapAttemptSource::Attempt, public plat::Timer::Callback {
 public:
  StandInAttempt(std::vector<unsigned char> document, HostedBootstrapInfo* info)
      : document_(std::move(document)), info_(info), timer_(this) {
    timer_.start(0);
  }
  bool handleTimeout(plat::Timer*) override {
    plat::SharedPtr<BootstrapConfig> config(new BootstrapConfig(
        document_.data(), int(document_.size()), nullptr, nullptr, false));
    info_->bootstrapReceived(config, true);
    return false;
  }

 private:
  std::vector<unsigned char> document_;
  HostedBootstrapInfo* info_;  // not owned; outlives the attempt
  plat::Timer timer_;
};

}  // namespace

std::unique_ptr<BootstrapAttemptSource::Attempt> StandInBootstrap::begin(
    const char*, HostedBootstrapInfo* info) {
  attempts++;
  return std::make_unique<StandInAttempt>(standInBootstrapDocument("", parameters), info);
}

std::vector<unsigned char> standInPackage(const std::string& rootPem, const std::string& discovery) {
  BedMap top;
  auto certs = makeBed<BedSeq>();
  auto cert = makeBed<BedMap>();
  cert->asMap().set("zel/PEM-certificate",
                    makeBed<BedString>(rootPem.c_str()));
  certs->asSeq().append(cert);
  top.set("certificates", certs);
  plat::MBuf<unsigned char> certBytes = encodeBed(top);

  std::vector<unsigned char> docBytes = standInBootstrapDocument(discovery, {});

  PackageWriter w;
  w.addSection(kVendorCertificatesSection, certBytes.data(), certBytes.length());
  w.addSection(kVendorBootstrapSection, docBytes.data(), int(docBytes.size()));
  rdr::MemOutStream out;
  w.write(out);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(out.data());
  return std::vector<unsigned char>(p, p + out.length());
}

}  // namespace zeltest
