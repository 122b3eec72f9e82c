#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "plat/String.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace kxauth {

// One step of a flow: a method and what must satisfy it (for method 1 the
// name of a password verifier).
struct FlowStep {
  FlowStep() = default;
  FlowStep(uint32_t method_, const char* text_) : method(method_), text(text_) {}
  uint32_t method = 0;
  plat::String text;  // may be null
  // Null equals null only.
  bool textEquals(const char* other) const;
};

using Flow = std::vector<FlowStep>;

// Alternatives of chained steps, the first preferred. An empty flow needs
// nothing (more); the viewer is in once any flow is empty.
class SAuthFlows : public std::vector<Flow> {
 public:
  bool containsMethod(uint32_t method) const;
  bool containsText(const char* text) const;
  // The first-step texts of the non-empty flows whose first step has the
  // method (-1: every method), in flow order.
  std::vector<plat::String> firstTexts(int64_t method) const;
  // The distinct texts, null first, then byte order.
  std::vector<plat::String> textSet() const;
  // Removes every flow with a step of one of the methods.
  void removeFlowsWith(const std::vector<uint32_t>& methods);
  // Moves the flows whose first step is (method, text) past it and drops
  // all others; returns the first flow left. plat::AssertionFail (raised,
  // not fatal) when none is left.
  const Flow& advance(uint32_t method, const char* text);

  // u16 flow count, per flow u16 step count, per step u16 method and u8
  // length and text (cut to 255 bytes). plat::Exception when the counts do
  // not fit (the configuration can make such lists).
  void write(rdr::OutStream& os) const;
  // Replaces the flows; texts are made valid UTF-8.
  void read(rdr::InStream& is);
};

}  // namespace kxauth
