/*
 * Builds the fixtures the hosted-service tests run on: openssl-made certificates, signed and
 * unsigned bootstrap documents, packages that carry them, and a configuration over a temporary
 * store. A Content becomes a map, with or without the signer's chain, then a document, and an
 * unsigned document goes into a package next to the trusted roots, from which TestConfig makes its
 * HostedConfig. The signer's key files are made once and shared by the whole program; the proxy
 * configuration and the main event loop are shared too, so ProxyEnv clears the former on entry, on
 * exit and on each change.
 */
#include "HostedServiceTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "HttpsStandIn.h"
#include "hosted/Bed.h"
#include "hosted/PackageWriter.h"
#include "hosted/VendorConfig.h"
#include "http/ProxyConfig.h"
#include "io/FdSelectManager.h"
#include "os/SystemRoot.h"
#include "rdr/MemOutStream.h"

namespace hosted {
namespace testing {

namespace {

// set -e ends the script at the first failing command, so its exit status tells the constructor
// whether every step worked. The order matters: the root signs int.csr, and int.key then signs
// sign.csr.
const char* const kMakeSigner = R"(set -e
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nextendedKeyUsage=serverAuth\n' > int.ext
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3,IP:127.0.0.4,IP:127.0.0.5,IP:127.0.0.6,IP:127.0.0.7,IP:127.0.0.8,IP:127.0.0.9\n' > sign.ext
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 -subj '/CN=Zel Loopback Signing Root' -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'
openssl req -new -newkey rsa:2048 -nodes -keyout int.key -out int.csr -subj '/CN=Zel Loopback Signing Intermediate'
openssl x509 -req -in int.csr -CA root.pem -CAkey root.key -set_serial 2 -out int.pem -days 3650 -extfile int.ext
openssl req -new -newkey rsa:2048 -nodes -keyout sign.key -out sign.csr -subj '/CN=localhost'
openssl x509 -req -in sign.csr -CA int.pem -CAkey int.key -set_serial 3 -out sign.pem -days 30 -extfile sign.ext
)";

}  // namespace

LoopbackSigner& LoopbackSigner::instance() {
  static LoopbackSigner signer;
  return signer;
}

LoopbackSigner::LoopbackSigner() {
  if (dir_.path().empty()) {
    why_ = "no temporary directory";
    return;
  }
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before the shell reads it.
  std::ofstream(dir_ / "make.sh") << kMakeSigner;
  std::string cmd = "cd '" + dir_.path() + "' && sh make.sh >log.txt 2>&1";
  ok_ = std::system(cmd.c_str()) == 0;
  if (!ok_) why_ = "openssl failed: " + read("log.txt");
}

std::string LoopbackSigner::read(const std::string& name) const {
  // A file that can't be opened reads as an empty string, not as an error.
  std::ifstream f(dir_ / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string LoopbackSigner::rootPem() const { return read("root.pem"); }

std::string LoopbackSigner::chain() const { return read("sign.pem") + read("int.pem"); }

Bytes LoopbackSigner::sign(const Bytes& data) const {
  std::ofstream(dir_ / "content.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  // The salt is 32 bytes, as long as a SHA-256 digest. Each call overwrites content.bin and
  // sig.bin, and a failing openssl gives empty Bytes.
  std::string cmd = "cd '" + dir_.path() +
                    "' && openssl dgst -sha256 -sign sign.key -sigopt rsa_padding_mode:pss"
                    " -sigopt rsa_pss_saltlen:32 -out sig.bin content.bin";
  if (std::system(cmd.c_str()) != 0) return {};
  std::string s = read("sig.bin");
  return Bytes(s.begin(), s.end());
}

Bytes loopbackSignedDocument(const Content& c) {
  const LoopbackSigner& signer = LoopbackSigner::instance();
  // The chain has to be in the content before signing, because the signature is made over the
  // bytes of this same map.
  BedPtr content = contentMap(c, signer.chain());
  return document(content, signer.sign(contentBytes(content)));
}

Bytes unsignedDocument(Content c) {
  c.withCertificates = false;
  return document(contentMap(c, ""), {});
}

Bytes cloudPackage(const std::vector<std::string>& roots, const Bytes& builtIn) {
  BedMap top;
  auto seq = makeBed<BedSeq>();
  for (const std::string& pem : roots) {
    auto m = makeBed<BedMap>();
    m->asMap().set("zel/PEM-certificate", makeBed<BedString>(pem.c_str()));
    seq->asSeq().append(m);
  }
  top.set("certificates", seq);
  plat::MBuf<unsigned char> certs = encodeBed(top);
  PackageWriter w;
  w.addSection(kVendorCertificatesSection, certs.data(), certs.length());
  w.addSection(kVendorBootstrapSection, builtIn.data(), int(builtIn.size()));
  rdr::MemOutStream out;
  w.write(out);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(out.data());
  return Bytes(p, p + out.length());
}

TestConfig::TestConfig(const Content& builtIn, const char* principal, const char* password)
    : store(new os::PersistentStoreFile(dir.path().c_str())),
      config(restart(builtIn, principal, password)) {}

plat::SharedPtr<HostedConfig> TestConfig::restart(const Content& builtIn, const char* principal,
                                                  const char* password) const {
  // The constructor calls this from its initialiser list, so it may use only members declared
  // before config; it reads store, which in turn needs dir.
  Bytes package = cloudPackage(
      {ssltest::HttpsStandIn::rootPem(), LoopbackSigner::instance().rootPem()},
      unsignedDocument(builtIn));
  return plat::SharedPtr<HostedConfig>(new HostedConfig(
      principal, package.data(), int(package.size()), store.get(), password, nullptr, nullptr,
      false));
}

ProxyEnv::ProxyEnv(bool ownSystemRoot) : ownSystemRoot_(ownSystemRoot) {
  if (ownSystemRoot_) os::setSystemRoot(root_.path().c_str());
  http::ProxyConfig::globalConfig() = nullptr;
}

ProxyEnv::~ProxyEnv() {
  // Runs before root_ is destroyed, so the system root no longer points at the temporary folder
  // when that goes.
  if (ownSystemRoot_) os::setSystemRoot(nullptr);
  http::ProxyConfig::globalConfig() = nullptr;
}

void ProxyEnv::set(const std::string& httpsProxy) {
  setenv("https_proxy", httpsProxy.c_str(), 1);
  http::ProxyConfig::globalConfig() = nullptr;
}

void useLoop() { io::FdSelectManager::mainInstance(); }

// done() is asked before the first pass, so a condition that already holds returns true without
// running the loop. The limit is tested after a pass, so even a timeoutMs of 0 runs at least one.
bool runUntil(const std::function<bool()>& done, int timeoutMs) {
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  auto start = std::chrono::steady_clock::now();
  while (!done()) {
    loop.processEvents(10);
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs))
      return false;
  }
  return true;
}

void runPending() {
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  // Several passes let work that one callback schedules run in a later pass, up to a chain of
  // five.
  for (int i = 0; i < 5; i++) loop.processEvents(0);
}

std::string bedCodecDir() {
#ifdef ZEL_HOSTED_TEST_DATA
  return ZEL_HOSTED_TEST_DATA;
#else
  return ZEL_TEST_DATA_DIR;
#endif
}

}  // namespace testing
}  // namespace hosted
