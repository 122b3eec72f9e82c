#include "StandInPackage.h"

#include "hosted/Bed.h"
#include "hosted/PackageWriter.h"
#include "hosted/VendorConfig.h"
#include "plat/Time.h"
#include "rdr/MemOutStream.h"

namespace zeltest {

using namespace hosted;

std::vector<unsigned char> standInPackage(const std::string& rootPem, const std::string& discovery) {
  BedMap top;
  auto certs = makeBed<BedSeq>();
  auto cert = makeBed<BedMap>();
  cert->asMap().set("zel/PEM-certificate",
                    makeBed<BedString>(rootPem.c_str()));
  certs->asSeq().append(cert);
  top.set("certificates", certs);
  plat::MBuf<unsigned char> certBytes = encodeBed(top);

  auto content = makeBed<BedMap>();
  BedMap& c = content->asMap();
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
  plat::MBuf<unsigned char> docBytes = encodeBed(doc);

  PackageWriter w;
  w.addSection(kVendorCertificatesSection, certBytes.data(), certBytes.length());
  w.addSection(kVendorBootstrapSection, docBytes.data(), docBytes.length());
  rdr::MemOutStream out;
  w.write(out);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(out.data());
  return std::vector<unsigned char>(p, p + out.length());
}

}  // namespace zeltest
