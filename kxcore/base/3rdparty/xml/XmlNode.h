#pragma once

#include <cstdint>

#include "xml/XmlError.h"

struct XmlNodeData;

// Elements may nest this deep (the top element is at depth 1); a deeper document is refused
// with XmlError::NestingTooDeep, since XML reaches the server from outside and the element
// parser recurses once per level.
constexpr int kXmlMaxDepth = 256;

// An attribute as a node holds it. The texts belong to the node and live as long as it does;
// value is null for an attribute written without '='.
struct XmlAttribute {
  const char* name = nullptr;
  const char* value = nullptr;
};

// A clear item: text kept verbatim between an opening and a closing string of its kind
// ("<![CDATA[" "]]>", "<!DOCTYPE" ">" or "]>", "<!--" "-->", "<PRE>" "</PRE>").
// The content belongs to the node; the two strings are static.
struct XmlClear {
  const char* content = nullptr;
  const char* opening = nullptr;
  const char* closing = nullptr;
};

// Kinds of the items of a node, as XmlNode::content reports them.
enum class XmlContentKind : int {
  Element = 0,
  Attribute = 1,
  Text = 2,
  Clear = 3,
  None = 4,  // the empty node, or an index out of range
};

struct XmlContent;

// Reference-counted handle to an XML element (or to a document root, which has no name):
// attributes, and child elements, texts and clear items in document order. Copying the handle
// shares the element. A parent keeps its children alive; a child handle that outlives its
// tree keeps the child alone alive, with no parent. Lookups that find nothing give the empty
// node (or null), never a failure; names are compared without regard to ASCII case.
// Handles are not locked: one tree is used by one thread at a time.
class XmlNode {
 public:
  XmlNode() = default;  // the empty node
  XmlNode(const XmlNode& other);
  XmlNode(XmlNode&& other) noexcept;
  XmlNode& operator=(const XmlNode& other);
  XmlNode& operator=(XmlNode&& other) noexcept;
  ~XmlNode();

  // Parses a NUL-terminated text. With firstTag (non-empty) the result is the first element
  // of that name (the top element itself, or its first child of that name). Parsing never
  // throws: the outcome is in results, and errors above 2 give the empty node.
  static XmlNode parseText(const char* text, const char* firstTag = nullptr,
                           XmlResults* results = nullptr);
  // Reads and parses a whole file, without its byte-order mark.
  static XmlNode parseFile(const char* path, const char* firstTag = nullptr,
                           XmlResults* results = nullptr);
  // Guesses the file's encoding, sets it as the parse option and parses the file; on any
  // outcome other than success prints the error on standard output and exits with 255.
  static XmlNode openFileOrExit(const char* path, const char* firstTag = nullptr);

  bool isEmpty() const { return d_ == nullptr; }
  // Null for a document root and for the empty node.
  const char* name() const;
  // True for an element that began with "<?".
  bool isDeclaration() const;
  XmlNode parent() const;

  // Child elements.
  int childCount() const;
  int childCount(const char* name) const;
  XmlNode childAt(int index) const;
  // The first child of that name at or after *cursor (0 when cursor is null); stores the
  // index after it in *cursor. Leaves *cursor alone when there is none.
  XmlNode childNamed(const char* name, int* cursor = nullptr) const;
  // The (n+1)-th child of that name; for n < 0 the last one.
  XmlNode childOccurrence(const char* name, int n) const;
  // Descends through the separated names from this node ("a/b/c"); with create, missing
  // elements are added. An empty path gives this node.
  XmlNode childByPath(const char* path, bool create = false, char separator = '/') const;
  // The next child of that name that has the attribute, with that value (compared without
  // regard to case) when a value is given; cursor as for childNamed.
  XmlNode childWithAttribute(const char* name, const char* attributeName,
                             const char* attributeValue = nullptr, int* cursor = nullptr) const;

  // Attributes.
  int attributeCount() const;
  // Value of the next attribute of that name from *cursor, storing the index after it; null
  // when there is none (or when the attribute has no value).
  const char* attributeValue(const char* name, int* cursor = nullptr) const;
  // The value of the (n+1)-th attribute of that name.
  const char* attributeOccurrence(const char* name, int n) const;
  bool hasAttribute(const char* name) const;
  // By index; an index out of range gives an empty attribute (null texts).
  XmlAttribute attributeAt(int index) const;
  const char* attributeNameAt(int index) const;
  const char* attributeValueAt(int index) const;

  // Texts and clear items, by index within their kind; out of range gives null (an empty
  // clear item).
  int textCount() const;
  const char* textAt(int index) const;
  int clearCount() const;
  XmlClear clearAt(int index) const;

