/*
 * Turns trees of typed values into tagged bytes and back. Encoding goes through each value's
 * virtual encode, which drives a BedWriter; decoding goes through BedDecoder::decodeValue, which
 * reads a type byte, picks a branch by its range and calls itself for the counts and elements of
 * containers. Both sides number texts in the order they appear in full, map keys included, so an
 * encoding has to be read from its start and in order for back-references to resolve. The decoder
 * carries a depth counter and a byte limit that are checked as items are read. Malformed input
 * ends in an exception rather than a partial value.
 */
#include "hosted/Bed.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_set>

#include "plat/EndOfStream.h"
#include "plat/Time.h"
#include "plat/utf8.h"
#include "rdr/MemOutStream.h"

namespace hosted {

plat::IntParameter maxBedSize("_MaxBedSize", "", 16777216, false, nullptr, 0, INT_MAX);

namespace {

constexpr int kMaxDepth = 32;
// One below INT32_MAX, so an accepted count fits an int and count * 8 cannot overflow 64 bits.
constexpr uint64_t kMaxCount = 2147483646;

// Kinds sit in the low five bits of the type byte and mean different things by range: 1 is Int in
// a fixed item, Opaque in a variable one and Seq in a composite. They are part of the encoded
// form, so renumbering them breaks data already written.
enum : int { kFixedRef = 0, kFixedInt = 1, kFixedTime = 2, kFixedBool = 3 };
enum : int { kVarString = 0, kVarOpaque = 1 };
enum : int { kCompMap = 0, kCompSeq = 1 };

// Whole type bytes, width included: 0x62 is kind 2 with width 8, and 0x03 is kind 3 with width 1.
// decodeFixed keeps a Time or Bool of another width as a BedUnknown.
constexpr uint8_t kTypeTime = 0x62;
constexpr uint8_t kTypeBool = 0x03;

// Time packing: bits 47-60 year, 43-46 month, 38-42 day, 33-37 hour,
// 27-32 minute, 21-26 second, 11-20 milliseconds, 0-10 signed offset in
// minutes east of UTC.
uint64_t packTime(int64_t time) {
  struct tm f = plat::breakDownTime(time);
  // A millisecond is 10000 units of 100 ns. Anything finer is dropped, so a time comes back from
  // an encoding in whole milliseconds.
  int64_t ms = (time / 10000) % 1000;
  // The remainder of a negative time is negative; -5 becomes 995, which fits the field and keeps
  // sign bits out of its neighbours.
  if (ms < 0) ms += 1000;
  uint64_t year = uint64_t(f.tm_year + 1900) & 0x3FFF;
  return (year << 47) | (uint64_t(f.tm_mon + 1) << 43) | (uint64_t(f.tm_mday) << 38) |
         (uint64_t(f.tm_hour) << 33) | (uint64_t(f.tm_min) << 27) | (uint64_t(f.tm_sec) << 21) |
         (uint64_t(ms) << 11);
}

// Writes *out only on success. The packed fields are local time at the stated offset, so the
// offset is subtracted to reach UTC: +60 takes off 60 * 600000000 units, one hour.
bool unpackTime(uint64_t v, int64_t* out) {
  if (v >= (uint64_t(1) << 61)) return false;
  int year = int(v >> 47);
  int month = int((v >> 43) & 0xF);
  int day = int((v >> 38) & 0x1F);
  int hour = int((v >> 33) & 0x1F);
  int minute = int((v >> 27) & 0x3F);
  int second = int((v >> 21) & 0x3F);
  int ms = int((v >> 11) & 0x3FF);
  int offset = int(v & 0x7FF);
  // The offset is an 11-bit two's complement number: 0x7C4 is 1988, and 1988 - 2048 gives -60, one
  // hour west.
  if (offset & 0x400) offset -= 0x800;
  if (ms > 999) return false;
  int64_t t;
  if (!plat::makeTimeChecked(year, month, day, hour, minute, second, &t)) return false;
  *out = t + int64_t(ms) * 10000 - int64_t(offset) * 600000000;
  return true;
}

// Undoes the narrowing of writeInt: the single byte 0xFF read as 255 becomes -1. Back-references,
// lengths and times are unsigned and must not pass through here.
int64_t signExtend(uint64_t v, int width) {
  switch (width) {
    case 1:
      return int8_t(v);
    case 2:
      return int16_t(v);
    case 4:
      return int32_t(v);
    default:
      return int64_t(v);
  }
}

uint64_t readBE(rdr::InStream& in, int width) {
  switch (width) {
    case 1:
      return in.readU8();
    case 2:
      return in.readU16();
    case 4:
      return in.readU32();
    default:
      return in.readU64();
  }
}

// readBytes hands out its own buffer when the bytes are all there.
void readInto(rdr::InStream& in, unsigned char* dst, int n) {
  if (n <= 0) return;
  const void* p = in.readBytes(dst, n);
  // The bytes may have stayed in the stream's buffer, in which case dst is still unfilled.
  if (p != dst) memcpy(dst, p, size_t(n));
}

int widthOf(uint8_t type) {
  // Bits 5-6 hold the power of two: 0x21 gives 2 and 0x62 gives 8. In a variable item both bits
  // set would make the byte 0xE0 or more, a composite, so its length has at most 4 bytes.
  return 1 << ((type >> 5) & 3);
}

[[noreturn]] void decodeError() {
  throw BedException("BED decode error");
}

}  // namespace

BedException::BedException(const char* text) noexcept : plat::Exception(text) {
  setType("HostedBED");
}

BedException::BedException(plat::FmtTag, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  setMessageVf(format, args);
  va_end(args);
  setType("HostedBED");
}

BedBadType::BedBadType() noexcept : BedException("Unexpected BED type") {}

// Values.

BedValue::~BedValue() = default;
// Reached by any class that does not override the accessor; BedUnknown overrides none, so each
// typed access to it throws.
BedInt& BedValue::asInt() {
  throw BedBadType();
}
BedBool& BedValue::asBool() {
  throw BedBadType();
}
BedTime& BedValue::asTime() {
  throw BedBadType();
}
BedString& BedValue::asString() {
  throw BedBadType();
}
BedOpaque& BedValue::asOpaque() {
  throw BedBadType();
}
BedMap& BedValue::asMap() {
  throw BedBadType();
}
BedSeq& BedValue::asSeq() {
  throw BedBadType();
}

// Since this is a real decode, its limits apply: a tree nested too deeply or encoded too large for
// _MaxBedSize throws here. A value shared by several containers becomes a separate object in each
// place.
BedPtr BedValue::clone() const {
  plat::MBuf<unsigned char> bytes = encodeBed(*this);
  BedDecoder d(bytes.data(), bytes.length());
  return d.decodeValue();
}

void BedInt::encode(BedWriter& w) const {
  w.writeInt(kFixedInt, value_);
}
void BedBool::encode(BedWriter& w) const {
  w.writeUnsigned(kFixedBool, value_ ? 1 : 0);
}
void BedTime::encode(BedWriter& w) const {
  w.writeUnsigned(kFixedTime, packTime(time_));
}
void BedString::encode(BedWriter& w) const {
  w.writeString(text_.str());
}
void BedOpaque::encode(BedWriter& w) const {
  w.writeBytes(kVarOpaque, bytes_.data(), bytes_.length());
}

// The reference points into the entry, so a later set on this map may invalidate it or change what
// it refers to.
const BedPtr& BedMap::getPtr(const char* key) const {
  auto it = find(key);
  if (it == entries_.end()) throw BedException(plat::kFmt, "BED key '%s' not found", key);
  return it->value;
}

BedValue& BedMap::get(const char* key) const {
  return *getPtr(key);
}

BedMap::Entries::const_iterator BedMap::find(const char* key) const {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (strcmp(it->key.str(), key) == 0) return it;
  return entries_.end();
}

void BedMap::set(const char* key, BedPtr value) {
  for (Entry& e : entries_) {
    if (strcmp(e.key.str(), key) == 0) {
      e.value = std::move(value);
      return;
    }
  }
  entries_.push_back(Entry{plat::String(key), std::move(value)});
}

const BedSeq& BedMap::getSeq(const char* key) const {
  auto it = find(key);
  if (it == entries_.end()) return BedSeq::empty();
  return it->value->asSeq();
}

void BedMap::encode(BedWriter& w) const {
  w.writeCompositeHeader(kCompMap);
  // Keys and values are counted separately, so three entries are written as 6; decodeComposite
  // halves the count again and refuses an odd one.
  w.writeInt(kFixedInt, 2 * int64_t(entries_.size()));
  for (const Entry& e : entries_) {
    w.writeString(e.key.str());
    e.value->encode(w);
  }
}

BedValue& BedSeq::at(int index) const {
  return *ptrAt(index);
}

const BedPtr& BedSeq::ptrAt(int index) const {
  if (index < 0 || index >= int(elements_.size())) throw BedException("BED index not found");
  return elements_[index];
}

void BedSeq::encode(BedWriter& w) const {
  w.writeCompositeHeader(kCompSeq);
  w.writeInt(kFixedInt, int64_t(elements_.size()));
  for (const BedPtr& e : elements_)
    e->encode(w);
}

const BedSeq& BedSeq::empty() {
  // Made before main runs by the first caller's static initialisation at the
  // latest; never handed out for changing.
  static BedSeq* seq = new BedSeq;
  return *seq;
}

void BedUnknown::encode(BedWriter& w) const {
  if (kind_ < 0) {
    // Raw bytes bypass the writer's text table, which stays in step because a raw item never adds
    // to the decoder's table either.
    w.out().writeBytes(raw_.data(), raw_.length());
    return;
  }
  w.writeCompositeHeader(kind_);
  w.writeInt(kFixedInt, int64_t(elements_.size()));
  for (const BedPtr& e : elements_)
    e->encode(w);
}

plat::MBuf<unsigned char> encodeBed(const BedValue& value) {
  // A fresh writer starts with an empty text table, so the result depends on no earlier encoding.
  rdr::MemOutStream out;
  BedWriter w(out);
  value.encode(w);
  return out.takeBuffer();
}

plat::StringList bedSeqToStringSet(const BedSeq& seq) {
  // The views borrow the texts of the sequence's own elements, which stay alive throughout.
  // Sorting first puts equal texts side by side, as std::unique needs: b, a, b ends as a, b.
  std::vector<std::string_view> texts;
  texts.reserve(seq.size());
  for (const BedPtr& e : seq)
    texts.emplace_back(e->asString().value());
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  plat::StringList set;
  for (std::string_view t : texts)
    set.add(std::string(t).c_str());
  return set;
}

// Writer.

void BedWriter::writeBE(uint64_t value, int width) {
  for (int i = width - 1; i >= 0; i--)
    out_.writeU8(uint8_t(value >> (8 * i)));
}

// The range test is signed, so 200 does not fit one byte and is written as 21 00 C8, where
// writeUnsigned with kind 0 gives 00 C8. Using the unsigned form for an Int would make 200 decode
// as -56.
void BedWriter::writeInt(int kind, int64_t value) {
  int w = value >= -128 && value <= 127              ? 0
          : value >= -32768 && value <= 32767        ? 1
          : value >= INT32_MIN && value <= INT32_MAX ? 2
                                                     : 3;
  out_.writeU8(uint8_t(kind | (w << 5)));
  writeBE(uint64_t(value), 1 << w);
}

void BedWriter::writeUnsigned(int kind, uint64_t value) {
  int w = value < 256 ? 0 : value < 65536 ? 1 : value < (uint64_t(1) << 32) ? 2 : 3;
  out_.writeU8(uint8_t(kind | (w << 5)));
  writeBE(value, 1 << w);
}

void BedWriter::writeBytes(int kind, const void* bytes, int len) {
  if (len < 0) throw BedException("BED value bad length");
  int w = len < 256 ? 0 : len < 65536 ? 1 : 2;
  out_.writeU8(uint8_t(0x80 | kind | (w << 5)));
  writeBE(uint64_t(len), 1 << w);
  out_.writeBytes(bytes, len);
}

void BedWriter::writeString(const char* text) {
  // The size is taken before the insertion, so a new text gets the number of texts before it,
  // matching the index at which readText stores it.
  auto [it, added] = strings_.try_emplace(text, int(strings_.size()));
  if (!added) {
    writeUnsigned(kFixedRef, uint64_t(it->second));
    return;
  }
  writeBytes(kVarString, text, int(strlen(text)));
}

void BedWriter::writeCompositeHeader(int kind) {
  out_.writeU8(uint8_t(0xE0 | kind));
}

void BedWriter::writeText(const char* text) {
  writeText(text, int(strlen(text)));
}
void BedWriter::writeText(const char* text, int len) {
  out_.writeBytes(text, len);
}
void BedWriter::writeNewLine() {
  out_.writeU8('\n');
}

// Decoder.

BedDecoder::BedDecoder(const void* data, int len)
    : mem_(data, len), in_(&mem_), start_(0), limit_(uint64_t(maxBedSize.getValue())) {}

// mem_ stays empty and in_ points at the borrowed stream, which makes ownsRange false. Recording
// the position lets consumed() start at 0 even in mid-stream.
BedDecoder::BedDecoder(rdr::InStream& in)
    : mem_(nullptr, 0), in_(&in), start_(in.pos()), limit_(uint64_t(maxBedSize.getValue())) {}

uint64_t BedDecoder::consumed() {
  return in_->pos() - start_;
}

void BedDecoder::chargeCopy(uint64_t bytes) {
  copied_ += bytes;
  if (copied_ + consumed() >= limit_) throw BedException("BED data too large");
}

// Guards one item for as long as it is being decoded. The reference shares the decoder's counter,
// so the destructor steps back on a normal return and on an exception alike. A composite's count
// is itself an item one level down, so a composite at depth 32 fails even when it is empty.
struct BedDecoder::Level {
  explicit Level(BedDecoder& d) : depth(++d.depth_) {
    // A constructor that throws runs no destructor: step back first.
    if (depth > kMaxDepth) {
      depth--;
      throw BedException("Unsupported nesting");
    }
    if (d.consumed() >= d.limit_) {
      depth--;
      throw BedException("BED data too large");
    }
  }
  ~Level() { depth--; }
  int& depth;
};

BedPtr BedDecoder::decodeValue() {
  Level level(*this);
  return decodeItem(in_->readU8());
}

BedPtr BedDecoder::decodeItem(uint8_t type) {
  if (type >= 0xE0) return decodeComposite(type);
  if (type >= 0x80) return decodeVariable(type);
  return decodeFixed(type);
}

// A map key: as decodeValue, but a text goes straight into the key without
// a value object of its own.
plat::String BedDecoder::decodeKey() {
  Level level(*this);
  uint8_t type = in_->readU8();
  // Both ways of writing a text are taken here and on the next test. What is left cannot yield a
  // BedString, so the asString call below ends it with BedBadType.
  if (type < 0x80 && (type & 0x1F) == kFixedRef) return referencedText(type);
  if (type >= 0x80 && type < 0xE0 && (type & 0x1F) == kVarString)
    return readText(variableLength(type));
  BedPtr other = decodeItem(type);
  return plat::String(other->asString().value());
}

plat::String BedDecoder::referencedText(uint8_t type) {
  uint64_t v = readBE(*in_, widthOf(type));
  if (v >= strings_.size()) decodeError();
  const plat::String& text = strings_[size_t(v)];
  // Charged before the copy is made, so a reference that would cross the limit costs nothing more.
  chargeCopy(uint64_t(text.length()));
  return plat::String(text);
}

int BedDecoder::variableLength(uint8_t type) {
  uint64_t len = readBE(*in_, widthOf(type));
  // The first test keeps the sum in the second from wrapping. The limit is configured up to
  // INT_MAX, so the cast to int below loses nothing.
  if (len >= limit_ || len + consumed() >= limit_)
    throw BedException("BED variable data too large");
  return int(len);
}

plat::String BedDecoder::readText(int n) {
  // Read in place when the stream holds the bytes; a copy only across refills.
  plat::MBuf<unsigned char> bytes;
  const char* begin = "";
  if (n > 0) {
    if (in_->nUnread() < n) bytes.assign(nullptr, n);
    begin = static_cast<const char*>(in_->readBytes(bytes.data(), n));
  }
  if (!plat::isValidUtf8(begin, begin + n)) decodeError();
  // All n bytes must be valid UTF-8, but the text ends at the first NUL: the five bytes of ab,
  // NUL, cd give a text of length 2. The table gets the same shortened text, so later references
  // agree with it.
  int textLen = int(strnlen(begin, size_t(n)));
  strings_.emplace_back(begin, textLen);
  return plat::String(begin, textLen);
}

BedPtr BedDecoder::decodeFixed(uint8_t type) {
  int width = widthOf(type);
  uint64_t v = readBE(*in_, width);
  int kind = type & 0x1F;
  if (kind == kFixedRef) {
    if (v >= strings_.size()) decodeError();
    const plat::String& text = strings_[size_t(v)];
    chargeCopy(uint64_t(text.length()));
    return makeBed<BedString>(text.str());
  }
  if (kind == kFixedInt) return makeBed<BedInt>(signExtend(v, width));
  if (type == kTypeTime) {
    int64_t t;
    if (!unpackTime(v, &t)) decodeError();
    return makeBed<BedTime>(t);
  }
  if (type == kTypeBool) {
    if (v > 1) decodeError();
    return makeBed<BedBool>(v == 1);
  }
  // Room for the type byte and the widest value, 8 bytes. Rebuilding it at the original width lets
  // the item be written again byte for byte.
  unsigned char raw[9];
  raw[0] = type;
  for (int i = 0; i < width; i++)
    raw[1 + i] = uint8_t(v >> (8 * (width - 1 - i)));
  return makeBed<BedUnknown>(raw, 1 + width);
}

BedPtr BedDecoder::decodeVariable(uint8_t type) {
  int width = widthOf(type);
  int n = variableLength(type);
  int kind = type & 0x1F;
  if (kind == kVarString) return makeBed<BedString>(readText(n));
  if (kind == kVarOpaque) {
    plat::MBuf<unsigned char> bytes(n);
    bytes.setSecure(false);
    readInto(*in_, bytes.data(), n);
    return makeBed<BedOpaque>(std::move(bytes));
  }
  // The sum cannot overflow: the type and length bytes are already consumed, and variableLength
  // made sure that they and n together stay under the limit.
  plat::MBuf<unsigned char> raw(1 + width + n);
  raw.setSecure(false);
  raw.data()[0] = type;
  for (int i = 0; i < width; i++)
    raw.data()[1 + i] = uint8_t(uint64_t(n) >> (8 * (width - 1 - i)));
  readInto(*in_, raw.data() + 1 + width, n);
  return makeBed<BedUnknown>(raw.data(), raw.length());
}

BedPtr BedDecoder::decodeComposite(uint8_t type) {
  BedPtr countItem = decodeValue();
  // A negative count turns into a huge unsigned one and fails the next test. Each element is
  // weighed as 8 bytes before room is reserved: with a limit of 16777216, a count of 2097152 is
  // refused outright.
  uint64_t count = uint64_t(countItem->asInt().value());
  if (count > kMaxCount || count * 8 >= limit_ || count * 8 + consumed() >= limit_)
    throw BedException("BED composite bad length");
  int kind = type & 0x1F;
  if (kind == kCompMap) {
    if (count & 1) throw BedException("BED map bad length");
    auto map = new BedMap;
    // Takes ownership at once, so the map is released if a later key or value throws.
    BedPtr result(map);
    // Besides saving reallocations, this keeps the entries from moving while the views in keys
    // point at their texts.
    map->entries_.reserve(size_t(count / 2));
    // Small maps scan their keys; larger ones hash them, as a scan per key
    // would make a large map cost the square of its size.
    constexpr uint64_t kScanEntries = 16;
    std::unordered_set<std::string_view> keys;
    for (uint64_t i = 0; i < count / 2; i++) {
      plat::String key = decodeKey();
      BedPtr value = decodeValue();
      map->entries_.push_back(BedMap::Entry{std::move(key), std::move(value)});
      std::string_view added = map->entries_.back().key.str();
      if (count / 2 <= kScanEntries) {
        for (uint64_t k = 0; k < i; k++)
          if (added == map->entries_[size_t(k)].key.str()) decodeError();
      } else if (!keys.insert(added).second) {
        decodeError();
      }
    }
    return result;
  }
  if (kind == kCompSeq) {
    auto seq = new BedSeq;
    BedPtr result(seq);
    seq->elements_.reserve(size_t(count));
    for (uint64_t i = 0; i < count; i++)
      seq->elements_.push_back(decodeValue());
    return result;
  }
  // Any count is allowed here, odd ones too. Elements are decoded rather than kept raw so that
  // their texts enter the table and later references still resolve.
  auto unknown = new BedUnknown(kind);
  BedPtr result(unknown);
  unknown->elements_.reserve(size_t(count));
  for (uint64_t i = 0; i < count; i++)
    unknown->elements_.push_back(decodeValue());
  return result;
}

// Body helpers.

namespace {

bool isBedContentType(const char* type) {
  return strcmp(type, kBedMediaType) == 0 || strcmp(type, "application/octet-stream") == 0;
}

}  // namespace

BedPtr decodeBedBody(BedDecoder& decoder, const char* contentType, bool requireMap) {
  // A null type skips the check. Otherwise an exact match is tried first, then one with outer
  // blanks trimmed and ASCII letters lowered; parameters after the type are not stripped and make
  // it fail.
  if (contentType && !isBedContentType(contentType)) {
    std::string t(contentType);
    const char* blanks = " \t\r\n";
    size_t first = t.find_first_not_of(blanks);
    size_t last = t.find_last_not_of(blanks);
    t = first == std::string::npos ? std::string() : t.substr(first, last - first + 1);
    for (char& c : t)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (!isBedContentType(t.c_str())) throw BedException("Unknown Content-Type");
  }
  BedPtr value;
  try {
    value = decoder.decodeValue();
  } catch (const rdr::EndOfStream&) {
    throw BedException("Truncated BED");
  }
  if (requireMap) {
    // Called only for the BedBadType it throws on anything but a map. A borrowed stream may go on
    // with other data, so only an own range has to be used up.
    value->asMap();
    if (decoder.ownsRange() && !decoder.in().atEnd())
      throw BedException("Trailing bytes after BED");
  }
  return value;
}

std::pair<const unsigned char*, int> findBedValueBytes(const void* data, int len, const char* key) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (len < 1 || bytes[0] != 0xE0) throw BedException("BED data not a map");
  // The decoder starts after the type byte, hence the bytes + 1 in the result. For a map of a to
  // 5, E0 01 02 80 01 61 01 05, the count and key consume 5 bytes, so the span starts at bytes + 6
  // and is 2 long.
  BedDecoder d(bytes + 1, len - 1);
  int64_t count = d.decodeValue()->asInt().value();
  if (count < 0 || (count & 1)) decodeError();
  for (int64_t i = 0; i < count / 2; i++) {
    BedPtr k = d.decodeValue();
    bool match = strcmp(k->asString().value(), key) == 0;
    uint64_t before = d.consumed();
    // Values that do not match are decoded too: this finds where they end and records their texts,
    // which later keys may refer to.
    d.decodeValue();
    if (match) return {bytes + 1 + before, int(d.consumed() - before)};
  }
  throw BedException(plat::kFmt, "BED key '%s' not found", key);
}

}  // namespace hosted
