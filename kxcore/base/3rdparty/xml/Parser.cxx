// The XML reader: tokenizer, element parser, entity decoding and the parse entry points.

#include <strings.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "impl/XmlNodeData.h"
#include "plat/Exception.h"
#include "xml/XmlEncoding.h"
#include "xml/XmlNode.h"

// --- Allocation ---

void* xmlRealloc(void* old, size_t size) {
  void* p = size == SIZE_MAX ? nullptr : realloc(old, size ? size : 1);
  PLAT_ASSERT(p);
  return p;
}

char* xmlNewText(size_t size) {
  char* p = new (std::nothrow) char[size ? size : 1];
  PLAT_ASSERT(p);
  return p;
}

char* xmlDupText(const char* text, size_t length) {
  char* p = xmlNewText(length + 1);
  memcpy(p, text, length);
  p[length] = '\0';
  return p;
}

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Clear-item kinds, tried in this order at every '<'; openings compare case-sensitively.
struct ClearKind {
  const char* opening;
  const char* closing;
};
const ClearKind kClearKinds[] = {
    {"<![CDATA[", "]]>"},
    {"<!DOCTYPE", ">"},
    {"<!--", "-->"},
    {"<PRE>", "</PRE>"},
};
const ClearKind& kDoctype = kClearKinds[1];
// A DOCTYPE holding an internal subset (a '<' before its first '>') ends at "]>".
const char kDoctypeSubsetEnd[] = "]>";
const char kCommentOpening[] = "<!--";

struct Entity {
  const char* name;
  size_t length;
  char character;
};
const Entity kEntities[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
};

int digitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the entities and character references of length bytes of text into a new text;
// null with *error set when one is not understood. References name single bytes, not
// code points.
char* xmlUnescape(const char* s, size_t length, XmlError* error) {
  const char* end = s + length;
  // Decoding never lengthens the text.
  char* out = xmlNewText(length + 1);
  char* o = out;
  auto fail = [&](XmlError e) -> char* {
    delete[] out;
    *error = e;
    return nullptr;
  };
  while (s < end && *s) {
    if (*s != '&') {
      size_t n = xmlCharLength(s);
      if (n > static_cast<size_t>(end - s)) n = end - s;
      memcpy(o, s, n);
      o += n;
      s += n;
      continue;
    }
    if (end - s > 2 && s[1] == '#') {
      const char* p = s + 2;
      int base = 10;
      if (p < end && (*p == 'x' || *p == 'X')) {
        base = 16;
        ++p;
      }
      const char* digits = p;
      unsigned value = 0;
      for (; p < end && *p != ';'; ++p) {
        int d = digitValue(*p, base);
        if (d < 0) return fail(XmlError::UnknownCharacterEntity);
        value = value * base + d;
        if (value > 255) value = 256;  // stays too large without overflowing
      }
      if (p == end || p == digits) return fail(XmlError::UnknownCharacterEntity);
      if (value > 255) return fail(XmlError::CharacterCodeAbove255);
      *o++ = static_cast<char>(value);
      s = p + 1;
      continue;
    }
    const Entity* found = nullptr;
    for (const Entity& e : kEntities) {
      if (static_cast<size_t>(end - s) >= e.length && strncasecmp(s, e.name, e.length) == 0) {
        found = &e;
        break;
      }
    }
    if (!found) return fail(XmlError::UnknownCharacterEntity);
    *o++ = found->character;
    s += found->length;
  }
  *o = '\0';
  return out;
}

// True when text (an end tag's name in the document) names the element: the name, without
// regard to case, followed by a character that ends a name.
bool xmlTagMatches(const char* name, const char* text) {
  if (!name) return false;
  size_t n = strlen(name);
  if (strncasecmp(name, text, n) != 0) return false;
  char c = text[n];
  return isBlank(c) || c == '/' || c == '<' || c == '=' || c == '>';
}

enum class TokenKind {
  End,
  Text,
  QuotedText,   // quotes included
  TagStart,     // '<'
  TagEnd,       // "</"
  Declaration,  // "<?"
  Close,        // '>'
  ShortClose,   // "/>"
  Equals,
  Clear,  // the opening string of a clear item
};

struct Token {
  TokenKind kind = TokenKind::End;
  const char* start = nullptr;
  size_t length = 0;
  const ClearKind* clear = nullptr;
};

