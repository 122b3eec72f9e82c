#include "hostedremoteaccess/SModuleParlo.h"

#include "hosted/HostedIo.h"
#include "hostedremoteaccess/hostedremoteaccessMessages.h"
#include "kxauth/Permissions.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/ConnClose.h"
#include "score/SModuleMgr.h"
#include "score/StatusDb.h"
#include "smisc/SModuleQueryConnect.h"
#include "svr/SConn.h"

namespace hostedremoteaccess {

namespace {

const int kTexts = registerMessages();

plat::LogSrc vlog("SModuleParlo");

constexpr const char* kNode = "Dlg/Parlo";
// Texts on the UI channel carry a one-byte length.
constexpr size_t kMaxText = 255;

std::string describe(const plat::Exception& e) {
  std::string out;
  if (e.type() && *e.type()) out = std::string("[") + e.type() + "] ";
  return out + (e.message() ? e.message() : "");
}

std::string text(const plat::String& s) {
  return s.get() ? std::string(s.get()) : std::string();
}

// The parameter exists from start-up, for the configuration to set.
const plat::BoolParameter& gAtStart = parloInboundEnableParam();

}  // namespace

plat::BoolParameter& parloInboundEnableParam() {
  static plat::BoolParameter p("ParloInboundEnable",
                               plat::LocKey("hostedremoteaccess_parlo_inbound_param"), true);
  (void)kTexts;
  return p;
}

size_t utf8CutLength(const std::string& text, size_t max) {
  if (text.size() <= max) return text.size();
  size_t n = max;
  // text[n] is the first byte left out: back up over at most three
  // continuation bytes to the start of its character.
  for (int back = 0; n > 0 && back < 3 && (text[n] & 0xC0) == 0x80; back++)
    n--;
  return (text[n] & 0xC0) == 0x80 ? max : n;
}

SModuleParlo::SModuleParlo(score::SModuleMgr* core, JoinMgr* joinMgr,
                           smisc::SModuleQueryConnect* queryConnect)
    : score::SModule(core), joinMgr_(joinMgr), queryConnect_(queryConnect),
      ui_(core->getUiIpc()) {
  (void)gAtStart;
  if (ui_) {
    ui_->addReader("parloGenerate", this);
    ui_->addReader("parloQueryResult", this);
  }
  info_.database = core->getInfoDb();
  if (queryConnect_) queryConnect_->setDelegate(this);
  joinMgr_->addCallback(this, true);
}

SModuleParlo::~SModuleParlo() {
  if (queryConnect_ && queryConnect_->delegate() == this) queryConnect_->setDelegate(nullptr);
  joinMgr_->addCallback(this, false);
  unpublish();
  codeOp_.reset();
  if (ui_) ui_->removeReader(this);
}

// Publishing

void SModuleParlo::updateStatus(score::SModuleMgr*) {
  publish();
}

void SModuleParlo::joinStateChanged(bool) {
  publish();
}

void SModuleParlo::publish() {
  score::StatusDb* db = info_.database;
  if (!db) return;
  const SCredentialsData& d = joinMgr_->credentialsData();
  const bool offer = parloInboundEnableParam().getValue() && d.principal.get() && *d.principal.get();
  if (!offer) {
    unpublish();
    return;
  }
  if (db->findNode(kNode)) return;
  if (!db->findNode("Dlg")) db->openNode("Dlg", 0, &info_, false);
  db->openNode(kNode, 0, &info_, true);
}

void SModuleParlo::unpublish() {
  score::StatusDb* db = info_.database;
  if (!db || !db->findNode(kNode)) return;
  db->removeNode(kNode, &info_);
  // The parent only when this module made it and nothing else hangs there.
  score::StatusDbNode* dlg = db->findNode("Dlg");
  if (dlg && dlg->owner == &info_ && dlg->children.empty()) db->removeNode("Dlg", &info_);
  db->notifyUnlessBatch();
}

// Codes

bool SModuleParlo::processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) {
  const std::string n(name ? name : "");
  if (n == "parloGenerate") {
    generate();
  } else if (n == "parloQueryResult") {
    queryResult(in);
  }
  return true;
}

