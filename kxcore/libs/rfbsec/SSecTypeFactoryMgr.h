#pragma once

#include <cstdint>
#include <vector>

#include "io/Io.h"
#include "plat/String.h"
#include "rfb/SSecTypeFactoryMgr.h"

namespace rfbsec {

// The security-type manager of a server: the types its policy lists for
// ordinary connections and for those marked "skipAuth", filtered by the
// registered factories and the connection's properties.
class SSecTypeFactoryMgr : public rfb::SSecTypeFactoryMgr {
 public:
  SSecTypeFactoryMgr();
  ~SSecTypeFactoryMgr() override;

  // Creates the chosen type when the chosen list allows it: "Security type
  // %d not supported" without a usable factory, "Security type %s not
  // configured" when the list does not hold it (or, with "connTransfer", no
  // type of its strength).
  rfb::SSecType* create(uint32_t number, rfb::SProto* owner) override;
  void getSecTypes(std::vector<uint32_t>& types, std::vector<plat::String>* names,
                   const io::IoFlags& properties) override;

  // The factory of number when it may be used on these properties, or null.
  rfb::SSecTypeFactory* findFactory(uint32_t number, const io::IoFlags& properties) const;

  // Replaces the four lists of the policy.
  void setSecTypes(std::vector<uint32_t> ordinary, std::vector<plat::String> ordinaryNames,
                   std::vector<uint32_t> unauthenticated,
                   std::vector<plat::String> unauthenticatedNames);
  const std::vector<uint32_t>& ordinaryTypes() const { return types_; }
  const std::vector<uint32_t>& unauthenticatedTypes() const { return unauthTypes_; }

  // While false no type with more than 128 bits of encryption is found.
  bool allow256 = false;

 protected:
  const std::vector<uint32_t>& chosenTypes(const io::IoFlags& properties) const;
  const std::vector<plat::String>& chosenNames(const io::IoFlags& properties) const;

  std::vector<uint32_t> types_;
  std::vector<uint32_t> unauthTypes_;
  std::vector<plat::String> names_;
  std::vector<plat::String> unauthNames_;
};

}  // namespace rfbsec
