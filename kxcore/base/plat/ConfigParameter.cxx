#include "plat/ConfigParameter.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "plat/BinToHex.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Numbers.h"
#include "plat/Point.h"
#include "plat/TextHooks.h"
#include "plat/impl/ParamLogText.h"
#include "plat/utf8.h"

namespace plat {

namespace {

LogSrc gLog("ConfigParameter");

const char kS64Prefix[] = "int64:";
constexpr int kS64PrefixLen = 6;
constexpr int kS64Digits = 16;

bool sameValue(bool a, bool b) {
  return a == b;
}
bool sameValue(int a, int b) {
  return a == b;
}
bool sameValue(const String& a, const String& b) {
  if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
  return strcmp(a.get(), b.get()) == 0;
}
bool sameValue(const MBuf<unsigned char>& a, const MBuf<unsigned char>& b) {
  return a.length() == b.length() &&
         (a.length() == 0 || memcmp(a.data(), b.data(), a.length()) == 0);
}

// Copies a binary value into out: a fresh array of exactly the value's length
// when out's is too small or more than twice too large (and above 127 bytes),
// else out's own array, with the bytes beyond the value wiped when secure.
void copyBinary(MBuf<unsigned char>& out, const MBuf<unsigned char>& value) {
  const int len = value.length();
  if (out.length() < len || (out.length() > 127 && len < out.length() / 2)) {
    unsigned char* copy = nullptr;
    if (len > 0) {
      copy = new unsigned char[len];
      memcpy(copy, value.data(), len);
    }
    out.replaceBuf(len, copy);  // wipes the old array when out is secure
  } else {
    if (len > 0) memcpy(out.data(), value.data(), len);
    if (out.isSecure() && out.length() > len) secureZero(out.data() + len, out.length() - len);
    // Keeps the array but records the shorter length.
    unsigned char* kept = out.release();
    out.replaceBuf(len, kept);
  }
  out.setSecure(value.isSecure());
}

void storeValue(bool& slot, const bool& v) {
  slot = v;
}
void storeValue(int& slot, const int& v) {
  slot = v;
}
void storeValue(String& slot, const String& v) {
  slot = v;
}
void storeValue(MBuf<unsigned char>& slot, const MBuf<unsigned char>& v) {
  copyBinary(slot, v);
}

// A new owned copy of the texts of a null-terminated option list.
const char* const* copyOptions(const char* const* options) {
  int n = 0;
  while (options && options[n])
    n++;
  char** copy = new char*[n + 1];
  for (int i = 0; i < n; i++)
    copy[i] = strDup(options[i]);
  copy[n] = nullptr;
  return copy;
}

int countOptions(const char* const* options) {
  int n = 0;
  while (options && options[n])
    n++;
  return n;
}

bool isHex16(const char* p) {
  for (int i = 0; i < kS64Digits; i++) {
    if (hexDigitToInt(p[i]) < 0) return false;
  }
  return true;
}

}  // namespace

// ConfigParameter

ConfigParameter::ConfigParameter(const char* name, const char* desc, const char* locDesc,
                                 bool advanced, Configuration* config)
    : configuration_(config ? config : Configuration::global()),
      next_(nullptr),
      name_(name),
      description_(desc),
      locDesc_(locDesc),
      advanced_(advanced) {
  PLAT_ASSERT(desc || locDesc);
  next_ = configuration_->params_;
  configuration_->params_ = this;
}

ConfigParameter::~ConfigParameter() {
  if (ownsStrings_) {
    delete[] name_;
    delete[] description_;
    delete[] locDesc_;
  }
}

String ConfigParameter::optionName(int i) const {
  return String::adopt(strFormat("%d", i));
}

const char* ConfigParameter::getDescription() const {
  if (description_) return description_;
  return translateText(locDesc_, nullptr, 0, false);
}

bool ConfigParameter::isAdvanced() const {
  return advanced_ || dynamic_cast<const BinaryParameter*>(this) != nullptr;
}

void ConfigParameter::setFlags(const char* text) {
  if (!text) return;
  StrSet more = strToSet(text, ',');
  for (const String& f : more)
    flags_.insert(f);
}

bool ConfigParameter::hasFlag(const char* flag) const {
  return flags_.find(flag) != flags_.end();
}

void ConfigParameter::addCallback(ParameterChangedCallback* callback) {
  callbacks_.push_back(callback);
}

void ConfigParameter::removeCallback(ParameterChangedCallback* callback) {
  callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), callback), callbacks_.end());
}