class XmlTokenizer {
 public:
  explicit XmlTokenizer(const char* text) : text_(text) {}

  Token next();
  size_t index() const { return index_; }
  const char* here() const { return text_ + index_; }
  void skip(size_t n) { index_ += n; }

 private:
  char nextChar() {
    char c = text_[index_];
    index_ += xmlCharLength(text_ + index_);
    return c;
  }

  const char* text_;  // not owned; NUL-terminated
  size_t index_ = 0;
};

Token XmlTokenizer::next() {
  size_t start;
  char c;
  do {
    start = index_;
    c = nextChar();
  } while (isBlank(c));

  Token t;
  t.start = text_ + start;
  if (c == '\0') return t;
  switch (c) {
    case '<':
      for (const ClearKind& k : kClearKinds) {
        size_t n = strlen(k.opening);
        if (strncmp(k.opening, t.start, n) == 0) {
          index_ = start + n;
          t.kind = TokenKind::Clear;
          t.clear = &k;
          t.length = n;
          return t;
        }
      }
      if (text_[index_] == '/') {
        ++index_;
        t.kind = TokenKind::TagEnd;
      } else if (text_[index_] == '?') {
        ++index_;
        t.kind = TokenKind::Declaration;
      } else {
        t.kind = TokenKind::TagStart;
      }
      t.length = index_ - start;
      return t;
    case '=':
      t.kind = TokenKind::Equals;
      t.length = 1;
      return t;
    case '>':
      t.kind = TokenKind::Close;
      t.length = 1;
      return t;
    case '/':
      if (text_[index_] == '>') {
        ++index_;
        t.kind = TokenKind::ShortClose;
        t.length = 2;
        return t;
      }
      break;
    case '"':
    case '\'':
      for (;;) {
        char d = nextChar();
        if (d == c) {
          t.kind = TokenKind::QuotedText;
          t.length = index_ - start;
          return t;
        }
        if (d == '<' || d == '\0') break;
      }
      // No closing quote before markup: plain text from the quote on.
      index_ = start + 1;
      break;
    default:
      break;
  }
  for (;;) {
    char d = text_[index_];
    if (d == '\0' || isBlank(d) || d == '<' || d == '>' || d == '=' ||
        (d == '/' && text_[index_ + 1] == '>'))
      break;
    index_ += xmlCharLength(text_ + index_);
  }
  t.kind = TokenKind::Text;
  t.length = index_ - start;
  return t;
}

class XmlParser {
 public:
  explicit XmlParser(const char* text) : tokens_(text), pendingText_(text) {}

  void parseDocument(XmlNodeData* root) { parseElement(root, false, false); }
  XmlError error() const { return error_; }
  // Where the outcome is reported: for the unmatched-end-tag warning the place it was
  // recorded, otherwise where the parse stopped.
  size_t errorIndex() const {
    return error_ == XmlError::UnmatchedEndTagWarning ? warningIndex_ : tokens_.index();
  }

 private:
  bool parseElement(XmlNodeData* node, bool insideTag, bool nameLostQuestion);
  bool flushText(XmlNodeData* node, const char* end);
  bool parseClear(XmlNodeData* node, const ClearKind& kind);
  bool addAttribute(XmlNodeData* node, const Token& name, const Token* value);
  void appendToText(const char*& target, const char* text);
  void warnUnmatched() {
    error_ = XmlError::UnmatchedEndTagWarning;
    warningIndex_ = tokens_.index();
  }
  bool fail(XmlError e) {
    error_ = e;
    return false;
  }

  XmlTokenizer tokens_;
  XmlError error_ = XmlError::None;
  size_t warningIndex_ = 0;
  const char* pendingText_;       // not owned; where text not yet added begins, or null
  const char* endTag_ = nullptr;  // not owned; an end tag's name still to be matched outwards
  int depth_ = 0;                 // elements open below the root
  // The text that merges last grew, with its length and the size of its array.
  char* mergeTarget_ = nullptr;  // owned by its element
  size_t mergeLength_ = 0;
  size_t mergeCapacity_ = 0;
};

