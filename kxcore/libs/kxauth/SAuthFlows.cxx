#include "kxauth/SAuthFlows.h"
#include "kxauth/impl/readInto.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "plat/Exception.h"
#include "plat/textUtils.h"
#include "plat/utf8.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace kxauth {

namespace {

constexpr size_t kMaxCount = 65535;
constexpr int kMaxText = 255;

}  // namespace

bool FlowStep::textEquals(const char* other) const {
  if (text.isNull() || !other) return text.isNull() && !other;
  return strcmp(text.get(), other) == 0;
}

bool SAuthFlows::containsMethod(uint32_t method) const {
  for (const Flow& f : *this)
    for (const FlowStep& s : f)
      if (s.method == method) return true;
  return false;
}

bool SAuthFlows::containsText(const char* text) const {
  for (const Flow& f : *this)
    for (const FlowStep& s : f)
      if (s.textEquals(text)) return true;
  return false;
}

std::vector<plat::String> SAuthFlows::firstTexts(int64_t method) const {
  std::vector<plat::String> texts;
  for (const Flow& f : *this)
    if (!f.empty() && (method == -1 || int64_t(f.front().method) == method))
      texts.push_back(f.front().text);
  return texts;
}

std::vector<plat::String> SAuthFlows::textSet() const {
  std::vector<plat::String> texts;
  for (const Flow& f : *this)
    for (const FlowStep& s : f)
      texts.push_back(s.text);
  std::sort(texts.begin(), texts.end(), [](const plat::String& a, const plat::String& b) {
    return plat::compareStrings(a.get(), b.get()) < 0;
  });
  texts.erase(std::unique(texts.begin(), texts.end(),
                          [](const plat::String& a, const plat::String& b) {
                            return a.isNull() == b.isNull() &&
                                   plat::compareStrings(a.get(), b.get()) == 0;
                          }),
              texts.end());
  return texts;
}

void SAuthFlows::removeFlowsWith(const std::vector<uint32_t>& methods) {
  std::erase_if(*this, [&methods](const Flow& f) {
    return std::any_of(f.begin(), f.end(), [&methods](const FlowStep& s) {
      return std::find(methods.begin(), methods.end(), s.method) != methods.end();
    });
  });
}

const Flow& SAuthFlows::advance(uint32_t method, const char* text) {
  std::erase_if(*this, [method, text](const Flow& f) {
    return f.empty() || f.front().method != method || !f.front().textEquals(text);
  });
  for (Flow& f : *this)
    f.erase(f.begin());
  PLAT_ASSERT_RAISE(!empty());
  return front();
}

void SAuthFlows::write(rdr::OutStream& os) const {
  if (size() > kMaxCount)
    throw plat::Exception(plat::kFmt, "Too many authentication flows (%zu)", size());
  for (const Flow& f : *this)
    if (f.size() > kMaxCount)
      throw plat::Exception(plat::kFmt, "Too many steps in an authentication flow (%zu)", f.size());
  os.writeU16(uint16_t(size()));
  for (const Flow& f : *this) {
    os.writeU16(uint16_t(f.size()));
    for (const FlowStep& s : f) {
      os.writeU16(uint16_t(s.method));
      const int len = std::min(s.text.length(), kMaxText);
      os.writeU8(uint8_t(len));
      os.writeBytes(s.text.str(), len);
    }
  }
}

void SAuthFlows::read(rdr::InStream& is) {
  SAuthFlows flows;
  const int count = is.readU16();
  for (int i = 0; i < count; i++) {
    Flow f;
    const int steps = is.readU16();
    for (int j = 0; j < steps; j++) {
      FlowStep s;
      s.method = is.readU16();
      const int len = is.readU8();
      std::string raw(size_t(len), '\0');
      readInto(is, raw.data(), len);
      s.text = plat::String::adopt(plat::utf8Repair(raw.data(), raw.data() + len));
      f.push_back(std::move(s));
    }
    flows.push_back(std::move(f));
  }
  *this = std::move(flows);
}

}  // namespace kxauth