void SModuleParlo::generate() {
  if (generating_) return;
  generating_ = true;
  vlog.write(30, "Generating code...");
  const SCredentialsData& d = joinMgr_->credentialsData();
  // Without a server identifier there is nothing to ask the directory for;
  // the request would fail for want of credentials in the same way.
  if (!d.serverId.get() || !*d.serverId.get()) {
    codeOp_.reset();
    const hosted::HostedException noCreds(hosted::kServiceApplication, "CAPSNoCreds",
                                          "Not joined to the cloud directory");
    codeGenerated(nullptr, 0, &noCreds);
    return;
  }
  codeOp_.reset();
  codeOp_ = std::make_unique<DirCodeGenerate>(&joinMgr_->credentials(), this, d.serverId.get());
}

void SModuleParlo::codeGenerated(const char* code, int64_t expiryDuration,
                                 const hosted::HostedException* error) {
  generating_ = false;
  if (!error && code) {
    vlog.writef(100, "Parlo code obtained: %s expiring: %lld", code,
                static_cast<long long>(expiryDuration));
    const std::string texts[] = {code};
    send("parloGenerateResult", texts, 1, &expiryDuration);
    return;
  }
  send("parloGenerateError", nullptr, 0);
  if (error) vlog.writef(0, "Code generation failed with error: %s", describe(*error).c_str());
}

// Connections by code

void SModuleParlo::query(svr::SConn& conn) {
  vlog.write(30, "Querying parlo");
  if (pendingQuery_) {
    vlog.write(30, "Already querying");
    conn.close(rfb::ServerInUse(loc::translate("smisc_queryconnect_already")));
    return;
  }
  pendingQuery_ = &conn;
  std::string texts[2];
  if (auto* cloud = dynamic_cast<hosted::HostedIo*>(conn.getIo())) {
    if (const hosted::PeerUser* user = cloud->peerUser()) {
      texts[0] = text(user->userName);
      texts[1] = text(user->email);
    }
  } else {
    // Only the cloud marks connections by code; another transport has no
    // cloud user to name, and the desktop user still decides.
    vlog.write(0, "Connection by code without a cloud transport");
  }
  send("parloQuery", texts, 2);
}

void SModuleParlo::forget(svr::SConn& conn) {
  if (pendingQuery_ != &conn) return;
  pendingQuery_ = nullptr;
  send("parloQueryCancel", nullptr, 0);
}

void SModuleParlo::queryResult(rdr::InStream& in) {
  const std::string permsText = in.readStdString8();
  const bool accepted = in.readU8() != 0;
  kxauth::Permissions granted;
  bool parsed = true;
  try {
    granted.parse(permsText.c_str());
  } catch (const plat::Exception& e) {
    vlog.writef(0, "Query returned bad permissions: %s", describe(e).c_str());
    parsed = false;
  }
  svr::SConn* conn = pendingQuery_;
  // Cleared first: a connection the answer closes calls forget.
  pendingQuery_ = nullptr;
  if (!conn) return;
  // An answer that does not say what the guest may do lets nothing in.
  if (accepted && parsed) {
    conn->queryConnectResult(granted, false);
  } else {
    conn->queryConnectResult(kxauth::Permissions(), false);
  }
}

void SModuleParlo::send(const char* name, const std::string* texts, size_t textCount,
                        const int64_t* value) {
  if (!ui_) return;
  try {
    rdr::OutStreamV4& out = ui_->writeMsg(name);
    for (size_t i = 0; i < textCount; i++) {
      const size_t n = utf8CutLength(texts[i], kMaxText);
      out.writeU8(uint8_t(n));
      out.writeBytes(texts[i].data(), int(n));
    }
    if (value) out.writeU64(uint64_t(*value));
    out.endMsg(true);
  } catch (const plat::Exception& e) {
    vlog.writef(30, "Cannot send %s: %s", name, e.str());
  }
}

}  // namespace hostedremoteaccess
