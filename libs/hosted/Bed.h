#pragma once

// BED, the typed binary value encoding of every hosted-service body, package
// section and cloud file.
//
// Design notes. A value is a tree of heap objects held through
// plat::SharedPtr; one value may sit in several containers. Every item starts
// with a type byte: 0x00-0x7F fixed (bits 5-6 the value's width 1/2/4/8,
// kinds 0 back-reference, 1 Int, 2 Time, 3 Bool), 0x80-0xDF variable (bits
// 5-6 the length's width 1/2/4, kinds 0 String, 1 Opaque), 0xE0-0xFF
// composite (kinds 0 Map, 1 Seq), followed by a count item. Unknown kinds are
// kept (raw items byte for byte) so they survive a decode and re-encode.
// Encoder and decoder each keep a table of the texts of one encoding; a text
// seen before is written as a back-reference to its index.
//
// What one decode may cost is bounded by `_MaxBedSize`: the bytes consumed,
// the texts that back-references copy, and the room reserved for containers
// all count against it, so hostile input cannot make it grow beyond a small
// multiple of the limit.

#include <stdint.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/MBuf.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"
#include "plat/StringList.h"
#include "rdr/MemInStream.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace hosted {

// The media type of BED bodies.
inline constexpr const char* kBedMediaType = "application/vnd.kovalt.bed";

// Bounds the bytes one decode may consume (and, with them, what it may build).
extern plat::IntParameter maxBedSize;

// Type "HostedBED".
class BedException : public plat::Exception {
 public:
  explicit BedException(const char* text) noexcept;
  BedException(plat::FmtTag, const char* format, ...) noexcept
      __attribute__((format(printf, 3, 4)));
};

// "Unexpected BED type".
class BedBadType : public BedException {
 public:
  BedBadType() noexcept;
};

class BedInt;
class BedBool;
class BedTime;
class BedString;
class BedOpaque;
class BedMap;
class BedSeq;
class BedWriter;
class BedValue;

using BedPtr = plat::SharedPtr<BedValue>;

class BedValue {
 public:
  virtual ~BedValue();

  // Each class answers its own accessor; the others raise BedBadType.
  virtual BedInt& asInt();
  virtual BedBool& asBool();
  virtual BedTime& asTime();
  virtual BedString& asString();
  virtual BedOpaque& asOpaque();
  virtual BedMap& asMap();
  virtual BedSeq& asSeq();

  virtual void encode(BedWriter& w) const = 0;
  // The text form for logs; key is the map key the value stands under, or null.
  virtual void dump(BedWriter& w, const char* key) const = 0;

  plat::String toText() const;
  // A deep copy, through an encoding and a fresh decode.
  BedPtr clone() const;
};

class BedInt : public BedValue {
 public:
  explicit BedInt(int64_t value) : value_(value) {}
  BedInt& asInt() override { return *this; }
  int64_t value() const { return value_; }
  void encode(BedWriter& w) const override;
  void dump(BedWriter& w, const char* key) const override;

 private:
  int64_t value_;
};

class BedBool : public BedValue {
 public:
  explicit BedBool(bool value) : value_(value) {}
  BedBool& asBool() override { return *this; }
  bool value() const { return value_; }
  void encode(BedWriter& w) const override;
  void dump(BedWriter& w, const char* key) const override;

 private:
  bool value_;
};

// System time: 100-ns units since 1601-01-01 UTC.
class BedTime : public BedValue {
 public:
  explicit BedTime(int64_t time) : time_(time) {}
  BedTime& asTime() override { return *this; }
  int64_t value() const { return time_; }
  void encode(BedWriter& w) const override;
  void dump(BedWriter& w, const char* key) const override;

 private:
  int64_t time_;
};

class BedString : public BedValue {
 public:
  explicit BedString(const char* text, int len = -1) : text_(text ? text : "", len) {}
  explicit BedString(plat::String&& text) : text_(std::move(text)) {}
  BedString& asString() override { return *this; }
  const char* value() const { return text_.str(); }
  int length() const { return text_.length(); }
  void encode(BedWriter& w) const override;
  void dump(BedWriter& w, const char* key) const override;

 private:
  plat::String text_;
};

class BedOpaque : public BedValue {
 public:
  // A copy of the bytes; secure ones are wiped before release.
  BedOpaque(const void* data, int len, bool secure = false)
      : bytes_(static_cast<const unsigned char*>(data), len, secure) {}
  explicit BedOpaque(plat::MBuf<unsigned char>&& bytes) : bytes_(std::move(bytes)) {}
  BedOpaque& asOpaque() override { return *this; }
  const plat::MBuf<unsigned char>& value() const { return bytes_; }
  const unsigned char* data() const { return bytes_.data(); }
  int length() const { return bytes_.length(); }
  void encode(BedWriter& w) const override;
  void dump(BedWriter& w, const char* key) const override;

 private:
  plat::MBuf<unsigned char> bytes_;
};

class BedMap : public BedValue {
 public:
  struct Entry {
    plat::String key;
    BedPtr value;
  };
  using Entries = std::vector<Entry>;

  BedMap& asMap() override { return *this; }

  // "BED key '%s' not found" when absent.
  BedValue& get(const char* key) const;
  const BedPtr& getPtr(const char* key) const;
  Entries::const_iterator find(const char* key) const;
  // Replaces the value of an existing key in place, else appends an entry.
  void set(const char* key, BedPtr value);
  // The value as a sequence (BedBadType when it is not one); the shared empty
  // sequence when the key is absent.
  const BedSeq& getSeq(const char* key) const;

