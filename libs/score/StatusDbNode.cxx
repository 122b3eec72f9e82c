#include "score/StatusDbNode.h"

#include <cstdarg>
#include <cstring>

#include "plat/DString.h"
#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "score/impl/utf8Cut.h"

namespace score {

namespace {

// Records come from another process: a deeper tree than the UI ever shows
// is refused before it can exhaust the stack.
constexpr int kMaxDepth = 64;

void writeCut8(rdr::OutStream& os, const char* text) {
  int len = impl::utf8CutLength(text, int(strlen(text)), StatusDbNode::kMaxName);
  os.writeU8(uint8_t(len));
  os.writeBytes(text, len);
}

void writeCut32(rdr::OutStream& os, const char* text) {
  int len = impl::utf8CutLength(text, int(strlen(text)), StatusDbNode::kMaxValue);
  os.writeU32(uint32_t(len));
  os.writeBytes(text, len);
}

void readNode(StatusDbNode& node, rdr::InStream& is, StatusDbOwner* owner, int depth) {
  if (depth > kMaxDepth) throw plat::Exception("Status node nesting too deep");
  node.owner = owner;
  node.name = is.readString8();
  node.order = is.readU32();
  unsigned entries = is.readU16();
  for (unsigned i = 0; i < entries; i++) {
    plat::String key = is.readString8();
    plat::String value = is.readString32(StatusDbNode::kMaxValue);
    // A repeated key keeps the later value.
    node.data[std::move(key)] = std::move(value);
  }
  unsigned children = is.readU16();
  for (unsigned i = 0; i < children; i++) {
    node.children.emplace_back();
    readNode(node.children.back(), is, owner, depth + 1);
  }
}

}  // namespace

StatusDbNode& StatusDbNode::child(const char* childName, uint32_t childOrder,
                                  StatusDbOwner* childOwner, bool replace) {
  if (!replace) {
    if (StatusDbNode* existing = findChild(childName)) return *existing;
  }
  return insertChild(StatusDbNode(childName, childOrder, childOwner ? childOwner : owner));
}

StatusDbNode& StatusDbNode::insertChild(StatusDbNode&& node) {
  for (auto it = children.begin(); it != children.end(); ++it) {
    if (strcmp(it->name.str(), node.name.str()) == 0) {
      children.erase(it);
      break;
    }
  }
  auto pos = children.begin();
  while (pos != children.end() && pos->order <= node.order)
    ++pos;
  return *children.insert(pos, std::move(node));
}

StatusDbNode* StatusDbNode::findChild(const char* childName) {
  for (StatusDbNode& c : children)
    if (strcmp(c.name.str(), childName) == 0) return &c;
  return nullptr;
}

void StatusDbNode::setText(const char* text) {
  setData("text", text);
}

void StatusDbNode::setTextf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  plat::DString text;
  text.appendVf(format, args);
  va_end(args);
  setText(text.str());
}

void StatusDbNode::setData(const char* key, const char* value) {
  data[plat::String(key)] = plat::String(value);
}

void StatusDbNode::write(rdr::OutStream& os) const {
  PLAT_ASSERT(data.size() < 65536);
  PLAT_ASSERT(children.size() < 65536);
  writeCut8(os, name.str());
  os.writeU32(order);
  os.writeU16(uint16_t(data.size()));
  for (const auto& [key, value] : data) {
    writeCut8(os, key.str());
    writeCut32(os, value.str());
  }
  os.writeU16(uint16_t(children.size()));
  for (const StatusDbNode& c : children)
    c.write(os);
}

void StatusDbNode::read(rdr::InStream& is, StatusDbOwner* readOwner) {
  readNode(*this, is, readOwner, 0);
}

}  // namespace score
