/*
 * Keeps an element's children, texts, clear items and attributes in separate arrays, plus an order
 * array recording how the first three interleave in the document. The record's methods change
 * these arrays, and the handles hold one reference each and look things up in them. A parent owns
 * one reference to each child, while the child's parent pointer is a plain back link that has to
 * be cleared when the two separate. The length of the order array is not stored but follows from
 * the kind counts, so an order entry is written before its count is raised.
 */
#include "xml/XmlNode.h"

#include <strings.h>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "impl/XmlNodeData.h"

namespace {

// Order entries keep the index above two kind bits in 32 bits.
constexpr int32_t kMaxItems = (1 << 29) - 1;

// Full arrays grow by growth entries, or by half their size when that is more, so that an
// element with very many items is built in linear time.
template <typename T>
void growFor(T*& items, int32_t count, int32_t& capacity, int32_t growth) {
  // With growth 50, a full capacity of 60 becomes 110 and one of 200 becomes 300. A growth of 1
  // adds exactly one entry each time.
  if (count < capacity) return;
  int32_t step = growth > 1 && capacity / 2 > growth ? capacity / 2 : (growth > 0 ? growth : 1);
  int64_t wanted = int64_t{capacity} + step;
  // More items than the order entries can index is treated like exhausted memory.
  size_t bytes = wanted > kMaxItems ? SIZE_MAX : sizeof(T) * static_cast<size_t>(wanted);
  items = static_cast<T*>(xmlRealloc(items, bytes));
  capacity = static_cast<int32_t>(wanted);
}

// Gives back the spare capacity. An empty array is freed outright, because reallocating to zero
// bytes has no portable result.
template <typename T>
void shrinkArray(T*& items, int32_t count, int32_t& capacity) {
  if (count == capacity) return;
  if (count == 0) {
    free(items);
    items = nullptr;
  } else {
    items = static_cast<T*>(xmlRealloc(items, sizeof(T) * static_cast<size_t>(count)));
  }
  capacity = count;
}

// Null counts as the empty text, so a null search name matches elements whose name is null or
// empty.
bool sameName(const char* a, const char* b) {
  return strcasecmp(a ? a : "", b ? b : "") == 0;
}

}  // namespace

// --- XmlNodeData ---

XmlNodeData* XmlNodeData::create(const char* name, bool isDeclaration) {
  // The record is raw memory from the realloc family, so it must be given its initial values
  // before use and later go back through free, not delete. It takes over name, which has to come
  // from new[].
  auto* d = static_cast<XmlNodeData*>(xmlRealloc(nullptr, sizeof(XmlNodeData)));
  *d = XmlNodeData{};
  d->name = name;
  d->isDeclaration = isDeclaration;
  d->refCount = 1;
  return d;
}

// An attached record is not destroyed here even at zero; whoever detaches it clears parent first
// and then releases.
void XmlNodeData::release() {
  if (--refCount == 0 && !parent) destroy();
}

void XmlNodeData::destroy() {
  clearItems();
  delete[] name;
  free(this);
}

void XmlNodeData::clearItems() {
  for (int32_t i = 0; i < childCount; ++i) {
    // The back link goes first: release destroys only a record without a parent, and a child that
    // still has a handle must not point at freed memory.
    children[i]->parent = nullptr;
    children[i]->release();
  }
  for (int32_t i = 0; i < textCount; ++i)
    delete[] texts[i];
  for (int32_t i = 0; i < clearCount; ++i)
    delete[] clears[i].content;
  for (int32_t i = 0; i < attributeCount; ++i) {
    delete[] attributes[i].name;
    delete[] attributes[i].value;
  }
  free(children);
  free(texts);
  free(clears);
  free(attributes);
  free(order);
  // Pointers, counts and capacities are all reset, because clearContent uses this on a record that
  // lives on and may be filled again.
  children = nullptr;
  texts = nullptr;
  clears = nullptr;
  attributes = nullptr;
  order = nullptr;
  childCount = textCount = clearCount = attributeCount = 0;
  childCapacity = textCapacity = clearCapacity = attributeCapacity = orderCapacity = 0;
}

// Must run before the caller raises its kind count, since the new entry goes to the position
// orderCount() gives at that moment.
void XmlNodeData::appendOrder(int32_t entry, int32_t growth) {
  growFor(order, orderCount(), orderCapacity, growth);
  order[orderCount()] = entry;
}

// Returns a borrowed pointer: the single reference belongs to this parent, so a caller that wants
// a handle adds its own.
XmlNodeData* XmlNodeData::appendChild(const char* childName, bool declaration, int32_t growth) {
  XmlNodeData* child = create(childName, declaration);  // its reference is ours
  child->parent = this;
  growFor(children, childCount, childCapacity, growth);
  appendOrder((childCount << 2) | kXmlOrderElement, growth);
  children[childCount++] = child;
  return child;
}

