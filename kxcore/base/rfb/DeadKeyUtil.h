#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

namespace plat {
class JsonObject;
class StringParameter;
}  // namespace plat

namespace rfb {

// Dead-key and compose tables: how to type a character the keyboard has no
// key for as a dead key and a base key. Built in, optionally extended from
// the JSON file named by DeadKeyFile.
class DeadKeyUtil {
 public:
  struct ComposeEntry {
    uint32_t composed;
    uint32_t dead;
    uint32_t base;
  };
  struct DeadKeyPair {
    uint32_t spacing;
    uint32_t dead;
  };

  DeadKeyUtil();
  DeadKeyUtil(const DeadKeyUtil&) = delete;
  DeadKeyUtil& operator=(const DeadKeyUtil&) = delete;

  // Back to the built-in pairs, then the file's tables; a missing or broken
  // file is logged and leaves what was loaded before it failed.
  void readDeadKeys();

  // The dead and base keysyms composing keysym; the table registered last
  // wins.
  bool compose(uint32_t keysym, uint32_t* dead, uint32_t* base) const;
  // The composed keysym of the first entry (earliest table first), or 0.
  uint32_t composedFor(uint32_t dead, uint32_t base) const;
  uint32_t deadForSpacing(uint32_t spacing) const;
  uint32_t spacingForDead(uint32_t dead) const;

  // Member name of object as [[spacing, dead], ...] in hex; the pairs become
  // the current pair table. False when there is no such member.
  bool readPairsIfPresent(const plat::JsonObject& object, const char* name);
  // Member name as [[composed, dead, base], ...] in hex, registered as a
  // compose table. False when there is none or entries were read before.
  bool readCompsIfPresent(const plat::JsonObject& object, const char* name);

  // Dead-key and compose-key state machine: true when it takes the event,
  // with the keysyms to produce instead appended to out.
  bool keyEvent(uint32_t keysym, bool down, std::vector<uint32_t>& out);

  static plat::StringParameter& deadKeyFile();

 private:
  void registerTable(std::span<const ComposeEntry> table);

  std::map<uint32_t, const ComposeEntry*> composeIndex;  // into tables' entries
  std::vector<std::span<const ComposeEntry>> tables;     // built-in ones and fileComps
  std::span<const DeadKeyPair> pairs;                    // built-in or filePairs
  std::vector<DeadKeyPair> filePairs;
  std::vector<ComposeEntry> fileComps;  // never resized once registered

  uint32_t pendingDead = 0;
  std::set<uint32_t> takenKeys;
  bool composeFlag = false;
};

}  // namespace rfb