// Parses one element's tag (when insideTag) and content. Returns true when the element was
// closed ("/>", its end tag, or an end tag that an outer element must match, left in
// endTag_); false at the end of the text or on an error.
bool XmlParser::parseElement(XmlNodeData* node, bool insideTag, bool nameLostQuestion) {
  enum class Expect { Name, Equals, Value } expect = Expect::Name;
  Token attribute;
  // A declaration that lost a trailing '?' from its last token has just seen "?>".
  bool lastLostQuestion = nameLostQuestion;
  // "?>" closes a declaration only inside an element; one at the top holds the rest.
  const bool nested = node->parent && node->parent->parent;
  auto close = [&] {
    pendingText_ = tokens_.here();
    node->shrinkToFit();
    return true;
  };

  for (;;) {
    Token t = tokens_.next();
    if (t.kind == TokenKind::End) {
      if (!node->isDeclaration && node->parent) warnUnmatched();
      flushText(node, t.start);
      node->shrinkToFit();
      return false;
    }

    if (!insideTag) {
      switch (t.kind) {
        case TokenKind::TagStart:
        case TokenKind::Declaration: {
          if (!flushText(node, t.start)) return false;
          bool declaration = t.kind == TokenKind::Declaration;
          Token name = tokens_.next();
          if (name.kind != TokenKind::Text) return fail(XmlError::MissingStartTagName);
          bool lost = declaration && name.length > 1 && name.start[name.length - 1] == '?';
          if (lost) --name.length;
          if (depth_ >= kXmlMaxDepth) return fail(XmlError::NestingTooDeep);
          XmlNodeData* child =
              node->appendChild(xmlDupText(name.start, name.length), declaration, kXmlParseGrowth);
          ++depth_;
          bool closed = parseElement(child, true, lost);
          --depth_;
          if (!closed) return false;
          if (endTag_) {
            if (!node->name) return fail(XmlError::UnmatchedEndTag);
            if (xmlTagMatches(node->name, endTag_)) endTag_ = nullptr;
            node->shrinkToFit();
            return true;
          }
          break;
        }
        case TokenKind::TagEnd: {
          if (!flushText(node, t.start)) return false;
          Token name = tokens_.next();
          if (name.kind != TokenKind::Text) return fail(XmlError::MissingEndTagName);
          if (tokens_.next().kind != TokenKind::Close) return fail(XmlError::MissingEndTagName);
          if (!xmlTagMatches(node->name, name.start)) {
            // No element is open at the root: nothing can match.
            if (!node->name) return fail(XmlError::UnmatchedEndTag);
            warnUnmatched();
            endTag_ = name.start;
          }
          return close();
        }
        case TokenKind::Clear:
          if (!flushText(node, t.start)) return false;
          if (!parseClear(node, *t.clear)) return false;
          pendingText_ = tokens_.here();
          break;
        default:
          break;  // part of the text
      }
      continue;
    }

    bool previousLostQuestion = lastLostQuestion;
    lastLostQuestion = false;
    switch (expect) {
      case Expect::Name:
        switch (t.kind) {
          case TokenKind::Text:
            attribute = t;
            expect = Expect::Equals;
            break;
          case TokenKind::Close:
            if (node->isDeclaration && previousLostQuestion && nested) return close();
            pendingText_ = tokens_.here();
            insideTag = false;
            break;
          case TokenKind::ShortClose:
            return close();
          default:
            return fail(XmlError::UnexpectedToken);
        }
        break;

      case Expect::Equals:
        switch (t.kind) {
          case TokenKind::Text:
            addAttribute(node, attribute, nullptr);
            attribute = t;
            break;
          case TokenKind::Close:
          case TokenKind::ShortClose: {
            bool ends = t.kind == TokenKind::ShortClose;
            if (node->isDeclaration && attribute.start[attribute.length - 1] == '?') {
              --attribute.length;
              if (nested) ends = true;
            }
            if (attribute.length) addAttribute(node, attribute, nullptr);
            if (ends) return close();
            pendingText_ = tokens_.here();
            insideTag = false;
            expect = Expect::Name;
            break;
          }
          case TokenKind::Equals:
            expect = Expect::Value;
            break;
          default:
            return fail(XmlError::UnexpectedToken);
        }
        break;

      case Expect::Value:
        switch (t.kind) {
          case TokenKind::Text:
          case TokenKind::QuotedText:
            if (node->isDeclaration && t.kind == TokenKind::Text && t.start[t.length - 1] == '?') {
              --t.length;
              lastLostQuestion = true;
            }
            if (!addAttribute(node, attribute, &t)) return false;
            expect = Expect::Name;
            break;
          default:
            return fail(XmlError::UnexpectedToken);
        }
        break;
    }
  }
}

