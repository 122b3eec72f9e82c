#include "smisc/FeatureRsaKey.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "crypto/RsaPrivateKeyMissing.h"
#include "crypto/RsaPrivateKeyStoreFile.h"
#include "crypto/RsaPublicKey.h"
#include "loc/Localize.h"
#include "plat/ByteWords.h"
#include "plat/ConfigParameter.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/StringList.h"
#include "plat/textUtils.h"
#include "rdr/FdOutStream.h"
#include "rdr/HexOutStream.h"
#include "score/Mode.h"
#include "score/SModuleMgr.h"
#include "score/StatusDb.h"
#include "score/StatusEventDb.h"
#include "smisc/smiscMessages.h"

namespace smisc {

namespace {

const int kRegistered = registerMessages();

plat::LogSrc featureLog("FeatureRsaKey");
plat::LogSrc moduleLog("SModuleRsaKey");

const char* const kNodeKey = "Dgn/Server/RsaKey";
const char* const kNodeSignature = "Dlg/Signature";
const char* const kNodeCatchphrase = "Dlg/Catchphrase";
const char* const kEventNoSignature = "NoSignature";

// The key commands change what every later start uses.
void requireAdminInServiceMode() {
  if (score::getMode() == score::kModeService && getuid() != 0)
    throw plat::Exception(loc::translate("score_sfeature_need_admin"));
}

crypto::RsaPrivateKeyStoreFile* gStore = nullptr;  // kept until the process ends

}  // namespace

plat::StringParameter& rsaPrivateKeyFileParam() {
  static plat::StringParameter p("RsaPrivateKeyFile",
                                 plat::LocKey("smisc_rsakeyfile_param_privatekeyfile"),
                                 "$ZEL_PROFILE_DIR/private.key");
  return p;
}

namespace {
plat::StringParameter& gParamAtStart = rsaPrivateKeyFileParam();
}

FeatureRsaKey::FeatureRsaKey(const char* name, score::SFeatureManager* manager)
    : score::SFeature(name, manager) {
  (void)kRegistered;
  (void)gParamAtStart;
}

void FeatureRsaKey::getPrivateKey(crypto::RsaPrivateKeyReady* waiter) {
  getStore().getPrivateKey(waiter);
}

void FeatureRsaKey::cancel(crypto::RsaPrivateKeyReady* waiter) {
  getStore().cancel(waiter);
}

void FeatureRsaKey::getPublicKey(crypto::RsaPublicKeyReady* waiter) {
  if (provider_) {
    provider_->getPublicKey(waiter);
    return;
  }
  getStore().getPublicKey(waiter);
}

void FeatureRsaKey::cancel(crypto::RsaPublicKeyReady* waiter) {
  if (provider_) provider_->cancel(waiter);
  getStore().cancel(waiter);
}

bool FeatureRsaKey::loadPublicKey(crypto::RsaPublicKey& key) {
  if (!provider_) return loadStoredPublicKey(key);
  struct Fill : crypto::RsaPublicKeyReady {
    explicit Fill(crypto::RsaPublicKey& k) : key(k) {}
    void publicKeyReady(const crypto::RsaPublicKey& k) override {
      key.assign(k);
      filled = true;
    }
    crypto::RsaPublicKey& key;
    bool filled = false;
  } fill(key);
  PublicKeyProvider* provider = provider_;
  provider->getPublicKey(&fill);
  try {
    provider->waitForAnswers();
  } catch (...) {
    provider->cancel(&fill);
    throw;
  }
  provider->cancel(&fill);
  return fill.filled;
}

void FeatureRsaKey::generate(crypto::RsaPrivateKeyStore::Callback* progress, bool force,
                             bool sliced) {
  if (provider_) {
    provider_->generatePrivateKey(progress);
    return;
  }
  crypto::RsaPrivateKeyStore& store = getStore();
  store.setProgressCallback(progress);
  if (force)
    store.startGeneration(sliced);
  else
    store.ensureKey(true, sliced);
}

void FeatureRsaKey::serverStarted() {
  try {
    generate(nullptr, false, true);
  } catch (plat::Exception& e) {
    featureLog.writef(0, "Error fetching/generating public key: %s", e.str());
  }
}

bool FeatureRsaKey::processArg(score::ArgCursor& cursor) {
  const char* arg = *cursor;
  if (strcasecmp(arg, "-dumpPublicKey") == 0) {
    requireAdminInServiceMode();
    crypto::RsaPublicKey key;
    loadPublicKey(key);
    if (key.mBits() == 0) throw plat::Exception("Public key missing");
    {
      rdr::FdOutStream fdOut(1);
      rdr::HexOutStream hex(&fdOut);
      key.write(hex, false);
      hex.flush();
      fdOut.flush();
    }
    std::exit(0);
  }
  if (strcasecmp(arg, "-generatekeys") == 0) {
    requireAdminInServiceMode();
    bool force = cursor[1] && strcasecmp(cursor[1], "force") == 0;
    if (force) cursor++;
    crypto::RsaPrivateKeyStore::CmdLineGenCallback progress;
    generate(&progress, force, false);
    if (provider_) provider_->waitForAnswers();
    getStore().setProgressCallback(nullptr);
    fflush(stdout);
    std::exit(0);
  }
  return false;
}

void FeatureRsaKey::printCommandUsage(FILE* out, bool) {
  plat::DString line(plat::kFmt, "  -generatekeys [force]   %s",
                     loc::translate("smisc_rsakeygenerate_usage"));
  plat::wrapText(line, 79, 26);
  fprintf(out, "%s\n", line.str());
}

score::SModule* FeatureRsaKey::createModule(score::SModuleMgr* core) {
  return new SModuleRsaKey(core, this);
}

FeatureRsaKeyFile::FeatureRsaKeyFile(score::SFeatureManager* manager)
    : FeatureRsaKey("RsaKeyFile", manager) {}

crypto::RsaPrivateKeyStore& FeatureRsaKeyFile::getStore() {
  if (!gStore) {
    plat::DString path;
    plat::expandEnvVars(path, rsaPrivateKeyFileParam().getValueStr().str());
    gStore = new crypto::RsaPrivateKeyStoreFile(path.str(), nullptr, true, true);
  }
  return *gStore;
}

bool FeatureRsaKeyFile::loadStoredPublicKey(crypto::RsaPublicKey& key) {
  return getStore().loadPublicKey(key);
}

plat::String catchphrase(const crypto::RsaKeyHash& hash) {
  plat::StringList words = plat::bytesToWords(8, hash.digest().data());
  plat::DString out;
  for (size_t i = 0; i < words.size(); i++) {
    std::string w = words[i].str();
    if (i % 3 == 0) {
      if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = char(w[0] - 'a' + 'A');
      if (i > 0) out.append(". ");
    } else {
      out.append(" ");
    }
    out.append(w.c_str());
  }
  return plat::String(out.str());
}

SModuleRsaKey::SModuleRsaKey(score::SModuleMgr* core, FeatureRsaKey* feature)
    : score::SModule(core), feature_(feature) {
  info_.database = core->getInfoDb();
  events_.database = core->getEventDb();
  // The first real key always counts as new.
  crypto::RsaPublicKey empty;
  crypto::RsaKeyHash hash(empty);
  lastHash_.setSecure(true);
  lastHash_.assign(hash.digest().data(), hash.digest().length());
  lastSignature_.assign(hash.text());
}

SModuleRsaKey::~SModuleRsaKey() {
  try {
    feature_->cancel(static_cast<crypto::RsaPublicKeyReady*>(this));
  } catch (plat::Exception& e) {
    moduleLog.writef(0, "%s", e.str());
  }
  lastHash_.clear();
  events_.database->removeNode(kEventNoSignature, &events_);
  clearInfo();
}

void SModuleRsaKey::clearInfo() {
  for (const char* path : {kNodeKey, kNodeSignature, kNodeCatchphrase})
    info_.database->removeNode(path, &info_);
}

void SModuleRsaKey::updateStatus(score::SModuleMgr* core) {
  answered_ = false;
  try {
    feature_->getPublicKey(this);
    if (!answered_)
      core->getInfoDb()
          ->openNode(kNodeSignature, 0, &info_, true)
          ->setText(loc::translate("smisc_rsakey_generating"));
  } catch (plat::Exception& e) {
    clearInfo();
    score::StatusEvent event;
    event.name.assign(kEventNoSignature);
    event.severity = score::StatusEvent::kError;
    event.title.assign(loc::translate("smisc_rsakey_event_no_signature_title"));
    event.description.assign(loc::translate("smisc_rsakey_event_no_signature_desc"));
    if (dynamic_cast<crypto::RsaPrivateKeyMissing*>(&e))
      event.solution.assign(loc::translate("smisc_rsakey_event_no_signature_sol"));
    core->getEventDb()->raiseEvent(&events_, event);
  }
}

void SModuleRsaKey::publicKeyReady(const crypto::RsaPublicKey& key) {
  answered_ = true;
  crypto::RsaKeyHash hash(key);
  plat::String phrase = catchphrase(hash);
  score::StatusDb* info = getCore()->getInfoDb();
  info->openNode(kNodeKey, 8, &info_, true)
      ->setTextf("Identity: \"%s\" (signature %s)", phrase.str(), hash.text());
  info->openNode(kNodeSignature, 0, &info_, true)->setText(hash.text());
  info->openNode(kNodeCatchphrase, 0, &info_, true)->setText(phrase.str());
  events_.database->removeNode(kEventNoSignature, &events_);
  const plat::MBuf<unsigned char>& digest = hash.digest();
  bool same = digest.length() == lastHash_.length() &&
              memcmp(digest.data(), lastHash_.data(), size_t(digest.length())) == 0;
  if (!same) {
    moduleLog.writef(30, "Using new key: %s (catchphrase \"%s.\")", hash.text(), phrase.str());
    lastHash_.assign(digest.data(), digest.length());
    lastSignature_.assign(hash.text());
  }
}

}  // namespace smisc
