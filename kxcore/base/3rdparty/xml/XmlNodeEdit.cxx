// Building and changing node trees, deep copies, positions and value conversions.

#include <strings.h>
#include <cstdlib>
#include <cstring>

#include "impl/XmlNodeData.h"
#include "xml/XmlNode.h"

namespace {

// Nodes store only the pointers to these strings, so they need static storage.
const char kCdataOpening[] = "<![CDATA[";
const char kCdataClosing[] = "]]>";

// A new[] copy of a text; null stays null.
char* copyOrNull(const char* text) {
  // Keeps an attribute without a value distinct from one with an empty value, and a root's null
  // name null.
  return text ? xmlDupText(text, strlen(text)) : nullptr;
}

// Element names and texts are never null in a tree: a null one becomes the empty text.
char* copyOrEmpty(const char* text) {
  return xmlDupText(text ? text : "", text ? strlen(text) : 0);
}

// Takes the text over as it is; only null is replaced, by a new[] text that can be freed in the
// same way.
char* ownedOrEmpty(char* text) {
  return text ? text : xmlDupText("", 0);
}

bool sameName(const char* a, const char* b) {
  return strcasecmp(a ? a : "", b ? b : "") == 0;
}

// The same pointer first, then the same bytes.
int32_t findText(const char* const* items, int32_t count, const char* text) {
  // Two passes let a pointer from the tree select exactly that item: with two texts "x", the
  // stored pointer of the second gives 1, while any other "x" gives 0. Bytes are compared with
  // regard to case, unlike names.
  if (!text) return -1;
  for (int32_t i = 0; i < count; ++i)
    if (items[i] == text) return i;
  for (int32_t i = 0; i < count; ++i)
    if (strcmp(items[i], text) == 0) return i;
  return -1;
}

// Looks at the content alone, so a comment and a CDATA section with the same content are told
// apart only by pointer.
int32_t findClear(const XmlClear* items, int32_t count, const char* content) {
  if (!content) return -1;
  for (int32_t i = 0; i < count; ++i)
    if (items[i].content == content) return i;
  for (int32_t i = 0; i < count; ++i)
    if (strcmp(items[i].content, content) == 0) return i;
  return -1;
}

int32_t findAttribute(const XmlNodeData* d, const char* name) {
  for (int32_t i = 0; i < d->attributeCount; ++i)
    if (sameName(d->attributes[i].name, name)) return i;
  return -1;
}

int32_t childIndex(const XmlNodeData* parent, const XmlNodeData* child) {
  for (int32_t i = 0; i < parent->childCount; ++i)
    if (parent->children[i] == child) return i;
  return -1;
}

// Copies the entries bit by bit, so pointers in them still refer to the source's texts until the
// caller replaces them. The result has no spare capacity.
template <typename T>
T* exactCopy(const T* items, int32_t count) {
  if (count == 0) return nullptr;
  T* copy = static_cast<T*>(xmlRealloc(nullptr, sizeof(T) * static_cast<size_t>(count)));
  memcpy(copy, items, sizeof(T) * static_cast<size_t>(count));
  return copy;
}

// A copy of a record and everything below it, with one reference for the caller.
XmlNodeData* copyRecord(const XmlNodeData* src) {
  // A null name stays null, so the copy of a document root is again a root.
  XmlNodeData* c = XmlNodeData::create(copyOrNull(src->name), src->isDeclaration);
  // The order entries can be copied unchanged because every item keeps its index within its kind.
  c->order = exactCopy(src->order, src->orderCount());
  c->orderCapacity = src->orderCount();
  c->texts = exactCopy(src->texts, src->textCount);
  c->textCapacity = c->textCount = src->textCount;
  for (int32_t i = 0; i < c->textCount; ++i)
    c->texts[i] = copyOrEmpty(src->texts[i]);
  c->clears = exactCopy(src->clears, src->clearCount);
  c->clearCapacity = c->clearCount = src->clearCount;
  // Only the content is duplicated; the copy shares the static opening and closing strings with
  // the source.
  for (int32_t i = 0; i < c->clearCount; ++i)
    c->clears[i].content = copyOrEmpty(src->clears[i].content);
  c->attributes = exactCopy(src->attributes, src->attributeCount);
  c->attributeCapacity = c->attributeCount = src->attributeCount;
  for (int32_t i = 0; i < c->attributeCount; ++i) {
    c->attributes[i].name = copyOrEmpty(src->attributes[i].name);
    c->attributes[i].value = copyOrNull(src->attributes[i].value);
  }
  // Until the loop overwrites them, the entries are the source's children, which is why childCount
  // is not set here with the capacity.
  c->children = exactCopy(src->children, src->childCount);
  c->childCapacity = src->childCount;
  // Counted as they are made, so that a copy stays consistent at every step.
  for (int32_t i = 0; i < src->childCount; ++i) {
    XmlNodeData* child = copyRecord(src->children[i]);  // its reference is the copy's
    child->parent = c;
    c->children[c->childCount++] = child;
  }
  return c;
}

// Gives -1 for Attribute and None, which have no place in the document order.
int32_t orderKind(XmlContentKind kind) {
  switch (kind) {
    case XmlContentKind::Element:
      return kXmlOrderElement;
    case XmlContentKind::Text:
      return kXmlOrderText;
    case XmlContentKind::Clear:
      return kXmlOrderClear;
    default:
      return -1;
  }
}

}  // namespace