// Takes over text, which clearItems later frees with delete[].
void XmlNodeData::appendText(const char* text, int32_t growth) {
  growFor(texts, textCount, textCapacity, growth);
  appendOrder((textCount << 2) | kXmlOrderText, growth);
  texts[textCount++] = text;
}

// Only the content is taken over; the opening and closing strings are never freed.
void XmlNodeData::appendClear(const XmlClear& clear, int32_t growth) {
  growFor(clears, clearCount, clearCapacity, growth);
  appendOrder((clearCount << 2) | kXmlOrderClear, growth);
  clears[clearCount++] = clear;
}

void XmlNodeData::appendAttribute(const XmlAttribute& attribute, int32_t growth) {
  growFor(attributes, attributeCount, attributeCapacity, growth);
  attributes[attributeCount++] = attribute;
}

void XmlNodeData::removeClear(int32_t index) {
  delete[] clears[index].content;
  memmove(clears + index, clears + index + 1, sizeof(XmlClear) * (clearCount - index - 1));
  int32_t n = orderCount();
  int32_t removed = (index << 2) | kXmlOrderClear;
  // Lowering the count is enough here, as it also drops the final order entry.
  if (index == clearCount - 1 && order[n - 1] == removed) {
    --clearCount;  // the last item: nothing to renumber
    return;
  }
  int32_t out = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t e = order[i];
    if (e == removed) continue;
    // Taking 4 from an entry lowers its index by one and leaves the two kind bits alone.
    if ((e & 3) == kXmlOrderClear && (e >> 2) > index) e -= 4;
    order[out++] = e;
  }
  --clearCount;
}

// After trimming, count equals capacity, so the next append simply grows the array again.
void XmlNodeData::shrinkToFit() {
  shrinkArray(children, childCount, childCapacity);
  shrinkArray(texts, textCount, textCapacity);
  shrinkArray(clears, clearCount, clearCapacity);
  shrinkArray(attributes, attributeCount, attributeCapacity);
  shrinkArray(order, orderCount(), orderCapacity);
}

namespace {

// Opens a gap of one entry at index in an array of count items (capacity already checked).
template <typename T>
void openGap(T* items, int32_t count, int32_t index) {
  memmove(items + index + 1, items + index, sizeof(T) * static_cast<size_t>(count - index));
}

template <typename T>
void closeGap(T* items, int32_t count, int32_t index) {
  memmove(items + index, items + index + 1, sizeof(T) * static_cast<size_t>(count - index - 1));
}

}  // namespace

// Makes room for one item at a document position and returns its index within its kind; the caller
// must fill that slot at once. For example, with element 0, text 0, element 1 and a new element at
// position 2, one element precedes the place, so the new one gets index 1 and the old element 1
// becomes 2.
int32_t XmlNodeData::insertSlot(int32_t kind, int32_t position) {
  const int32_t n = orderCount();
  if (position < 0 || position > n) position = n;
  int32_t index = 0;  // items of this kind before the place
  for (int32_t i = 0; i < position; ++i)
    if ((order[i] & 3) == kind) ++index;

  switch (kind) {
    case kXmlOrderElement:
      growFor(children, childCount, childCapacity, kXmlParseGrowth);
      openGap(children, childCount, index);
      break;
    case kXmlOrderText:
      growFor(texts, textCount, textCapacity, kXmlParseGrowth);
      openGap(texts, textCount, index);
      break;
    default:
      growFor(clears, clearCount, clearCapacity, kXmlParseGrowth);
      openGap(clears, clearCount, index);
      break;
  }
  growFor(order, n, orderCapacity, kXmlParseGrowth);
  // Later items of the same kind moved up one place in their array, so their entries must follow.
  // This has to happen before the gap opens, while the positions are still the old ones.
  for (int32_t i = position; i < n; ++i)
    if ((order[i] & 3) == kind) order[i] += 4;
  openGap(order, n, position);
  order[position] = (index << 2) | kind;
  // The counts rise last, because the gaps above are opened with the old number of items.
  switch (kind) {
    case kXmlOrderElement:
      ++childCount;
      break;
    case kXmlOrderText:
      ++textCount;
      break;
    default:
      ++clearCount;
      break;
  }
  return index;
}