void ConfigParameter::notifyCallbacks(int priority) {
  // A copy: a callback may add or remove callbacks while being told.
  std::vector<ParameterChangedCallback*> list = callbacks_;
  for (ParameterChangedCallback* cb : list)
    cb->parameterChanged(this, priority);
}

bool ConfigParameter::logChanges() const {
  return configuration_->logChanges;
}

void ConfigParameter::copyValuesFrom(const ConfigParameter& other) {
  if (&other == this) return;
  std::map<int, String> theirs = other.getValuesStr();
  std::map<int, String> mine = getValuesStr();
  for (const auto& entry : mine) {
    if (!theirs.count(entry.first)) unset(entry.first, true);
  }
  for (const auto& entry : theirs)
    setParam(entry.second.get(), entry.first);
}

bool ConfigParameter::unsetAll(bool notify) {
  if (getPriority() == 0) return false;
  std::map<int, String> mine = getValuesStr();
  for (const auto& entry : mine)
    unset(entry.first, false);
  if (notify) notifyCallbacks(0);
  return true;
}

void ConfigParameter::notifyIfDefault() {
  if (getPriority() == 0) notifyCallbacks(0);
}

String ConfigParameter::getDefaultValueStr() const {
  std::map<int, String> values = getValuesStr();
  auto i = values.find(0);
  PLAT_ASSERT(i != values.end());
  return i->second;
}

ConfigParameter::ConfigParameter(const ConfigParameter& source, Configuration* config)
    : configuration_(config),
      next_(nullptr),
      name_(source.ownsStrings_ ? strDup(source.name_) : source.name_),
      description_(source.ownsStrings_ ? strDup(source.description_) : source.description_),
      locDesc_(source.ownsStrings_ ? strDup(source.locDesc_) : source.locDesc_),
      advanced_(source.advanced_),
      ownsStrings_(source.ownsStrings_),
      flags_(source.flags_) {
  PLAT_ASSERT(config);
  next_ = configuration_->params_;
  configuration_->params_ = this;
}

// TypedParameter

template <typename T>
TypedParameter<T>::TypedParameter(const char* name, const char* description, const char* locDesc,
                                  bool advanced, Configuration* config, const T& defaultValue)
    : ConfigParameter(name, description, locDesc, advanced, config) {
  values_.emplace(0, defaultValue);
}

template <typename T>
TypedParameter<T>::~TypedParameter() = default;

template <typename T>
bool TypedParameter<T>::setTypedValue(const T& value, int priority) {
  if (priority > kPriorityPolicy - 1 && hasFlag("noPolicy")) return false;
  auto it = values_.find(priority);
  if (it != values_.end()) {
    if (sameValue(it->second, value)) return true;
    storeValue(it->second, value);
  } else {
    T slot{};
    storeValue(slot, value);
    values_.emplace(priority, std::move(slot));
  }
  if (logChanges()) {
    int level = priority <= 0 ? 110 : 100;
    if (gLog.admits(level)) {
      gLog.writef(level, "set %s(%s) to %s, priority %d", getName(), typeName(),
                  loggedValueAt(*this, priority).str(), priority);
    }
  }
  notifyCallbacks(priority);
  return true;
}

template <typename T>
void TypedParameter<T>::unset(int priority, bool notify) {
  if (priority == 0) return;
  auto it = values_.find(priority);
  if (it == values_.end()) return;
  values_.erase(it);  // an MBuf wipes itself when secure
  if (logChanges()) {
    int now = getPriority();
    gLog.debug("unset %s(%s) priority %d, now %s, priority %d", getName(), typeName(), priority,
               loggedValueAt(*this, now).str(), now);
  }
  if (notify) notifyCallbacks(priority);
}