bool XmlParser::addAttribute(XmlNodeData* node, const Token& name, const Token* value) {
  char* decoded = nullptr;
  if (value) {
    const char* v = value->start;
    size_t length = value->length;
    if (value->kind == TokenKind::QuotedText) {
      ++v;
      length -= 2;
    }
    decoded = xmlUnescape(v, length, &error_);
    if (!decoded) return false;
  }
  node->appendAttribute({xmlDupText(name.start, name.length), decoded}, kXmlParseGrowth);
  return true;
}

// Adds the text from pendingText_ up to end to the node.
bool XmlParser::flushText(XmlNodeData* node, const char* end) {
  const char* start = pendingText_;
  pendingText_ = nullptr;
  if (!start || start >= end) return true;
  const XmlOptionValues& options = xmlOptionValues();
  if (options.trimTexts) {
    while (start < end && isBlank(*start))
      ++start;
    while (end > start && isBlank(end[-1]))
      --end;
  }
  if (start == end) return true;
  char* text = xmlUnescape(start, end - start, &error_);
  if (!text) return false;

  // A text, a comment and a text become one text.
  if (options.mergeTextsAcrossComments && node->textCount && node->clearCount) {
    int32_t n = node->orderCount();
    int32_t last = node->order[n - 1];
    int32_t previous = node->order[n - 2];
    if ((last & 3) == kXmlOrderClear && (previous & 3) == kXmlOrderText &&
        strcmp(node->clears[last >> 2].opening, kCommentOpening) == 0) {
      node->removeClear(last >> 2);
      appendToText(node->texts[previous >> 2], text);
      delete[] text;
      return true;
    }
  }
  node->appendText(text, kXmlParseGrowth);
  return true;
}

// Appends to a text of the tree. A text that keeps growing by merges ("a<!---->a<!---->...")
// gets room to spare, so that the merges take linear time.
void XmlParser::appendToText(const char*& target, const char* text) {
  bool fresh = target != mergeTarget_;
  if (fresh) {
    mergeLength_ = strlen(target);
    mergeCapacity_ = mergeLength_ + 1;
  }
  size_t n = strlen(text);
  if (fresh || mergeLength_ + n + 1 > mergeCapacity_) {
    size_t capacity =
        mergeCapacity_ * 2 > mergeLength_ + n + 1 ? mergeCapacity_ * 2 : mergeLength_ + n + 1;
    char* grown = xmlNewText(capacity);
    memcpy(grown, target, mergeLength_);
    delete[] target;
    target = grown;
    mergeTarget_ = grown;
    mergeCapacity_ = capacity;
  }
  memcpy(mergeTarget_ + mergeLength_, text, n + 1);
  mergeLength_ += n;
}

// The first occurrence of needle in text, byte-wise. A plain loop rather than strstr, whose
// cost may grow with the rest of the document on every call (sanitizers measure it whole).
const char* findText(const char* text, const char* needle) {
  size_t n = strlen(needle);
  for (const char* p = text; *p; ++p)
    if (*p == *needle && strncmp(p, needle, n) == 0) return p;
  return nullptr;
}

bool XmlParser::parseClear(XmlNodeData* node, const ClearKind& kind) {
  const char* content = tokens_.here();
  const char* closing = kind.closing;
  const char* found = nullptr;
  if (&kind == &kDoctype) {
    for (const char* p = content; *p; p += xmlCharLength(p)) {
      if (*p == '<') {
        closing = kDoctypeSubsetEnd;
        found = findText(p, closing);
        break;
      }
      if (*p == '>') {
        found = p;
        break;
      }
    }
  } else {
    found = findText(content, closing);
  }
  if (!found) return fail(XmlError::UnmatchedClearTagEnd);
  size_t length = found - content;
  node->appendClear({xmlDupText(content, length), kind.opening, closing}, kXmlParseGrowth);
  tokens_.skip(length + strlen(closing));
  return true;
}