// Takes an item out of its array and the order array without freeing it or dropping a reference.
// The caller deals with ownership: texts are freed beforehand, and a moved child keeps its
// reference for the new parent.
void XmlNodeData::removeSlot(int32_t kind, int32_t index) {
  const int32_t n = orderCount();
  const int32_t removed = (index << 2) | kind;
  int32_t out = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t e = order[i];
    if (e == removed) continue;
    if ((e & 3) == kind && (e >> 2) > index) e -= 4;
    order[out++] = e;
  }
  switch (kind) {
    case kXmlOrderElement:
      // closeGap receives the count from before the decrement, which it needs to work out how many
      // items to move.
      closeGap(children, childCount--, index);
      break;
    case kXmlOrderText:
      closeGap(texts, textCount--, index);
      break;
    default:
      closeGap(clears, clearCount--, index);
      break;
  }
}

int32_t XmlNodeData::orderPosition(int32_t kind, int32_t index) const {
  const int32_t wanted = (index << 2) | kind;
  for (int32_t i = 0; i < orderCount(); ++i)
    if (order[i] == wanted) return i;
  return -1;
}

// The slot is already counted but not yet filled, so the caller must set both texts straight away.
// The pointer holds only until the array next grows. Attributes have no entry in the order array.
XmlAttribute* XmlNodeData::insertAttributeSlot() {
  growFor(attributes, attributeCount, attributeCapacity, kXmlParseGrowth);
  return &attributes[attributeCount++];
}

void XmlNodeData::removeAttributeSlot(int32_t index) {
  closeGap(attributes, attributeCount--, index);
}

// --- XmlNode ---

XmlNode XmlNode::adopt(XmlNodeData* d) {
  // Adds no reference, so a caller starting from a borrowed pointer must call addRef first.
  XmlNode n;
  n.d_ = d;
  return n;
}

XmlNode::XmlNode(const XmlNode& other) : d_(other.d_) {
  if (d_) d_->addRef();
}

XmlNode::XmlNode(XmlNode&& other) noexcept : d_(other.d_) {
  other.d_ = nullptr;
}

XmlNode& XmlNode::operator=(const XmlNode& other) {
  // The new reference is taken before the old one is dropped. In the other order, assigning a sole
  // handle to itself would destroy the element before it was shared again.
  if (other.d_) other.d_->addRef();
  if (d_) d_->release();
  d_ = other.d_;
  return *this;
}

XmlNode& XmlNode::operator=(XmlNode&& other) noexcept {
  if (this != &other) {
    if (d_) d_->release();
    d_ = other.d_;
    other.d_ = nullptr;
  }
  return *this;
}

XmlNode::~XmlNode() {
  if (d_) d_->release();
}

const char* XmlNode::name() const {
  return d_ ? d_->name : nullptr;
}

bool XmlNode::isDeclaration() const {
  return d_ && d_->isDeclaration;
}

XmlNode XmlNode::parent() const {
  if (!d_ || !d_->parent) return {};
  // A child holds no reference to its parent, so the handle needs one of its own.
  d_->parent->addRef();
  return adopt(d_->parent);
}

int XmlNode::childCount() const {
  return d_ ? d_->childCount : 0;
}

int XmlNode::childCount(const char* childName) const {
  int n = 0;
  for (int i = 0; i < childCount(); ++i)
    if (sameName(d_->children[i]->name, childName)) ++n;
  return n;
}

XmlNode XmlNode::childAt(int index) const {
  if (!d_ || index < 0 || index >= d_->childCount) return {};
  d_->children[index]->addRef();
  return adopt(d_->children[index]);
}

// With children a, b, a and a cursor of 0, successive searches for "a" give child 0 (cursor 1),
// child 2 (cursor 3) and then the empty node with the cursor still 3.
XmlNode XmlNode::childNamed(const char* childName, int* cursor) const {
  int i = cursor && *cursor > 0 ? *cursor : 0;
  for (; i < childCount(); ++i) {
    if (sameName(d_->children[i]->name, childName)) {
      if (cursor) *cursor = i + 1;
      return childAt(i);
    }
  }
  return {};
}

XmlNode XmlNode::childOccurrence(const char* childName, int n) const {
  if (n < 0) {
    for (int i = childCount() - 1; i >= 0; --i)
      if (sameName(d_->children[i]->name, childName)) return childAt(i);
    return {};
  }
  // n is lowered only on a name match: for children a, b, a and n = 1, the first a takes it to 0
  // and the second is returned.
  for (int i = 0; i < childCount(); ++i)
    if (sameName(d_->children[i]->name, childName) && n-- == 0) return childAt(i);
  return {};
}

