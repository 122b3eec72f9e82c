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

 private:
  // Takes over one reference that the caller holds.
  static XmlNode adopt(XmlNodeData* d);

  XmlNodeData* d_ = nullptr;  // one reference held by this handle
};

// One item of a node (XmlNode::content); only the member of its kind is set.
struct XmlContent {
  XmlContentKind kind = XmlContentKind::None;
  XmlNode child;
  XmlAttribute attribute;
  const char* text = nullptr;
  XmlClear clear;
};
