#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "FakeClock.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TrustedDir.h"
#include "plat/Exception.h"
#include "plat/Time.h"
#include "ssl/MbedTlsTrustManager.h"
#include "ssl/SslCertificate.h"
#include "ssl/SslException.h"
#include "vlm/SslCertLookupVlm.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << data; }
  chmod(path.c_str(), mode);
}

// Two test CAs and a console certificate from each, made with openssl once
// per program in a folder that passes the trusted-path check.
class Pki {
 public:
  static Pki& get() {
    static Pki pki;
    return pki;
  }
  bool ok() const { return ok_; }
  const std::string& whyNot() const { return why_; }
  std::string path(const std::string& name) const { return dir_.file(name); }
  std::string pem(const std::string& name) const { return readFile(path(name + ".crt")); }
  ssl::SslCertPtr cert(const std::string& name) const {
    return ssl::SslCertificate::fromPem(pem(name).c_str());
  }

 private:
  Pki() : dir_("zel-vlm-pki") {
    if (!dir_.ok()) {
      why_ = dir_.whyNot();
      return;
    }
    const std::string script =
        "set -e; cd '" + dir_.path() +
        "'; for ca in A B; do openssl req -x509 -newkey rsa:2048 -nodes -keyout ca$ca.key"
        " -out ca$ca.crt -subj \"/CN=Zel Console Test CA $ca\" -days 3650"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign;"
        " openssl req -newkey rsa:2048 -nodes -keyout leaf$ca.key -out leaf$ca.csr"
        " -subj /CN=vlm.zel-test.invalid;"
        " printf 'subjectAltName=DNS:vlm.zel-test.invalid\\nbasicConstraints=CA:FALSE\\n' > ext;"
        " openssl x509 -req -in leaf$ca.csr -CA ca$ca.crt -CAkey ca$ca.key -CAcreateserial"
        " -out leaf$ca.crt -days 365 -extfile ext; done >/dev/null 2>&1";
    ok_ = system(script.c_str()) == 0;
    if (!ok_) why_ = "openssl could not make the test CAs";
  }

  zeltest::TrustedDir dir_;
  bool ok_ = false;
  std::string why_;
};

// -1: the console certificate verifies against the CA file; else the kind
// of the verification failure.
int verifyKind(ssl::MbedTlsTrustManager& trust, const char* leaf) {
  try {
    trust.verifyChain(Pki::get().cert(leaf), nullptr, plat::timeNow());
    return -1;
  } catch (const ssl::SslException& e) {
    return e.kind();
  }
}

class ConsoleTrust : public zeltest::FakeClock {
 protected:
  void SetUp() override {
    FakeClock::SetUp();
    if (!Pki::get().ok()) {
      skip_ = true;
      return;
    }
    caFile_ = Pki::get().path("console-ca.pem");
    param_ = std::make_unique<zeltest::ScopedParam>("VLMCerts", caFile_.c_str());
  }
  void TearDown() override {
    param_.reset();
    unlink(caFile_.c_str());
    FakeClock::TearDown();
  }

  bool skip_ = false;
  std::string caFile_;
  std::unique_ptr<zeltest::ScopedParam> param_;
};

#define NEED_PKI() \
  if (skip_) ZEL_SKIP_MISSING() << Pki::get().whyNot()

