/*
 * Walks the share's list in order, resting cur_ only where there is something to send or at the
 * end. The constructor and next both finish in seek, which passes over entries outside the
 * request, stops on one that goes out as it is, or prepares a synthetic directory in place of a
 * deeper one, so current merely reports.
 */
#include "ft/PartialShareEnum.h"

namespace ft {

PartialShareEnum::PartialShareEnum(const List& files, List::size_type startPosition,
                                   const char* relName, int depth)
    : files_(files),
      begin_(startPosition > files.size() ? files.size() : startPosition),
      cur_(begin_),
      relName_(relName ? relName : ""),
      depth_(depth) {
  seek();
}

PartialShareEnum::~PartialShareEnum() = default;

const FileMetadata* PartialShareEnum::current() {
  if (synthetic_) return &syntheticEntry_;
  if (cur_ >= files_.size()) return nullptr;
  return files_[cur_].get();
}

// A synthetic entry stands for the deep one at cur_, so one step passes both.
void PartialShareEnum::next() {
  if (cur_ < files_.size()) cur_++;
  seek();
}

// For dir docs, docs/a gives 5, while docs2/a and docs itself give npos.
std::string::size_type PartialShareEnum::below(const std::string& name, const std::string& dir) {
  if (dir.empty()) return 0;
  if (name.compare(0, dir.size(), dir) != 0) return std::string::npos;
  if (dir.back() == '/') return dir.size();
  if (name.size() > dir.size() && name[dir.size()] == '/') return dir.size() + 1;
  return std::string::npos;
}

void PartialShareEnum::seek() {
  synthetic_ = false;
  for (; cur_ < files_.size(); cur_++) {
    const std::string& n = files_[cur_]->name;
    const std::string::size_type pos = below(n, relName_);
    // Not below relName, or relName itself.
    if (pos == std::string::npos || pos >= n.size()) continue;
    if (depth_ <= 0) return;
    std::string::size_type cut = pos;
    int slashes = 0;
    // With relName docs and depth 1, docs/a/b.txt is cut to docs/a; at depth 2 it is sent whole.
    for (; cut < n.size(); cut++) {
      if (n[cut] == '/' && ++slashes == depth_) break;
    }
    if (cut >= n.size()) return;
    // Too deep: its ancestor at the limit stands for it, once.
    const std::string ancestor = n.substr(0, cut);
    // Entries of one deep directory come in runs: the ancestor found last
    // stays dealt with, without a look back over the whole list.
    if (ancestor == lastAncestor_) continue;
    bool dealtWith = false;
    // Starts at 0, not begin_, so an ancestor already covered before the start position gets no
    // second entry.
    for (List::size_type i = 0; i < cur_ && !dealtWith; i++) {
      const std::string& earlier = files_[i]->name;
      if (earlier == ancestor) {
        dealtWith = true;
      } else {
        const std::string::size_type p = below(earlier, ancestor);
        dealtWith = p != std::string::npos && p < earlier.size();
      }
    }
    lastAncestor_ = ancestor;
    if (dealtWith) continue;
    syntheticEntry_ = FileMetadata(ancestor.c_str(), FileMetadata::kDirectory, 0, 0, 0, 0);
    synthetic_ = true;
    return;
  }
}

}  // namespace ft
