/*
 * Creates a small certificate tree with the openssl command line and uses it to build signed
 * bootstrap documents and configuration packages. The tree is made on the first call of
 * instance(), in a temporary directory that the later reads and signatures share. For a signed
 * document the content map is encoded once to obtain its exact bytes, openssl signs those, and the
 * same map is then encoded again beside the signature. Callers need to check ok() first, since a
 * key or certificate that was not made simply reads as empty text.
 */
#include "BootstrapTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "hosted/PackageWriter.h"
#include "hosted/VendorConfig.h"
#include "plat/Time.h"
#include "rdr/MemOutStream.h"
#include "ssl/SslCertLookupCustom.h"
#include "ssl/SslCertLookupSystemFile.h"

namespace hosted {
namespace testing {

namespace {

// The script stops at the first failing command through set -e, so its exit status speaks for the
// whole tree. The root signs the intermediate, which signs the boot and other host certificates,
// while stranger is a root outside that tree. The serial numbers come from the length of the name:
// 14 for boot and 15 for other, so they differ under their common issuer.
const char* const kMakePki = R"(set -e
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' > ca.ext
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nextendedKeyUsage=serverAuth\n' > int.ext
for h in boot other; do
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:%s.zel-test.invalid\n' $h > $h.ext
done
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 -subj '/CN=Zel Test Root' -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'
openssl req -x509 -newkey rsa:2048 -nodes -keyout stranger.key -out stranger.pem -days 3650 -subj '/CN=Zel Other Root' -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'
openssl req -new -newkey rsa:2048 -nodes -keyout int.key -out int.csr -subj '/CN=Zel Test Intermediate'
openssl x509 -req -in int.csr -CA root.pem -CAkey root.key -set_serial 2 -out int.pem -days 3650 -extfile int.ext
for h in boot other; do
  openssl req -new -newkey rsa:2048 -nodes -keyout $h.key -out $h.csr -subj "/CN=$h.zel-test.invalid"
  openssl x509 -req -in $h.csr -CA int.pem -CAkey int.key -set_serial $(( ${#h} + 10 )) -out $h.pem -days 30 -extfile $h.ext
done
)";

}  // namespace

BootstrapPki& BootstrapPki::instance() {
  // Constructed on the first call, so a test program that never asks for it does not run openssl.
  static BootstrapPki pki;
  return pki;
}

BootstrapPki::BootstrapPki() {
  if (dir_.path().empty()) {
    why_ = "no temporary directory";
    return;
  }
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before the shell reads it.
  std::ofstream(dir_ / "make.sh") << kMakePki;
  ok_ = run("sh make.sh");
}

bool BootstrapPki::run(const std::string& cmd) {
  // The parentheses make the redirection cover every command in cmd, and appending keeps the
  // output of earlier runs in the log that why() reports.
  std::string full = "cd '" + dir_.path() + "' && (" + cmd + ") >>log.txt 2>&1";
  if (std::system(full.c_str()) == 0) return true;
  why_ = "openssl failed: " + read("log.txt");
  return false;
}

// A file that cannot be opened gives an empty string, not an error.
std::string BootstrapPki::read(const std::string& name) const {
  std::ifstream f(dir_ / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string BootstrapPki::signingChain() const { return read("boot.pem") + read("int.pem"); }

// Adds just the certificates in the given text. The intermediate is not among them, so a signing
// chain has to bring it along itself.
static std::unique_ptr<ssl::MbedTlsTrustManager> trusting(const std::string& pem) {
  auto* lookup = new ssl::SslCertLookupCustom();
  for (const ssl::SslCertPtr& c : ssl::readPemCertificates(int(pem.size()), pem.c_str()))
    lookup->addCertificate(c);
  return std::make_unique<ssl::MbedTlsTrustManager>(lookup);
}

std::unique_ptr<ssl::MbedTlsTrustManager> BootstrapPki::trustManager() const {
  return trusting(read("root.pem"));
}
std::unique_ptr<ssl::MbedTlsTrustManager> BootstrapPki::otherTrustManager() const {
  return trusting(read("stranger.pem"));
}

// Works through content.bin and sig.bin, which each call overwrites, so two calls must not
// overlap. On failure the result is empty, which document() takes to mean unsigned.
Bytes BootstrapPki::sign(const uint8_t* data, size_t len, bool otherHostKey) const {
  std::ofstream(dir_ / "content.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(data), std::streamsize(len));
  // The salt of 32 bytes is as long as the SHA-256 digest.
  std::string cmd = std::string("cd '") + dir_.path() + "' && openssl dgst -sha256 -sign " +
                    (otherHostKey ? "other.key" : "boot.key") +
                    " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32"
                    " -out sig.bin content.bin";
  if (std::system(cmd.c_str()) != 0) return {};
  std::string s = read("sig.bin");
  return Bytes(s.begin(), s.end());
}

BedPtr contentMap(const Content& c, const std::string& chain) {
  auto map = makeBed<BedMap>();
  auto params = makeBed<BedSeq>();
  auto param = [&](const std::string& name, const std::string& value) {
    auto p = makeBed<BedMap>();
    p->asMap().set("any/name", makeBed<BedString>(name.c_str(), int(name.size())));
    p->asMap().set("any/value", makeBed<BedString>(value.c_str(), int(value.size())));
    params->asSeq().append(p);
  };
  // The chain is ignored when withCertificates is false. The parameters of the test's own follow
  // the standard ones, so a test can also add a second entry with the same name.
  if (c.withCertificates) param("certificates", chain);
  if (c.withAlgorithm) param("algorithm", "zel/rsapss-sha256");
  for (const auto& [name, value] : c.parameters)
    param(name, value);
  BedMap& m = map->asMap();
  m.set("any/parameters", params);
  // Zero is replaced by the present time, so a document dated exactly 0 cannot be made through
  // this field.
  m.set("any/valid-from", makeBed<BedTime>(c.validFrom ? c.validFrom : plat::timeNow()));
  auto uris = makeBed<BedSeq>();
  for (const std::string& u : c.bootstrapUris)
    uris->asSeq().append(makeBed<BedString>(u.c_str()));
  m.set("btp/bootstrap-uris", uris);
  m.set("btp/config-count", makeBed<BedInt>(c.configCount));
  m.set("btp/initial-discovery-uri", makeBed<BedString>(c.discoveryUri.c_str()));
  m.set("btp/max-age-secs", makeBed<BedInt>(c.maxAgeSecs));
  m.set("btp/max-backoff-secs", makeBed<BedInt>(c.maxBackoffSecs));
  return map;
}

Bytes document(const BedPtr& content, const Bytes& signature) {
  BedMap doc;
  doc.set("any/signed-data", content);
  if (!signature.empty())
    doc.set("any/signed-data-signature",
            makeBed<BedOpaque>(signature.data(), int(signature.size())));
  plat::MBuf<unsigned char> b = encodeBed(doc);
  return Bytes(b.data(), b.data() + b.length());
}

Bytes contentBytes(const BedPtr& content) {
  Bytes doc = document(content, {});
  // The span points into doc, so the bytes are copied out before doc goes away.
  auto span = findBedValueBytes(doc.data(), int(doc.size()), "any/signed-data");
  return Bytes(span.first, span.first + span.second);
}

Bytes signedDocument(const Content& c) {
  BedPtr content = contentMap(c, BootstrapPki::instance().signingChain());
  // The signature matches only as long as the content encodes to the same bytes here and in the
  // final document, so the map must not change between the two steps.
  Bytes bytes = contentBytes(content);
  return document(content, BootstrapPki::instance().sign(bytes.data(), bytes.size()));
}

Bytes configPackage(const Bytes& builtInDocument) {
  auto entry = makeBed<BedMap>();
  std::string root = BootstrapPki::instance().rootPem();
  entry->asMap().set("zel/PEM-certificate", makeBed<BedString>(root.c_str()));
  auto list = makeBed<BedSeq>();
  list->asSeq().append(entry);
  BedMap certs;
  certs.set("certificates", list);
  plat::MBuf<unsigned char> certBytes = encodeBed(certs);
  PackageWriter w;
  w.addSection(kVendorCertificatesSection, certBytes.data(), certBytes.length());
  // The built-in document goes in as it is, so a test can also package one that is unsigned or
  // malformed.
  w.addSection(kVendorBootstrapSection, builtInDocument.data(), int(builtInDocument.size()));
  rdr::MemOutStream out;
  w.write(out);
  return Bytes(out.data(), out.data() + out.length());
}

}  // namespace testing
}  // namespace hosted