// Line and column (from 1) of byte index upto: each LF starts a line, every other character
// counts one column.
void setPosition(const char* text, size_t upto, XmlResults& results) {
  long long line = 1;
  long long column = 1;
  for (size_t i = 0; i < upto && text[i];) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    i += xmlCharLength(text + i);
  }
  results.line = static_cast<int32_t>(line < INT32_MAX ? line : INT32_MAX);
  results.column = static_cast<int32_t>(column < INT32_MAX ? column : INT32_MAX);
}

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct BufferFree {
  void operator()(char* p) const { free(p); }
};

}  // namespace

XmlNode XmlNode::parseText(const char* text, const char* firstTag, XmlResults* results) {
  XmlResults local;
  XmlResults& r = results ? *results : local;
  if (!text) {
    r = {XmlError::NoElements, 0, 0};
    return {};
  }

  XmlNode root = adopt(XmlNodeData::create(nullptr, false));
  XmlParser parser(text);
  parser.parseDocument(root.d_);
  XmlError error = parser.error();

  XmlNode result = root;
  const XmlNodeData* d = root.d_;
  if (d->childCount == 0)
    error = XmlError::NoXmlTagFound;
  else if (d->childCount == 1 && d->textCount == 0 && d->clearCount == 0 && d->attributeCount == 0)
    result = root.childAt(0);
  root = XmlNode();

  if (error > XmlError::NoXmlTagFound) {
    result = XmlNode();
  } else if (firstTag && *firstTag &&
             (!result.name() || strcasecmp(result.name(), firstTag) != 0)) {
    result = result.childNamed(firstTag);
    if (result.isEmpty()) {
      r = {XmlError::FirstTagNotFound, 0, 0};
      return {};
    }
  }

  r = {error, 0, 0};
  if (error != XmlError::None) setPosition(text, parser.errorIndex(), r);
  return result;
}

XmlNode XmlNode::parseFile(const char* path, const char* firstTag, XmlResults* results) {
  XmlResults local;
  XmlResults& r = results ? *results : local;
  r = {XmlError::FileNotFound, 0, 0};
  FilePtr f(path ? fopen(path, "rb") : nullptr);
  if (!f) return {};

  std::unique_ptr<char, BufferFree> buffer;
  size_t length = 0;
  size_t capacity = 0;
  for (;;) {
    if (capacity - length < 4096) {
      capacity = capacity ? capacity * 2 : 65536;
      char* grown = static_cast<char*>(xmlRealloc(buffer.get(), capacity + 1));
      (void)buffer.release();
      buffer.reset(grown);
    }
    size_t n = fread(buffer.get() + length, 1, capacity - length, f.get());
    length += n;
    if (n == 0) break;
  }
  if (ferror(f.get())) return {};  // a directory opens but cannot be read
  if (length == 0) {
    r = {XmlError::NoXmlData, 0, 0};
    return {};
  }
  unsigned char* b = reinterpret_cast<unsigned char*>(buffer.get());
  b[length] = 0;

  size_t mark = 0;
  if (length >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
    mark = 3;
  else if (!xmlOptionValues().detectWideText && length >= 2 &&
           ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xEF && b[1] == 0xFF)))
    mark = 2;
  return parseText(buffer.get() + mark, firstTag, &r);
}

XmlNode XmlNode::openFileOrExit(const char* path, const char* firstTag) {
  if (FilePtr f{path ? fopen(path, "rb") : nullptr}) {
    char sample[200];
    size_t n = fread(sample, 1, sizeof sample, f.get());
    const XmlOptionValues& o = xmlOptionValues();
    xmlSetOptions(xmlGuessEncoding(sample, n, true), o.detectWideText, o.trimTexts,
                  o.mergeTextsAcrossComments);
  }
  XmlResults r;
  XmlNode node = parseFile(path, firstTag, &r);
  if (r.error != XmlError::None) {
    bool noFirstTag = r.error == XmlError::FirstTagNotFound;
    printf("XML Parsing error inside file '%s'.\n%s\nAt line %i, column %i.\n%s%s%s",
           path ? path : "", xmlErrorText(r.error), r.line, r.column,
           noFirstTag ? "First Tag should be '" : "", noFirstTag && firstTag ? firstTag : "",
           noFirstTag ? "'.\n" : "");
    fflush(stdout);
    exit(255);
  }
  return node;
}
