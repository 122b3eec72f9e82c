#pragma once

#include <cstdint>
#include <list>

#include "plat/StrMap.h"
#include "plat/String.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace score {

class StatusDb;

// Held by a module for each status tree it writes.
struct StatusDbOwner {
  StatusDb* database = nullptr;  // not owned
  // Changes made for an owner that does not notify do not commit.
  bool notify = true;
};

// One named node of a status tree: an order among its siblings, the owner
// that made it and a map of texts ("text" is the display text).
class StatusDbNode {
 public:
  // Record limits: longer names and values are cut (on a character
  // boundary) when written; a longer value read is refused.
  static constexpr int kMaxName = 255;
  static constexpr int kMaxValue = 10000;

  StatusDbNode() = default;
  StatusDbNode(const char* name, uint32_t order, StatusDbOwner* owner)
      : name(name), order(order), owner(owner) {}

  // Unless replace, the existing child of that name; otherwise (or when
  // there is none) a new empty child with the owner, or this node's own
  // owner when none is given.
  StatusDbNode& child(const char* name, uint32_t order, StatusDbOwner* owner, bool replace);
  // Replaces a child of the same name, then places the node before the
  // first child of greater order.
  StatusDbNode& insertChild(StatusDbNode&& node);
  StatusDbNode* findChild(const char* name);

  void setText(const char* text);
  void setTextf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void setData(const char* key, const char* value);

  // The node record of this node and its subtree.
  void write(rdr::OutStream& os) const;
  // Parses a record into this empty node; every node read gets owner.
  void read(rdr::InStream& is, StatusDbOwner* owner);

  plat::String name;
  uint32_t order = 0;
  StatusDbOwner* owner = nullptr;  // not owned
  plat::StrMap data;
  std::list<StatusDbNode> children;  // ascending order
};

}  // namespace score