TEST_F(ConsoleTrust, OnlyCertificatesTheCaFileVouchesForVerify) {
  NEED_PKI();
  Pki& pki = Pki::get();
  const struct {
    const char* name;
    std::string file;
    bool aVerifies;
    bool bVerifies;
  } cases[] = {
      {"CA A", pki.pem("caA"), true, false},
      {"CA B", pki.pem("caB"), false, true},
      {"both CAs", pki.pem("caA") + pki.pem("caB"), true, true},
      {"no certificate", "not a PEM file\n", false, false},
      {"the console certificate itself is no CA", pki.pem("leafA"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(caFile_, c.file);
    ssl::MbedTlsTrustManager trust(new vlm::SslCertLookupVlm);
    EXPECT_EQ(verifyKind(trust, "leafA") == -1, c.aVerifies);
    EXPECT_EQ(verifyKind(trust, "leafB") == -1, c.bVerifies);
  }
}

TEST_F(ConsoleTrust, AReplacedCaFileCountsAfter900Seconds) {
  NEED_PKI();
  writeFile(caFile_, Pki::get().pem("caB"));
  ssl::MbedTlsTrustManager trust(new vlm::SslCertLookupVlm);
  EXPECT_NE(verifyKind(trust, "leafA"), -1);
  writeFile(caFile_, Pki::get().pem("caA"));
  advanceMs(899999);
  EXPECT_NE(verifyKind(trust, "leafA"), -1);
  advanceMs(1);
  EXPECT_EQ(verifyKind(trust, "leafA"), -1);
  // A file gone stays trusted until the next reload, then nothing is.
  unlink(caFile_.c_str());
  advanceMs(899999);
  EXPECT_EQ(verifyKind(trust, "leafA"), -1);
  advanceMs(1);
  EXPECT_NE(verifyKind(trust, "leafA"), -1);
}

TEST_F(ConsoleTrust, MissingFileRaisesWithTheExpandedPathOncePer900Seconds) {
  NEED_PKI();
  setenv("ZEL_VLM_TEST_DIR", Pki::get().path("").c_str(), 1);
  zeltest::ScopedParam p("VLMCerts", "$ZEL_VLM_TEST_DIR/none.pem");
  vlm::SslCertLookupVlm lookup;
  try {
    lookup.reload();
    ADD_FAILURE() << "loaded";
  } catch (const plat::Exception& e) {
    EXPECT_EQ(std::string(e.str()),
              "Velmara Certificates " + Pki::get().path("") + "/none.pem does not exist");
  }
  EXPECT_NO_THROW(lookup.reload());  // not due again yet
  EXPECT_TRUE(lookup.SslCertLookupCustom::certificates().empty());
  unsetenv("ZEL_VLM_TEST_DIR");
  advanceMs(900000);
  try {
    lookup.reload();
    ADD_FAILURE() << "loaded";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "unknown environment variable: ZEL_VLM_TEST_DIR");
  }
}

TEST_F(ConsoleTrust, AFileAboveTheSizeLimitIsNotReadAsMissing) {
  NEED_PKI();
  writeFile(caFile_, Pki::get().pem("caA"));
  ASSERT_EQ(truncate(caFile_.c_str(), vlm::SslCertLookupVlm::kMaxFileSize + 1), 0);
  vlm::SslCertLookupVlm lookup;
  try {
    lookup.reload();
    ADD_FAILURE() << "loaded";
  } catch (const plat::Exception& e) {
    EXPECT_EQ(std::string(e.str()).find("does not exist"), std::string::npos) << e.str();
  }
  EXPECT_TRUE(lookup.SslCertLookupCustom::certificates().empty());
}

// The console's trust anchor: a CA file or folder that another account may
// change could vouch for any console.
TEST_F(ConsoleTrust, CaFilesOthersOwnOrCanWriteAreRefused) {
  NEED_PKI();
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "changing owners needs root";
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string sub = Pki::get().path("cadir");
  const std::string file = sub + "/ca.pem";
  const struct {
    const char* name;
    mode_t fileMode;
    bool fileToNobody;
    mode_t dirMode;
    bool dirToNobody;
    bool trusted;
  } cases[] = {
      {"root's, read by all", 0644, false, 0755, false, true},
      {"file writable by group", 0664, false, 0755, false, false},
      {"file writable by others", 0646, false, 0755, false, false},
      {"file owned by another user", 0644, true, 0755, false, false},
      {"folder writable by others", 0644, false, 0757, false, false},
      {"folder writable by group", 0644, false, 0775, false, false},
      {"folder owned by another user", 0644, false, 0755, true, false},
  };
  zeltest::ScopedParam p("VLMCerts", file.c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mkdir(sub.c_str(), 0755);
    writeFile(file, Pki::get().pem("caA"), c.fileMode);
    if (c.fileToNobody) {
      ASSERT_EQ(chown(file.c_str(), nobody->pw_uid, -1), 0);
    }
    ASSERT_EQ(chmod(sub.c_str(), c.dirMode), 0);
    if (c.dirToNobody) {
      ASSERT_EQ(chown(sub.c_str(), nobody->pw_uid, -1), 0);
    }
    plattest::LogCapture log({"SslCertLookupVlm"});
    vlm::SslCertLookupVlm lookup;
    if (c.trusted) {
      EXPECT_NO_THROW(lookup.reload());
      EXPECT_EQ(lookup.SslCertLookupCustom::certificates().size(), 1u);
    } else {
      try {
        lookup.reload();
        ADD_FAILURE() << "trusted";
      } catch (const plat::Exception& e) {
        EXPECT_EQ(std::string(e.str()), "Velmara Certificates " + file + " does not exist");
      }
      EXPECT_TRUE(lookup.SslCertLookupCustom::certificates().empty());
      ASSERT_EQ(log.texts.size(), 1u);
      EXPECT_EQ(log.texts[0].rfind("Failed to get trusted certs: ", 0), 0u) << log.texts[0];
    }
    ASSERT_EQ(chown(sub.c_str(), 0, -1), 0);
    unlink(file.c_str());
    rmdir(sub.c_str());
  }
}

}  // namespace