// --- Building ---

XmlNode XmlNode::createTop() {
  // The null name is what marks a root; addChild relies on it to decide between moving a node and
  // moving its children.
  return adopt(XmlNodeData::create(nullptr, false));
}

XmlNode XmlNode::addChild(const char* childName, bool isDeclaration, int position) {
  if (!d_) return {};
  return addChildOwned(copyOrEmpty(childName), isDeclaration, position);
}

XmlNode XmlNode::addChildOwned(char* childName, bool isDeclaration, int position) {
  if (!d_) {
    delete[] childName;
    return {};
  }
  // A null name becomes the empty text, so that this element is not later taken for a document
  // root.
  XmlNodeData* child = XmlNodeData::create(ownedOrEmpty(childName), isDeclaration);
  child->parent = d_;  // the record's first reference is the parent's
  // The slot first: making it may move the array.
  int32_t slot = d_->insertSlot(kXmlOrderElement, position);
  d_->children[slot] = child;
  // The second reference is for the returned handle.
  child->addRef();
  return adopt(child);
}

XmlNode XmlNode::addChild(XmlNode node, int position) {
  if (!d_ || !node.d_) return {};
  XmlNodeData* n = node.d_;
  // Walks from this node up to the top. Meeting the node there means that it is this node or one
  // of its ancestors.
  for (const XmlNodeData* a = d_; a; a = a->parent)
    if (a == n) return {};

  if (!n->name) {
    // A document root gives its elements; each is detached from it in turn.
    while (n->childCount > 0) {
      // Child 0 is taken each time because every move detaches it and the next child becomes the
      // first. The root's attributes, texts and clear items stay where they are.
      addChild(node.childAt(0), position);
      // Keeps the children in sequence: two children added at position 2 end up at 2 and 3. A
      // negative position is left alone, as it appends each time.
      if (position >= 0) ++position;
    }
    return *this;
  }

  if (XmlNodeData* old = n->parent) {
    int32_t index = childIndex(old, n);
    int32_t oldPosition = old->orderPosition(kXmlOrderElement, index);
    old->removeSlot(kXmlOrderElement, index);
    // Removing the node shifted later items down by one. With A, B, C, moving A to position 2
    // leaves B, C and inserts at 1, giving B, A, C, so A still lands before the item that was at
    // position 2.
    if (old == d_ && position >= 0 && oldPosition < position) --position;
    // The former parent's reference passes to the new one.
  } else {
    // A node without a parent has references from handles only, so the new parent needs one of its
    // own.
    n->addRef();
  }
  n->parent = d_;
  int32_t slot = d_->insertSlot(kXmlOrderElement, position);
  d_->children[slot] = n;
  return node;
}

// Does not look for an existing attribute of that name, so a second one may result;
// updateAttribute is the call that replaces.
XmlAttribute XmlNode::addAttribute(const char* attributeName, const char* value) {
  if (!d_) return {};
  return addAttributeOwned(copyOrEmpty(attributeName), copyOrNull(value));
}