// Each part must match a direct child of the element found before it. Empty parts are not skipped:
// "a//b" and "a/" look for, or with create add, a child with an empty name.
XmlNode XmlNode::childByPath(const char* path, bool create, char separator) const {
  if (!path || !*path) return *this;
  XmlNode node = *this;
  for (const char* part = path;;) {
    const char* end = strchr(part, separator);
    size_t length = end ? static_cast<size_t>(end - part) : strlen(part);
    char* partName = xmlDupText(part, length);
    XmlNode next = node.childNamed(partName);
    if (next.isEmpty() && create && !node.isEmpty()) {
      XmlNodeData* child = node.d_->appendChild(partName, false, 1);
      partName = nullptr;  // the new element owns it
      // The first reference is the parent's, so the handle gets a second.
      child->addRef();
      next = adopt(child);
    }
    delete[] partName;
    if (next.isEmpty() || !end) return next;
    node = std::move(next);
    part = end + 1;
  }
}

XmlNode XmlNode::childWithAttribute(const char* childName, const char* attributeName,
                                    const char* value, int* cursor) const {
  int i = cursor && *cursor > 0 ? *cursor : 0;
  // Searches with a local cursor, so the caller's is written only when a child qualifies.
  for (XmlNode child; !(child = childNamed(childName, &i)).isEmpty();) {
    const XmlNodeData* c = child.d_;
    for (int32_t a = 0; a < c->attributeCount; ++a) {
      const XmlAttribute& attr = c->attributes[a];
      if (!sameName(attr.name, attributeName)) continue;
      // When a value is asked for, an attribute without one never matches, not even against the
      // empty text.
      if (value && !(attr.value && strcasecmp(attr.value, value) == 0)) continue;
      if (cursor) *cursor = i;
      return child;
    }
  }
  return {};
}

int XmlNode::attributeCount() const {
  return d_ ? d_->attributeCount : 0;
}

// Null has two meanings here: if the cursor moved, the attribute exists but has no value; if it
// did not, there is none.
const char* XmlNode::attributeValue(const char* attributeName, int* cursor) const {
  int i = cursor && *cursor > 0 ? *cursor : 0;
  for (; i < attributeCount(); ++i) {
    if (sameName(d_->attributes[i].name, attributeName)) {
      if (cursor) *cursor = i + 1;
      return d_->attributes[i].value;
    }
  }
  return nullptr;
}

const char* XmlNode::attributeOccurrence(const char* attributeName, int n) const {
  // Unlike childOccurrence, a negative n does not select the last match.
  if (n < 0) return nullptr;
  for (int i = 0; i < attributeCount(); ++i)
    if (sameName(d_->attributes[i].name, attributeName) && n-- == 0) return d_->attributes[i].value;
  return nullptr;
}

// Also true for an attribute without a value, where attributeValue gives null.
bool XmlNode::hasAttribute(const char* attributeName) const {
  for (int i = 0; i < attributeCount(); ++i)
    if (sameName(d_->attributes[i].name, attributeName)) return true;
  return false;
}

XmlAttribute XmlNode::attributeAt(int index) const {
  if (index < 0 || index >= attributeCount()) return {};
  return d_->attributes[index];
}

const char* XmlNode::attributeNameAt(int index) const {
  return attributeAt(index).name;
}

const char* XmlNode::attributeValueAt(int index) const {
  return attributeAt(index).value;
}

int XmlNode::textCount() const {
  return d_ ? d_->textCount : 0;
}

const char* XmlNode::textAt(int index) const {
  if (index < 0 || index >= textCount()) return nullptr;
  return d_->texts[index];
}

int XmlNode::clearCount() const {
  return d_ ? d_->clearCount : 0;
}

XmlClear XmlNode::clearAt(int index) const {
  if (index < 0 || index >= clearCount()) return {};
  return d_->clears[index];
}

int XmlNode::itemCount() const {
  return d_ ? d_->attributeCount + d_->orderCount() : 0;
}

XmlContent XmlNode::content(int index) const {
  XmlContent c;
  if (index < 0 || index >= itemCount()) return c;
  if (index < d_->attributeCount) {
    c.kind = XmlContentKind::Attribute;
    c.attribute = d_->attributes[index];
    return c;
  }
  // Attributes take the first indices: with 2 of them, index 3 refers to order entry 1.
  int32_t entry = d_->order[index - d_->attributeCount];
  int32_t i = entry >> 2;
  switch (entry & 3) {
    case kXmlOrderElement:
      c.kind = XmlContentKind::Element;
      c.child = childAt(i);
      break;
    case kXmlOrderText:
      c.kind = XmlContentKind::Text;
      c.text = d_->texts[i];
      break;
    default:
      c.kind = XmlContentKind::Clear;
      c.clear = d_->clears[i];
      break;
  }
  return c;
}
