#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/XmlEncoding.h"
#include "xml/XmlNode.h"

// Kinds of the document-order entries, kept in their low two bits; the index within the
// kind's array sits above them.
enum : int32_t {
  kXmlOrderElement = 0,
  kXmlOrderText = 2,
  kXmlOrderClear = 3,
};

// Arrays of an element grow at least this many entries at a time while the parser builds it
// (by half their size once that is more); they are shrunk to their exact sizes when it is
// complete.
constexpr int32_t kXmlParseGrowth = 50;

// The record behind an XmlNode handle. Its texts are arrays from xmlDupText (freed with
// delete[]); its arrays come from xmlRealloc (freed with free).
struct XmlNodeData {
  const char* name;  // owned; null for a document root
  int32_t childCount;
  int32_t textCount;
  int32_t clearCount;
  int32_t attributeCount;
  bool isDeclaration;
  XmlNodeData* parent;       // not owned; null for a top record
  XmlNodeData** children;    // each holds one reference to its child
  const char** texts;        // owned
  XmlClear* clears;          // contents owned
  XmlAttribute* attributes;  // names and values owned
  int32_t* order;            // childCount + textCount + clearCount entries
  int32_t refCount;
  int32_t childCapacity;
  int32_t textCapacity;
  int32_t clearCapacity;
  int32_t attributeCapacity;
  int32_t orderCapacity;

  // A new record holding name (taken over), with one reference for the caller.
  static XmlNodeData* create(const char* name, bool isDeclaration);

  void addRef() { ++refCount; }
  // Drops one reference; frees the record when none is left and it has no parent.
  void release();

  int32_t orderCount() const { return childCount + textCount + clearCount; }

  // Appends an item at the end of the document order (the texts are taken over); growth is
  // the number of entries by which full arrays grow.
  XmlNodeData* appendChild(const char* name, bool isDeclaration, int32_t growth);
  void appendText(const char* text, int32_t growth);
  void appendClear(const XmlClear& clear, int32_t growth);
  void appendAttribute(const XmlAttribute& attribute, int32_t growth);
  void removeClear(int32_t index);
  void shrinkToFit();

  // Editing. insertSlot makes room for one item of an order kind (kXmlOrder...) at a place in
  // document order (negative or past the end: at the end), renumbering the later items of that
  // kind, and returns its index within the kind's array; the caller stores the item there.
  // removeSlot closes the gap of an item whose contents the caller has already released.
  int32_t insertSlot(int32_t kind, int32_t position);
  void removeSlot(int32_t kind, int32_t index);
  // Where an item stands in document order, or -1.
  int32_t orderPosition(int32_t kind, int32_t index) const;
  // Attributes are not in the order: a new one goes at the end of the attribute array.
  XmlAttribute* insertAttributeSlot();
  void removeAttributeSlot(int32_t index);
  // Releases every item (children lose their parent and this record's reference).
  void clearItems();

 private:
  void appendOrder(int32_t entry, int32_t growth);
  void destroy();
};

// Allocation of the library; running out of memory is a fatal assertion.
void* xmlRealloc(void* p, size_t size);
// A new NUL-terminated copy of length bytes of text (freed with delete[]).
char* xmlDupText(const char* text, size_t length);
char* xmlNewText(size_t size);

// Lengths of the characters of the current encoding, by lead byte; 0 for the NUL.
const unsigned char* xmlCharLengths();
// Length of the character at p as the encoding table gives it, but never past a NUL.
inline size_t xmlCharLength(const char* p) {
  size_t n = xmlCharLengths()[static_cast<unsigned char>(*p)];
  for (size_t i = 1; i < n; ++i)
    if (p[i] == '\0') return i;
  return n;
}

struct XmlOptionValues {
  bool detectWideText;
  bool trimTexts;
  bool mergeTextsAcrossComments;
  XmlEncoding encoding;
};
const XmlOptionValues& xmlOptionValues();