template <typename T>
String TypedParameter<T>::getValueStrAt(int priority) const {
  auto it = values_.find(priority);
  if (it == values_.end()) return String();
  return valueText(it->second);
}

template <typename T>
std::map<int, String> TypedParameter<T>::getValuesStr() const {
  std::map<int, String> out;
  for (const auto& entry : values_)
    out.emplace(entry.first, valueText(entry.second));
  return out;
}

template class TypedParameter<bool>;
template class TypedParameter<int>;
template class TypedParameter<String>;
template class TypedParameter<MBuf<unsigned char> >;

// BoolParameter

BoolParameter::BoolParameter(const char* name, const char* description, bool defaultValue,
                             bool advanced, Configuration* config, const char* flags)
    : TypedParameter<bool>(name, description, nullptr, advanced, config, defaultValue) {
  setFlags(flags);
}

BoolParameter::BoolParameter(const char* name, LocKey key, bool defaultValue, bool advanced,
                             Configuration* config, const char* flags)
    : TypedParameter<bool>(name, nullptr, key.key, advanced, config, defaultValue) {
  setFlags(flags);
}

bool BoolParameter::setParam(const char* text, int priority) {
  static const char* const kTrue[] = {"1", "on", "true", "yes"};
  static const char* const kFalse[] = {"0", "off", "false", "no"};
  if (strIsEmpty(text)) return setTypedValue(true, priority);
  for (const char* word : kTrue) {
    if (strcasecmp(text, word) == 0) return setTypedValue(true, priority);
  }
  for (const char* word : kFalse) {
    if (strcasecmp(text, word) == 0) return setTypedValue(false, priority);
  }
  gLog.error("Bool parameter %s: invalid value '%s'", getName(), text);
  return false;
}

bool BoolParameter::setValue(int value, int priority) {
  return setTypedValue(value != 0, priority);
}

String BoolParameter::getValueStr() const {
  return valueText(getTypedValue());
}

String BoolParameter::valueText(const bool& value) const {
  return String(value ? "1" : "0");
}

ConfigParameter* BoolParameter::clone(Configuration* config) const {
  return new BoolParameter(*this, config);
}

// IntParameter

IntParameter::IntParameter(const char* name, const char* description, int defaultValue,
                           bool advanced, Configuration* config, int minValue, int maxValue,
                           const char* flags)
    : TypedParameter<int>(name, description, nullptr, advanced, config, defaultValue),
      min_(minValue),
      max_(maxValue) {
  setFlags(flags);
}

IntParameter::IntParameter(const char* name, LocKey key, int defaultValue, bool advanced,
                           Configuration* config, int minValue, int maxValue, const char* flags)
    : TypedParameter<int>(name, nullptr, key.key, advanced, config, defaultValue),
      min_(minValue),
      max_(maxValue) {
  setFlags(flags);
}

bool IntParameter::setParam(const char* text, int priority) {
  if (strIsEmpty(text)) return false;
  const char* cursor = text;
  int v;
  if (!parseInt(v, cursor, 0) || *cursor) return false;
  return setValue(v, priority);
}

bool IntParameter::setValue(int value, int priority) {
  if (value < min_ || value > max_) return false;
  return setTypedValue(value, priority);
}

String IntParameter::getValueStr() const {
  return valueText(getTypedValue());
}

String IntParameter::valueText(const int& value) const {
  return String::adopt(strFormat("%d", value));
}

ConfigParameter* IntParameter::clone(Configuration* config) const {
  return new IntParameter(*this, config);
}

// EnumParameter

namespace {

int enumIndex(const char* const* options, const char* name) {
  if (!name) return -1;
  for (int i = 0; options && options[i]; i++) {
    if (strcasecmp(options[i], name) == 0) return i;
  }
  return -1;
}

int enumDefault(const char* const* options, const char* name) {
  int i = enumIndex(options, name);
  return i < 0 ? 0 : i;
}

}  // namespace

EnumParameter::EnumParameter(const char* name, const char* description, const char* defaultName,
                             const char* const* options, bool advanced, Configuration* config,
                             const char* flags)
    : IntParameter(name, description, enumDefault(options, defaultName), advanced, config, 0,
                   countOptions(options) - 1, flags),
      options_(options) {}