XmlAttribute XmlNode::addAttributeOwned(char* attributeName, char* value) {
  if (!d_) {
    // Ownership passes even when nothing is added, so the caller must not free or use the texts
    // afterwards.
    delete[] attributeName;
    delete[] value;
    return {};
  }
  XmlAttribute* a = d_->insertAttributeSlot();
  *a = {ownedOrEmpty(attributeName), value};
  // The returned struct is a copy, so it stays usable when the attribute array moves; its texts
  // still belong to the node.
  return *a;
}

const char* XmlNode::addText(const char* text, int position) {
  if (!d_) return nullptr;
  return addTextOwned(copyOrEmpty(text), position);
}

const char* XmlNode::addTextOwned(char* text, int position) {
  if (!d_) {
    delete[] text;
    return nullptr;
  }
  text = ownedOrEmpty(text);
  int32_t slot = d_->insertSlot(kXmlOrderText, position);
  d_->texts[slot] = text;
  return text;
}

XmlClear XmlNode::addClear(const char* content, const char* opening, const char* closing,
                           int position) {
  if (!d_) return {};
  return addClearOwned(copyOrEmpty(content), opening, closing, position);
}

XmlClear XmlNode::addClearOwned(char* content, const char* opening, const char* closing,
                                int position) {
  if (!d_) {
    delete[] content;
    return {};
  }
  // Each string falls back on its own, so a caller with another kind of item must pass both.
  XmlClear c{ownedOrEmpty(content), opening ? opening : kCdataOpening,
             closing ? closing : kCdataClosing};
  int32_t slot = d_->insertSlot(kXmlOrderClear, position);
  d_->clears[slot] = c;
  return c;
}

// --- Changing in place ---

void XmlNode::updateName(const char* newName) {
  if (!d_) return;
  char* copy = copyOrEmpty(newName);  // before the old one goes: it may be the same text
  delete[] d_->name;
  d_->name = copy;
}

// The two nulls differ: a null name keeps the present name, while a null value leaves the
// attribute without a value.
XmlAttribute XmlNode::updateAttribute(const char* value, const char* attributeName, int index) {
  if (!d_) return {};
  if (index < 0 || index >= d_->attributeCount) return addAttribute(attributeName, value);
  XmlAttribute& a = d_->attributes[index];
  if (attributeName) {
    char* copy = copyOrEmpty(attributeName);
    delete[] a.name;
    a.name = copy;
  }
  // Copied before the old value is freed, so the stored value itself may be passed in.
  char* copy = copyOrNull(value);
  delete[] a.value;
  a.value = copy;
  return a;
}

XmlAttribute XmlNode::updateAttribute(const char* value, const char* attributeName,
                                      const char* oldName) {
  if (!d_) return {};
  int32_t index = findAttribute(d_, oldName);
  // Without a new name, the added attribute takes the name that was searched for.
  if (index < 0) return addAttribute(attributeName ? attributeName : oldName, value);
  return updateAttribute(value, attributeName, index);
}

const char* XmlNode::updateText(const char* text, int index) {
  if (!d_) return nullptr;
  // The search overload relies on this check: a text that is not found arrives as -1 and is
  // appended.
  if (index < 0 || index >= d_->textCount) return addText(text);
  char* copy = copyOrEmpty(text);
  delete[] d_->texts[index];
  d_->texts[index] = copy;
  return copy;
}

const char* XmlNode::updateText(const char* text, const char* oldText) {
  if (!d_) return nullptr;
  return updateText(text, findText(d_->texts, d_->textCount, oldText));
}

XmlClear XmlNode::updateClear(const char* content, int index) {
  if (!d_) return {};
  // An added item becomes a CDATA section, whereas an update below keeps the item's own opening
  // and closing strings.
  if (index < 0 || index >= d_->clearCount) return addClear(content);
  char* copy = copyOrEmpty(content);
  delete[] d_->clears[index].content;
  d_->clears[index].content = copy;
  return d_->clears[index];
}

XmlClear XmlNode::updateClear(const char* content, const char* oldContent) {
  if (!d_) return {};
  return updateClear(content, findClear(d_->clears, d_->clearCount, oldContent));
}

// --- Deleting ---

void XmlNode::deleteAttribute(int index) {
  if (!d_ || index < 0 || index >= d_->attributeCount) return;
  // The texts must go first, because removing the slot only overwrites the entry that points at
  // them.
  delete[] d_->attributes[index].name;
  delete[] d_->attributes[index].value;
  d_->removeAttributeSlot(index);
}

