/*
 * Maps encoding numbers to the factories that build their encoders, and lists the registered
 * numbers in a buffer kept between calls. Map and buffer are function-local statics, made at first
 * use, so registering works even from another file's static initialiser.
 */
#include "rfbenc/encoderRegistry.h"

#include <map>

#include "plat/String.h"

namespace rfb {

namespace {

std::map<int, EncoderFactory>& registry() {
  static std::map<int, EncoderFactory> map;
  return map;
}

// The list registeredEncodings hands out, refilled by every call.
struct EncodingList {
  int* data = nullptr;  // owned; new[]
  int count = 0;
  int capacity = 0;
  bool wipe = false;
};

EncodingList& encodingList() {
  static EncodingList list;
  return list;
}

}  // namespace

void registerEncoder(int encoding, EncoderFactory factory, bool add) {
  if (add)
    registry()[encoding] = factory;
  else
    registry().erase(encoding);
}

bool isEncodingRegistered(int encoding) {
  return registry().count(encoding) != 0;
}

std::unique_ptr<Encoder> createEncoder(int encoding, EncoderCallback* writer) {
  auto it = registry().find(encoding);
  // An entry with an empty factory counts as absent: the caller gets null and nothing is called.
  if (it == registry().end() || !it->second) return nullptr;
  return it->second(writer, encoding);
}

std::span<const int> registeredEncodings() {
  EncodingList& list = encodingList();
  int count = int(registry().size());
  // Grows to the exact count, and shrinks only a buffer of 128 or more that is under half full: at
  // capacity 128, 64 entries keep it and 63 reallocate.
  if (list.capacity < count || (list.capacity >= 128 && count < list.capacity / 2)) {
    if (list.data && list.wipe) plat::secureZero(list.data, sizeof(int) * size_t(list.capacity));
    delete[] list.data;
    list.data = count ? new int[size_t(count)] : nullptr;
    list.capacity = count;
  } else if (list.wipe && list.capacity > count) {
    plat::secureZero(list.data + count, sizeof(int) * size_t(list.capacity - count));
  }
  int i = 0;
  for (const auto& entry : registry())
    list.data[i++] = entry.first;
  list.count = count;
  return {list.data, size_t(count)};
}

}  // namespace rfb