EnumParameter::EnumParameter(const char* name, LocKey key, const char* defaultName,
                             const char* const* options, bool advanced, Configuration* config,
                             const char* flags)
    : IntParameter(name, key, enumDefault(options, defaultName), advanced, config, 0,
                   countOptions(options) - 1, flags),
      options_(options) {}

EnumParameter::EnumParameter(const EnumParameter& source, Configuration* config)
    : IntParameter(source, config),
      options_(source.ownsStrings() ? copyOptions(source.options_) : source.options_) {}

EnumParameter::~EnumParameter() {
  if (ownsStrings() && options_) {
    for (int i = 0; options_[i]; i++)
      delete[] options_[i];
    delete[] options_;
  }
}

bool EnumParameter::setParam(const char* text, int priority) {
  int i = enumIndex(options_, text);
  if (i < 0) return false;
  return setValue(i, priority);
}

String EnumParameter::getValueStr() const {
  return valueText(getTypedValue());
}

String EnumParameter::valueText(const int& value) const {
  if (value < 0 || value > max_) return String::adopt(strFormat("%d", value));
  return String(options_[value]);
}

String EnumParameter::optionName(int i) const {
  if (i < 0 || i > max_) return String();
  return String(options_[i]);
}

ConfigParameter* EnumParameter::clone(Configuration* config) const {
  return new EnumParameter(*this, config);
}

// StringParameter

StringParameter::StringParameter(const char* name, const char* description,
                                 const char* defaultValue, bool advanced, Configuration* config,
                                 const char* flags)
    : TypedParameter<String>(name, description, nullptr, advanced, config, String(defaultValue)) {
  PLAT_ASSERT_DETAIL(defaultValue, "Default value <null> for %s not allowed", name);
  setFlags(flags);
}

StringParameter::StringParameter(const char* name, LocKey key, const char* defaultValue,
                                 bool advanced, Configuration* config, const char* flags)
    : TypedParameter<String>(name, nullptr, key.key, advanced, config, String(defaultValue)) {
  PLAT_ASSERT_DETAIL(defaultValue, "Default value <null> for %s not allowed", name);
  setFlags(flags);
}

bool StringParameter::setParam(const char* text, int priority) {
  if (!text) return false;
  if (!isValidUtf8(text)) throw BadUtf8(kFmt, "Bad UTF-8 string for %s", getName());
  return setTypedValue(String(text), priority);
}

bool StringParameter::setValue(int, int) {
  return false;
}

ConfigParameter* StringParameter::clone(Configuration* config) const {
  return new StringParameter(*this, config);
}

template <typename T>
ConfigParameter* ParsableParameter<T>::clone(Configuration* config) const {
  return new ParsableParameter<T>(*this, config);
}

// S64Parameter

String S64Parameter::textOf(int64_t value) {
  char buf[kS64PrefixLen + kS64Digits + 1];
  memcpy(buf, kS64Prefix, kS64PrefixLen);
  uint64_t v = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; i++) {
    unsigned byte = (v >> (8 * (7 - i))) & 0xff;
    buf[kS64PrefixLen + 2 * i] = hexDigit(byte >> 4);
    buf[kS64PrefixLen + 2 * i + 1] = hexDigit(byte & 0xf);
  }
  buf[kS64PrefixLen + kS64Digits] = 0;
  return String(buf);
}

S64Parameter::S64Parameter(const char* name, const char* description, int64_t defaultValue,
                           bool advanced, Configuration* config, const char* flags)
    : TypedParameter<String>(name, description, nullptr, advanced, config, textOf(defaultValue)) {
  setFlags(flags);
}

S64Parameter::S64Parameter(const char* name, LocKey key, int64_t defaultValue, bool advanced,
                           Configuration* config, const char* flags)
    : TypedParameter<String>(name, nullptr, key.key, advanced, config, textOf(defaultValue)) {
  setFlags(flags);
}

