#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ft/FileMetadata.h"
#include "ft/FileProxy.h"
#include "ft/MsgWriter.h"

namespace ft {

// The entries of a share that one listing request asks for: those strictly
// below relName, at most depth levels down (0: no limit); deeper entries
// are stood in for by one directory entry for their ancestor at the limit.
class PartialShareEnum : public MsgWriter::ShareEnum {
 public:
  using List = std::vector<std::unique_ptr<FileProxy>>;

  // files: not owned; outlives the enumeration and is not changed meanwhile.
  PartialShareEnum(const List& files, List::size_type startPosition, const char* relName,
                   int depth);
  ~PartialShareEnum() override;

  const FileMetadata* current() override;
  void next() override;

  // List positions passed since the start position.
  List::size_type passed() const { return cur_ - begin_; }

 private:
  void seek();
  // Where the part of name below relName starts, or npos when name is not
  // strictly below it.
  static std::string::size_type below(const std::string& name, const std::string& dir);

  const List& files_;  // not owned
  List::size_type begin_;
  List::size_type cur_;
  std::string relName_;
  int depth_;
  std::string lastAncestor_;  // the deep entries' ancestor met last
  bool synthetic_ = false;
  FileMetadata syntheticEntry_;
};

}  // namespace ft