  // All items: attributes first, then elements, texts and clear items in document order.
  int itemCount() const;
  XmlContent content(int index) const;

  // Two handles are equal when they name the same element.
  bool operator==(const XmlNode& other) const { return d_ == other.d_; }

  // --- Building. Positions are indices in document order (elements, texts and clear items
  // together); a negative or too large position appends. The Owned forms take over texts
  // allocated with new[] (freed at once when this is the empty node); the others copy. Adding
  // to the empty node adds nothing and gives the empty node or null.

  // A new document root: no name, holding only what is added to it.
  static XmlNode createTop();
  XmlNode addChild(const char* name, bool isDeclaration = false, int position = -1);
  XmlNode addChildOwned(char* name, bool isDeclaration = false, int position = -1);
  // Moves an existing element here, detaching it from its parent first; a document root gives
  // all its children instead, one by one. Gives the element (for a root, this node). Adding a
  // node to itself or below one of its own descendants would make a cycle: nothing changes
  // and the result is the empty node.
  XmlNode addChild(XmlNode node, int position = -1);
  // value may be null (an attribute written without '='). The result points at the stored
  // texts.
  XmlAttribute addAttribute(const char* name, const char* value);
  XmlAttribute addAttributeOwned(char* name, char* value);
  const char* addText(const char* text, int position = -1);
  const char* addTextOwned(char* text, int position = -1);
  // opening and closing are static texts, not copied ("<!--" and "-->"); null gives a CDATA
  // section ("<![CDATA[" and "]]>").
  XmlClear addClear(const char* content, const char* opening = nullptr,
                    const char* closing = nullptr, int position = -1);
  XmlClear addClearOwned(char* content, const char* opening = nullptr,
                         const char* closing = nullptr, int position = -1);

  // --- Changing in place. An update whose item is not there adds the item instead.
  void updateName(const char* name);
  // Replaces value and (when name is not null) name of the attribute at index, or of the first
  // attribute called oldName.
  XmlAttribute updateAttribute(const char* value, const char* name, int index);
  XmlAttribute updateAttribute(const char* value, const char* name, const char* oldName);
  // The text at index, or the first text that is oldText (the same pointer or the same bytes).
  const char* updateText(const char* text, int index);
  const char* updateText(const char* text, const char* oldText);
  XmlClear updateClear(const char* content, int index);
  XmlClear updateClear(const char* content, const char* oldContent);

  // --- Deleting. Out of range or absent: nothing happens.
  void deleteAttribute(int index);
  void deleteAttribute(const char* name);
  void deleteText(int index);
  void deleteText(const char* text);
  void deleteClear(int index);
  void deleteClear(const char* content);
  // Detaches this element from its parent; it is freed with its last handle.
  void deleteNode();
  // Frees every attribute, text, clear item and child element.
  void clearContent();

  // A new top record holding copies of everything below this node.
  XmlNode deepCopy() const;
  // Indices in document order, or -1: of a child element, of a text or clear item (by pointer
  // or by bytes), or of the index-th item of a kind (Element, Text or Clear).
  int positionOf(const XmlNode& child) const;
  int positionOfText(const char* text) const;
  int positionOfClear(const char* content) const;
  int positionOf(XmlContentKind kind, int index) const;

  // --- Writing.
  // The node as XML (a root: its items only), as a new NUL-terminated text that the caller
  // frees with delete[]; its length in *length. Formatting (tabs and line feeds) applies only
  // while the trimTexts option is on.
  char* toText(bool format, int* length = nullptr) const;
  // Writes toText to a file ("wb"), after a UTF-8 byte-order mark (UTF-8 encoding option) and
  // an XML declaration naming encoding (the node's own declaration instead when it has one).
  // CannotOpenForWriting or CannotWriteFile on failure.
  XmlError writeFile(const char* path, const char* encoding = nullptr, bool format = true) const;

 private:
  // Takes over one reference that the caller holds.
  static XmlNode adopt(XmlNodeData* d);

  XmlNodeData* d_ = nullptr;  // one reference held by this handle
};

// Conversions of attribute values and texts; a null or empty text gives the default.
// The byte is the low byte of the decimal number (it also serves as a truth value).
char xmlToByte(const char* text, char defaultValue);
int xmlToInt(const char* text, int defaultValue);
long xmlToLong(const char* text, long defaultValue);
double xmlToDouble(const char* text, double defaultValue);
char xmlToChar(const char* text, char defaultValue);
const char* xmlToText(const char* text, const char* defaultValue);

// One item of a node (XmlNode::content); only the member of its kind is set.
struct XmlContent {
  XmlContentKind kind = XmlContentKind::None;
  XmlNode child;
  XmlAttribute attribute;
  const char* text = nullptr;
  XmlClear clear;
};