  Entries::const_iterator begin() const { return entries_.begin(); }
  Entries::const_iterator end() const { return entries_.end(); }
  int size() const { return int(entries_.size()); }

  void encode(BedWriter& w) const override;
  void dump(BedWriter& w, const char* key) const override;

 private:
  friend class BedDecoder;
  Entries entries_;
};

class BedSeq : public BedValue {
 public:
  BedSeq& asSeq() override { return *this; }

  // "BED index not found" out of range.
  BedValue& at(int index) const;
  const BedPtr& ptrAt(int index) const;
  void append(BedPtr value) { elements_.push_back(std::move(value)); }
  std::vector<BedPtr>::const_iterator begin() const { return elements_.begin(); }
  std::vector<BedPtr>::const_iterator end() const { return elements_.end(); }
  int size() const { return int(elements_.size()); }

  void encode(BedWriter& w) const override;
  void dump(BedWriter& w, const char* key) const override;

  // The process-wide empty sequence that BedMap::getSeq hands out.
  static const BedSeq& empty();

 private:
  friend class BedDecoder;
  std::vector<BedPtr> elements_;
};

// An item of a kind this build does not know: the raw bytes of a fixed or
// variable item (kind() -1), or a composite's kind and elements.
class BedUnknown : public BedValue {
 public:
  // A raw item: its bytes from the type byte on.
  BedUnknown(const void* bytes, int len) : raw_(static_cast<const unsigned char*>(bytes), len) {}
  explicit BedUnknown(int compositeKind) : kind_(compositeKind) {}

  int kind() const { return kind_; }
  const plat::MBuf<unsigned char>& raw() const { return raw_; }
  const std::vector<BedPtr>& elements() const { return elements_; }
  void append(BedPtr value) { elements_.push_back(std::move(value)); }

  void encode(BedWriter& w) const override;
  void dump(BedWriter& w, const char* key) const override;

 private:
  friend class BedDecoder;
  int kind_ = -1;
  plat::MBuf<unsigned char> raw_;
  std::vector<BedPtr> elements_;
};

// The state of one encoding (or one text form): the output stream, the
// texts written so far, and the text form's indentation.
class BedWriter {
 public:
  explicit BedWriter(rdr::OutStream& out) : out_(out) {}
  BedWriter(const BedWriter&) = delete;
  BedWriter& operator=(const BedWriter&) = delete;

  rdr::OutStream& out() { return out_; }

  // Smallest signed width.
  void writeInt(int kind, int64_t value);
  // Smallest unsigned width.
  void writeUnsigned(int kind, uint64_t value);
  void writeBE(uint64_t value, int width);
  // A variable item; "BED value bad length" for a negative length.
  void writeBytes(int kind, const void* bytes, int len);
  // A back-reference when the text was written before, else a String item.
  void writeString(const char* text);
  void writeCompositeHeader(int kind);

  // The text form's helpers.
  int indent() const { return indent_; }
  void setIndent(int indent) { indent_ = indent; }
  void writeText(const char* text);
  void writeText(const char* text, int len);
  void writeNewLine();

 private:
  rdr::OutStream& out_;  // not owned; outlives this
  // Text to its index; a hash rather than a scan keeps large bodies linear.
  std::unordered_map<std::string, int> strings_;
  int indent_ = 0;
};

// The state of one decode.
class BedDecoder {
 public:
  // Over bytes held by the caller; they must outlive the decoder.
  BedDecoder(const void* data, int len);
  // Over another stream, from its current position.
  explicit BedDecoder(rdr::InStream& in);
  BedDecoder(const BedDecoder&) = delete;
  BedDecoder& operator=(const BedDecoder&) = delete;

  BedPtr decodeValue();

  rdr::InStream& in() { return *in_; }
  bool ownsRange() const { return in_ == &mem_; }
  // Bytes consumed since the decode started.
  uint64_t consumed();

 private:
  struct Level;
  BedPtr decodeItem(uint8_t type);
  BedPtr decodeFixed(uint8_t type);
  plat::String decodeKey();
  plat::String referencedText(uint8_t type);
  int variableLength(uint8_t type);
  plat::String readText(int n);
  BedPtr decodeVariable(uint8_t type);
  BedPtr decodeComposite(uint8_t type);
  // Counts bytes a decode builds beyond those it consumed.
  void chargeCopy(uint64_t bytes);

  rdr::MemInStream mem_;
  rdr::InStream* in_;  // mem_ or borrowed; outlives this
  uint64_t start_;
  uint64_t limit_;
  int depth_ = 0;
  // Bytes built from back-references, counted against the limit beside the
  // consumed ones: one long text referred to many times must not copy
  // without bound.
  uint64_t copied_ = 0;
  std::vector<plat::String> strings_;
};

// The value of a response or stored body. contentType may be null; with
// requireMap the value must be a map and, over an own range, end the bytes.
BedPtr decodeBedBody(BedDecoder& decoder, const char* contentType, bool requireMap);

// The encoded bytes of key's value inside the encoded top-level map, without
// building the tree (what a signature covers). Back-references in the span
// count from the start of data.
std::pair<const unsigned char*, int> findBedValueBytes(const void* data, int len, const char* key);

// Every element's text (BedBadType for any other kind).
plat::StringList bedSeqToStringSet(const BedSeq& seq);

// The whole encoding of a value.
plat::MBuf<unsigned char> encodeBed(const BedValue& value);

template <typename T, typename... Args>
BedPtr makeBed(Args&&... args) {
  return BedPtr(new T(std::forward<Args>(args)...));
}

}  // namespace hosted
