/*
 * Answers the dumpXML, setXML and saveSetting requests that the channel hands to processMsg by
 * name; a request that succeeds gets a reply named after it with "Resp" added. Of the three,
 * setXML alone can stop halfway: it returns false when the input runs out and goes on from xml_
 * and xmlLen_ at the next call. Saving goes through the shared ConfigStore, and a setXML document
 * is also merged into the global configuration.
 */
#include "score/ConfigHelper.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "io/Io.h"
#include "kxutil/ConfigStore.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/svc/XmlConfig.h"
#include "plat/utf8.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "score/impl/utf8Cut.h"

namespace score {

namespace {

plat::LogSrc vlog("ConfigHelper");

// Above every preference and the policy layer, below nothing a user sets.
constexpr int kLocalePriority = 31;

void requireUtf8(const plat::String& text, const char* what) {
  if (!plat::isValidUtf8(text.str())) throw plat::BadUtf8(plat::kFmt, "Invalid UTF-8 in %s", what);
}

// Looked up at each use, so a request that needs the store while none is installed raises instead
// of following a null pointer.
kxutil::ConfigStore& configStore() {
  if (!kxutil::ConfigStore::instance) throw plat::Exception("No configuration store");
  return *kxutil::ConfigStore::instance;
}

// Sets the global Locale for the scope and puts back what was at its
// priority before.
class LocaleOverride {
 public:
  explicit LocaleOverride(const char* locale)
      : param_(plat::Configuration::global()->findParam("Locale")) {
    if (!param_) return;
    // Whether a value existed is kept apart from the value itself, because the destructor must
    // either put the old one back or remove the entry.
    hadValue_ = param_->hasValueAt(kLocalePriority);
    if (hadValue_) old_ = param_->getValueStrAt(kLocalePriority);
    param_->setParam(locale, kLocalePriority);
  }
  ~LocaleOverride() {
    if (!param_) return;
    if (hadValue_)
      param_->setParam(old_.str(), kLocalePriority);
    else
      param_->unset(kLocalePriority, true);
  }
  LocaleOverride(const LocaleOverride&) = delete;
  LocaleOverride& operator=(const LocaleOverride&) = delete;

 private:
  // Null when the global configuration has no Locale parameter; constructor and destructor then do
  // nothing.
  plat::ConfigParameter* param_;
  bool hadValue_ = false;
  plat::String old_;
};

}  // namespace

// storeServer_ takes the address of channel_, so channel_ must stay declared first: it is then
// built before storeServer_ and destroyed after it.
ConfigHelper::ConfigHelper(io::Io* io, os::PersistentStore* store)
    : channel_(this, "ConfigHelper"), storeServer_(&channel_, store) {
  setIpc(&channel_);
  channel_.addReader("dumpXML", this);
  channel_.addReader("setXML", this);
  channel_.addReader("saveSetting", this);
  // Comes last, so that the three readers are in place before the channel has a connection to read
  // from.
  channel_.ioAccept(io::IoPtr(io));
}

ConfigHelper::~ConfigHelper() {
  channel_.removeReader(this);
  setIpc(nullptr);
}

void ConfigHelper::error(io::MsgIpc*, const plat::Exception& e) {
  vlog.error("%s", e.message());
}

bool ConfigHelper::processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) {
  if (strcmp(name, "dumpXML") == 0) {
    dumpXml(in);
  } else if (strcmp(name, "setXML") == 0) {
    return setXml(in);
  } else if (strcmp(name, "saveSetting") == 0) {
    saveSetting(in);
  } else {
    throw plat::Exception(plat::kFmt, "Bad message '%s'", name);
  }
  return true;
}

void ConfigHelper::dumpXml(rdr::InStream& in) {
  plat::String language = in.readString8();
  requireUtf8(language, "the language code");
  plat::String xml;
  {
    plat::Configuration copy(*plat::Configuration::global());
    // Lasts for this block only: Locale is put back before the reply is built, and also when write
    // throws.
    LocaleOverride locale(language.str());
    xml = plat::XmlConfig::write(copy, true, false, nullptr);
  }
  rdr::OutStreamV4& os = channel_.writeMsg("dumpXMLResp");
  os.writeString32(xml.str());
  os.endMsg(true);
}

bool ConfigHelper::readXml(rdr::InStream& in) {
  // A negative length means no document is in progress. When a call resumes one, the length has
  // already been consumed and must not be read again.
  if (xmlLen_ < 0) {
    uint32_t len = in.readU32();
    // Checked before the reserve, so an oversized length costs no memory; exactly kMaxXml is still
    // accepted.
    if (len > kMaxXml) throw rdr::StringTooLongException();
    xmlLen_ = len;
    xml_.clear();
    xml_.reserve(len);
    in.setCheckpoint();
  }
  // A document spans many frames: take it in pieces, moving the checkpoint
  // past each, instead of holding it all for a rewind.
  while (xml_.size() < size_t(xmlLen_)) {
    try {
      in.check(true, 1);
    } catch (rdr::BlockException&) {
      return false;
    }
    // Takes no more than the document still lacks, so bytes behind it stay in the stream. With a
    // length of 100, 60 bytes held and 70 unread, n is 40.
    size_t n = std::min(size_t(in.nUnread()), size_t(xmlLen_) - xml_.size());
    xml_.append(in.getPtr(), n);
    in.skip(int(n));
    in.setCheckpoint();
  }
  return true;
}

bool ConfigHelper::setXml(rdr::InStream& in) {
  std::string text;
  try {
    if (!readXml(in)) return false;
  } catch (...) {
    // Back to the state between documents, or the next setXML would take its own length field for
    // document text.
    xmlLen_ = -1;
    xml_.clear();
    throw;
  }
  // The members are reset before the checks below can throw, so a refused document leaves nothing
  // behind for the next one.
  text.swap(xml_);
  xmlLen_ = -1;
  if (!plat::isValidUtf8(text.data(), text.data() + text.size()))
    throw plat::BadUtf8("Invalid UTF-8 in the parameter document");
  // Parsed into a separate configuration first: a document that fails to parse raises before
  // anything is saved or merged.
  plat::Configuration temp("config");
  plat::XmlConfig::read(temp, text.c_str(), nullptr);
  // Every parameter reaches the file, also those this program does not
  // know; the running configuration takes only those it has.
  kxutil::ConfigStore& store = configStore();
  for (plat::Configuration::ParamIter it(&temp, true); it; it.next())
    store.saveParameter(*it.param());
  // Reached only when every save has returned without raising.
  plat::Configuration::global()->merge(temp, false, true);
  channel_.writeMsg("setXMLResp").endMsg(true);
  return true;
}

void ConfigHelper::saveSetting(rdr::InStream& in) {
  plat::String name = in.readString8();
  requireUtf8(name, "the parameter name");
  plat::ConfigParameter* param = plat::Configuration::global()->findParam(name.str(), true);
  if (param) configStore().saveParameter(*param);
  rdr::OutStreamV4& os = channel_.writeMsg("saveSettingResp");
  // Success stays an empty reply; a name nothing has is said so.
  if (!param) {
    std::string reason = std::string("Unknown parameter ") + name.str();
    // The length is sent as a single byte, so the reason is cut to at most 255 bytes.
    int len = impl::utf8CutLength(reason.data(), int(reason.size()), 255);
    os.writeU8(uint8_t(len));
    os.writeBytes(reason.data(), len);
  }
  os.endMsg(true);
}

}  // namespace score