void XmlNode::deleteAttribute(const char* attributeName) {
  // A missing name gives -1, which the index overload ignores. Only the first attribute of that
  // name is deleted.
  if (d_) deleteAttribute(findAttribute(d_, attributeName));
}

void XmlNode::deleteText(int index) {
  if (!d_ || index < 0 || index >= d_->textCount) return;
  delete[] d_->texts[index];
  d_->removeSlot(kXmlOrderText, index);
}

void XmlNode::deleteText(const char* text) {
  if (d_) deleteText(findText(d_->texts, d_->textCount, text));
}

void XmlNode::deleteClear(int index) {
  if (!d_ || index < 0 || index >= d_->clearCount) return;
  delete[] d_->clears[index].content;
  d_->removeSlot(kXmlOrderClear, index);
}

void XmlNode::deleteClear(const char* content) {
  if (d_) deleteClear(findClear(d_->clears, d_->clearCount, content));
}

void XmlNode::deleteNode() {
  if (!d_ || !d_->parent) return;
  XmlNodeData* parent = d_->parent;
  // The slot is removed while parent is still set, as the index is looked up in the parent's
  // array.
  parent->removeSlot(kXmlOrderElement, childIndex(parent, d_));
  d_->parent = nullptr;
  d_->release();  // the parent's reference; this handle still holds one
}

void XmlNode::clearContent() {
  // The element keeps its name, its parent and its handles. Text pointers obtained from it earlier
  // become invalid, but a child with a handle of its own lives on.
  if (d_) d_->clearItems();
}

XmlNode XmlNode::deepCopy() const {
  if (!d_) return {};
  // The handle takes over the reference the copy was created with. The copy belongs to no parent,
  // even when this node has one.
  return adopt(copyRecord(d_));
}

// --- Positions ---

int XmlNode::positionOf(const XmlNode& child) const {
  if (!d_ || !child.d_) return -1;
  // Finds the index among the child elements first and then the order entry that carries it: for
  // element, text, element, the second child has index 1 and position 2. Only direct children are
  // found.
  int32_t index = childIndex(d_, child.d_);
  return index < 0 ? -1 : d_->orderPosition(kXmlOrderElement, index);
}

int XmlNode::positionOfText(const char* text) const {
  if (!d_) return -1;
  int32_t index = findText(d_->texts, d_->textCount, text);
  return index < 0 ? -1 : d_->orderPosition(kXmlOrderText, index);
}

int XmlNode::positionOfClear(const char* content) const {
  if (!d_) return -1;
  int32_t index = findClear(d_->clears, d_->clearCount, content);
  return index < 0 ? -1 : d_->orderPosition(kXmlOrderClear, index);
}

int XmlNode::positionOf(XmlContentKind kind, int index) const {
  if (!d_ || index < 0) return -1;
  int32_t k = orderKind(kind);
  if (k < 0) return -1;
  // An index beyond the last item matches no order entry and so gives -1.
  return d_->orderPosition(k, index);
}

// --- Conversions ---

char xmlToByte(const char* text, char defaultValue) {
  // The default covers null and empty texts only; a text without leading digits, such as "abc",
  // gives 0.
  if (!text || !*text) return defaultValue;
  // Keeps the low byte: "300" gives 44, and "256" gives 0 and so reads as false.
  return static_cast<char>(strtol(text, nullptr, 10));
}

int xmlToInt(const char* text, int defaultValue) {
  if (!text || !*text) return defaultValue;
  // Conversion stops at the first character that is not part of the number, so "12px" gives 12.
  return static_cast<int>(strtol(text, nullptr, 10));
}

long xmlToLong(const char* text, long defaultValue) {
  if (!text || !*text) return defaultValue;
  // Out of range numbers come back from strtol as the largest or smallest long.
  return strtol(text, nullptr, 10);
}

double xmlToDouble(const char* text, double defaultValue) {
  if (!text || !*text) return defaultValue;
  // The decimal separator strtod accepts depends on the current C locale.
  return strtod(text, nullptr);
}

char xmlToChar(const char* text, char defaultValue) {
  if (!text || !*text) return defaultValue;
  // This is the first byte, which for a non-ASCII UTF-8 character is only part of it.
  return text[0];
}

const char* xmlToText(const char* text, const char* defaultValue) {
  if (!text || !*text) return defaultValue;
  // Returns the pointer it was given, so the result lives only as long as that text.
  return text;
}
