#pragma once

#include <memory>

#include "rfb/ColourMapRW.h"

namespace rfb {

// An array of colours; indexes outside it read nothing and write nothing.
class ManagedColourMap : public ColourMapRW {
 public:
  // count black entries.
  explicit ManagedColourMap(int count = 0);

  void lookup(int index, Rgb* out) const override;
  int size() const override { return count_; }
  void set(int index, const Rgb& c) override;

  // Replaces the whole entry array.
  void replace(int count, std::unique_ptr<Rgb[]> entries);

 private:
  int count_ = 0;
  std::unique_ptr<Rgb[]> entries_;
};

}  // namespace rfb
