#include "smisc/SModuleClipboard.h"

#include <algorithm>

#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/ScopeExit.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "score/SModuleMgr.h"
#include "svr/SServerRfb.h"

namespace smisc {

namespace {

plat::LogSrc vlog("SModuleClipboard");

// The viewers' own limit on clipboard text applies to the UI program's
// text as well.
int maxCutText() {
  auto* p =
      dynamic_cast<plat::IntParameter*>(plat::Configuration::global()->findParam("MaxCutText"));
  return p ? p->getValue() : 262144;
}

}  // namespace

// The reader of "serverCutText"

CutTextReader::Result CutTextReader::read(rdr::InStream& in, int maxLength) {
  if (!busy_) {
    const uint32_t length = in.readU32();
    if (length & 0x80000000u) throw plat::ProtocolError("serverCutText too long");
    // The length is committed; the text is collected across calls.
    in.setCheckpoint();
    busy_ = true;
    length_ = length;
    got_ = 0;
    dropping_ = maxLength < 0 || length > uint32_t(maxLength);
    text_.clear();
  }
  while (got_ < length_) {
    if (in.nUnread() == 0 && !in.check(false, 1)) return kIncomplete;
    const int n = int(std::min<uint32_t>(uint32_t(in.nUnread()), length_ - got_));
    const char* p = in.advance(n);
    if (!dropping_) text_.append(p, size_t(n));
    got_ += uint32_t(n);
    in.setCheckpoint();
  }
  busy_ = false;
  return dropping_ ? kDropped : kComplete;
}

void CutTextReader::reset() {
  std::string().swap(text_);
  busy_ = false;
  dropping_ = false;
  length_ = got_ = 0;
}

// Clipboard

SModuleClipboard::SModuleClipboard(score::SModuleMgr* core) : score::SModule(core) {
  core->getUiIpc()->addReader("serverCutText", this);
  if (svr::SServerRfb* server = core->getServer()) server->registerInputFilter(this, true);
}

SModuleClipboard::~SModuleClipboard() {
  if (svr::SServerRfb* server = getCore()->getServer()) server->registerInputFilter(this, false);
  reader_.reset();
  getCore()->getUiIpc()->removeReader(this);
}

void SModuleClipboard::clientCutText(uint32_t length, const char* text) {
  vlog.writef(100, "Got client cut text length %u", unsigned(length));
  rdr::OutStreamV4& out = getCore()->getUiIpc()->writeMsg("clientCutText");
  out.writeU32(length);
  out.writeBytes(text, int(length));
  out.endMsg(true);
  // A shared desktop's clipboard belongs to its capture agent, further
  // down the chain: the text goes there too.
  if (getCore()->getAgentChannel()) rfb::InputFilter::clientCutText(length, text);
}

void SModuleClipboard::updateStatus(score::SModuleMgr* core) {
  const bool on = svr::SServerRfb::acceptCutTextParam().getValue() ||
                  svr::SServerRfb::sendCutTextParam().getValue();
  rdr::OutStreamV4& out = core->getUiIpc()->writeMsg("enableClipboard");
  out.writeU8(on ? 1 : 0);
  out.endMsg(true);
}

void SModuleClipboard::uiConnected(bool) {
  reader_.reset();
}

void SModuleClipboard::attached(io::MsgIpc*) {
  reader_.reset();
}

bool SModuleClipboard::processMsg(const char*, rdr::InStream& in, io::MsgIpc*) {
  const CutTextReader::Result r = reader_.read(in, maxCutText());
  if (r == CutTextReader::kIncomplete) return false;
  if (r == CutTextReader::kDropped) {
    vlog.writef(30, "Dropped server cut text above MaxCutText");
    reader_.reset();
    return true;
  }
  // The next message starts afresh whether or not this one was delivered.
  plat::ScopeExit restart([this] { reader_.reset(); });
  const std::string& text = reader_.text();
  vlog.writef(100, "sending server cut length %d", int(text.size()));
  if (svr::SServerRfb* server = getCore()->getServer())
    server->serverCutText(uint32_t(text.size()), text.c_str());
  return true;
}

// Bell

SModuleBell::SModuleBell(score::SModuleMgr* core) : score::SModule(core) {
  core->getUiIpc()->addReader("bell", this);
}

SModuleBell::~SModuleBell() {
  getCore()->getUiIpc()->removeReader(this);
}

bool SModuleBell::processMsg(const char*, rdr::InStream&, io::MsgIpc*) {
  if (svr::SServerRfb* server = getCore()->getServer()) server->bell();
  return true;
}

// Features

score::SModule* SFeatureClipboard::createModule(score::SModuleMgr* core) {
  return new SModuleClipboard(core);
}

score::SModule* SFeatureBell::createModule(score::SModuleMgr* core) {
  return new SModuleBell(core);
}

}  // namespace smisc
