// Writing node trees as XML text and files.

#include <cstdio>
#include <cstring>
#include <memory>

#include "impl/XmlEntities.h"
#include "impl/XmlNodeData.h"
#include "xml/XmlNode.h"

namespace {

using xmlimpl::entityFor;

// Two passes over the tree: the first (no buffer) measures, the second fills a buffer of
// exactly that size, so the output is never copied or grown.
class XmlWriter {
 public:
  explicit XmlWriter(char* out) : out_(out) {}

  size_t length() const { return n_; }

  // depth < 0: unformatted.
  void node(const XmlNodeData* d, int depth);

 private:
  // n_ advances in both modes, so the measuring pass and the filling pass must take the same
  // branches. The filling pass does no bounds check of its own and relies on the measured size.
  void put(char c) {
    if (out_) out_[n_] = c;
    ++n_;
  }
  void put(const char* s) { put(s, strlen(s)); }
  void put(const char* s, size_t n) {
    if (out_) memcpy(out_ + n_, s, n);
    n_ += n;
  }
  // A negative depth writes nothing, so unformatted callers need no test of their own.
  void tabs(int depth) {
    for (int i = 0; i < depth; ++i)
      put('\t');
  }
  // Only the sign of depth matters here, which is why texts and clears pass the depth of their
  // node and not their own.
  void newline(int depth) {
    if (depth >= 0) put('\n');
  }
  void escaped(const char* s);

  char* out_;  // not owned; null while measuring
  size_t n_ = 0;
};

void XmlWriter::escaped(const char* s) {
  if (!s) return;
  while (*s) {
    if (const char* e = entityFor(*s)) {
      put(e);
      ++s;
    } else {
      // The whole character is copied at once, so only its lead byte is ever tested for an entity.
      // The length stops before a NUL, so a character cut off at the end of the text can't carry s
      // past it.
      size_t n = xmlCharLength(s);
      put(s, n);
      s += n;
    }
  }
}

void XmlWriter::node(const XmlNodeData* d, int depth) {
  const bool formatted = depth >= 0;
  const int32_t items = d->orderCount();
  // A document root has no name and writes only its items, without tags.
  if (d->name) {
    tabs(depth);
    put('<');
    if (d->isDeclaration) put('?');
    put(d->name);
    for (int32_t i = 0; i < d->attributeCount; ++i) {
      const XmlAttribute& a = d->attributes[i];
      put(' ');
      put(a.name);
      // A null value writes the bare name, as in <a flag/>, while an empty one still writes k="".
      if (a.value) {
        put("=\"");
        escaped(a.value);
        put('"');
      }
    }
    if (items == 0) {
      put(d->isDeclaration ? "?>" : "/>");
      newline(depth);
      return;
    }
    put(d->isDeclaration ? "?>" : ">");
    if (!d->isDeclaration && items == 1 && d->textCount == 1) {
      // A lone text stays on the line of its tags.
      escaped(d->texts[0]);
      put("</");
      put(d->name);
      put('>');
      newline(depth);
      return;
    }
    newline(depth);
  }

  // A declaration holds the rest of its document at its own depth.
  const int childDepth = !formatted ? -1 : (d->name && !d->isDeclaration ? depth + 1 : depth);
  // For an element at depth 1, a text gets two tabs. Unformatted output uses 0 here, but
  // childDepth must stay -1, because the recursive call reads formatting from its sign.
  const int itemDepth = formatted ? depth + 1 : 0;
  for (int32_t i = 0; i < items; ++i) {
    const int32_t entry = d->order[i];
    // Entry 11, for example, is 2 * 4 + 3: the low bits 3 mean a clear and the index is 2, so
    // clears[2] is written.
    const int32_t index = entry >> 2;
    switch (entry & 3) {
      case kXmlOrderElement:
        node(d->children[index], childDepth);
        break;
      case kXmlOrderText:
        tabs(itemDepth);
        escaped(d->texts[index]);
        newline(depth);
        break;
      default: {
        // Content goes out between its own delimiters without escaping, unlike texts and attribute
        // values.
        const XmlClear& c = d->clears[index];
        tabs(itemDepth);
        put(c.opening);
        put(c.content);
        put(c.closing);
        newline(depth);
        break;
      }
    }
  }

  // A declaration already ended with its "?>" and has no closing tag.
  if (d->name && !d->isDeclaration) {
    tabs(depth);
    put("</");
    put(d->name);
    put('>');
    newline(depth);
  }
}

// unique_ptr doesn't call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

}  // namespace

// Formatting needs trimTexts as well, since without trimming the added tabs and line feeds would
// be read back as part of the texts. An empty handle gives "" and length 0. The caller owns the
// result and frees it with delete[]; the length leaves out the NUL.
char* XmlNode::toText(bool format, int* length) const {
  const int depth = format && xmlOptionValues().trimTexts ? 0 : -1;
  size_t n = 0;
  if (d_) {
    XmlWriter measure(nullptr);
    measure.node(d_, depth);
    n = measure.length();
  }
  char* text = xmlNewText(n + 1);
  if (d_) {
    XmlWriter fill(text);
    fill.node(d_, depth);
  }
  text[n] = '\0';
  if (length) *length = static_cast<int>(n);
  return text;
}

// The encoding argument is only a name for the declaration, used when the current encoding is
// neither UTF-8 nor Shift-JIS; the text isn't converted to it. A null path reports the same error
// as a failed open.
XmlError XmlNode::writeFile(const char* path, const char* encoding, bool format) const {
  std::unique_ptr<FILE, FileCloser> f(path ? fopen(path, "wb") : nullptr);
  if (!f) return XmlError::CannotOpenForWriting;

  static const unsigned char kMark[] = {0xEF, 0xBB, 0xBF};
  const XmlEncoding e = xmlOptionValues().encoding;
  const bool utf8 = e == XmlEncoding::Utf8;
  bool ok = true;
  if (utf8) ok = fwrite(kMark, sizeof kMark, 1, f.get()) == 1;
  // A document that begins with its own declaration keeps it.
  const bool ownDeclaration = isDeclaration() || (!name() && childAt(0).isDeclaration());
  if (ok && !ownDeclaration) {
    const char* declared = utf8                         ? "utf-8"
                           : e == XmlEncoding::ShiftJis ? "SHIFT-JIS"
                           : encoding                   ? encoding
                                                        : "ISO-8859-1";
    ok = fprintf(f.get(), "<?xml version=\"1.0\" encoding=\"%s\"?>\n", declared) >= 0;
  }
  int n = 0;
  std::unique_ptr<char[]> text(toText(format, &n));
  // An empty text is skipped because fwrite returns 0 for a size of 0, which would count as a
  // failure.
  if (ok && n > 0) ok = fwrite(text.get(), static_cast<size_t>(n), 1, f.get()) == 1;
  // Released first so the deleter can't close the file a second time. Buffered bytes may be
  // written only at the close, so its result decides success too.
  FILE* raw = f.release();
  if (fclose(raw) != 0) ok = false;
  return ok ? XmlError::None : XmlError::CannotWriteFile;
}
