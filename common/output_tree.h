#pragma once
// The folder a run writes into. Every output of a run is written through its OutputTree, by a
// path relative to the folder the user named, so that:
//   - nothing is written outside that folder: the folders of the tree are created and entered
//     from the root without following links (the root itself may be a link: the user named it);
//   - every file appears completely or not at all (the atomic writer, atomic_file.h);
//   - whoever runs the job hears of every file the run completes, through the listener it
//     handed in, instead of through process-wide state.
// Relative paths are built with operator/ from the names the programs know ("Worlds",
// a world's title, ...); they never hold "..", a root or a drive.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <span>

#include "common/atomic_file.h"

namespace lumo {

// Hears every file written through a tree. Begin runs on the writing thread when the writing of
// a file begins and may return nullptr; the sink sees the file's bytes in order and is told when
// the file holds its final name. Paths are relative to the tree's root.
class OutputListener {
 public:
  virtual ~OutputListener() = default;
  virtual std::unique_ptr<WrittenFileSink> Begin(const std::filesystem::path& relative) = 0;
};

class OutputTree {
 public:
  // `root` is created when it is missing. `listener` (optional) must outlive the tree.
  explicit OutputTree(std::filesystem::path root, OutputListener* listener = nullptr);
  ~OutputTree();
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  // root / relative: the name messages show, as the programs always have.
  std::filesystem::path PathOf(const std::filesystem::path& relative) const { return root_ / relative; }

  // Writes root / relative atomically, creating the folders on the way. Fails with the
  // messages' texts; a link where a folder of the tree goes fails before anything is written.
  void Write(const std::filesystem::path& relative, const AtomicWriteMessages& messages,
             const std::function<void(std::ostream&)>& write) const;
  void Write(const std::filesystem::path& relative, const AtomicWriteMessages& messages,
             std::span<const std::uint8_t> bytes) const;

  // Creates root / relative and the folders above it, as Write does for a file's folder.
  void CreateFolders(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path root_;
  OutputListener* listener_;
};

}  // namespace lumo