bool S64Parameter::setParam(const char* text, int priority) {
  if (!text) return false;
  const int len = strLen(text);
  if (len == kS64PrefixLen + kS64Digits && strncmp(text, kS64Prefix, kS64PrefixLen) == 0) {
    if (!isHex16(text + kS64PrefixLen)) return false;
    return setTypedValue(String(text), priority);
  }
  if (len == kS64Digits && isHex16(text)) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
      v = (v << 8) | (hexDigitToInt(text[2 * i]) << 4 | hexDigitToInt(text[2 * i + 1]));
    return setTypedValue(textOf(static_cast<int64_t>(v)), priority);
  }
  return false;
}

bool S64Parameter::setValue(int, int) {
  return false;
}

bool S64Parameter::setValue64(int64_t value, int priority) {
  return setTypedValue(textOf(value), priority);
}

int64_t S64Parameter::getValue64() const {
  const char* text = getTypedValue().str();
  if (strLen(text) < kS64PrefixLen + kS64Digits) return 0;
  uint64_t v = 0;
  for (int i = 0; i < kS64Digits; i++) {
    int d = hexDigitToInt(text[kS64PrefixLen + i]);
    v = (v << 4) | static_cast<uint64_t>(d < 0 ? 0 : d);
  }
  return static_cast<int64_t>(v);
}

ConfigParameter* S64Parameter::clone(Configuration* config) const {
  return new S64Parameter(*this, config);
}

// BinaryParameter

BinaryParameter::BinaryParameter(const char* name, const char* description, int defaultLength,
                                 const void* defaultBytes, bool advanced, Configuration* config,
                                 const char* flags)
    : TypedParameter<MBuf<unsigned char> >(
          name, description, nullptr, advanced, config,
          MBuf<unsigned char>(static_cast<const unsigned char*>(defaultBytes), defaultLength)) {
  setFlags(flags);
}

BinaryParameter::BinaryParameter(const char* name, LocKey key, int defaultLength,
                                 const void* defaultBytes, bool advanced, Configuration* config,
                                 const char* flags)
    : TypedParameter<MBuf<unsigned char> >(
          name, nullptr, key.key, advanced, config,
          MBuf<unsigned char>(static_cast<const unsigned char*>(defaultBytes), defaultLength)) {
  setFlags(flags);
}

bool BinaryParameter::setParam(const char* text, int priority) {
  if (!text) return false;
  MBuf<unsigned char> bytes;
  if (!hexToBin(text, bytes)) return false;
  return setTypedValue(bytes, priority);
}

bool BinaryParameter::setValue(int, int) {
  return false;
}

bool BinaryParameter::setValue(int length, const void* bytes, int priority) {
  MBuf<unsigned char> copy(static_cast<const unsigned char*>(bytes), length);
  return setTypedValue(copy, priority);
}

String BinaryParameter::getValueStr() const {
  return valueText(getTypedValue());
}

String BinaryParameter::getValueStrAt(int priority) const {
  if (!hasValueAt(priority)) return String();
  return String("<binary>");
}

String BinaryParameter::valueText(const MBuf<unsigned char>& value) const {
  return String::adopt(binToHex(value.length(), value.data()));
}

void BinaryParameter::getValue(MBuf<unsigned char>& out) const {
  copyBinary(out, getTypedValue());
}

ConfigParameter* BinaryParameter::clone(Configuration* config) const {
  return new BinaryParameter(*this, config);
}

template class ParsableParameter<Point>;

String urlWithoutPassword(const char* text) {
  if (!text) return String();
  std::string s(text);
  size_t scheme = s.find("://");
  if (scheme == std::string::npos) return String(text);
  size_t start = scheme + 3;
  size_t end = s.find_first_of("/?#", start);
  if (end == std::string::npos) end = s.size();
  // The user information ends at the authority's last '@'.
  size_t at = s.rfind('@', end - 1);
  if (at == std::string::npos || at < start || end == start) return String(text);
  size_t colon = s.find(':', start);
  if (colon == std::string::npos || colon > at) return String(text);
  s.replace(colon + 1, at - colon - 1, "***");
  return String(s.c_str());
}

String loggedValueAt(const ConfigParameter& parameter, int priority) {
  String value = parameter.getValueStrAt(priority);
  if (!parameter.hasFlag(kHideUrlPasswordFlag)) return value;
  return urlWithoutPassword(value.get());
}

}  // namespace plat
