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
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/file_system.h"

namespace lumo {

// Hears every file written through a tree. Begin runs on the writing thread when the writing of
// a file begins and may return nullptr; the sink sees the file's bytes in order and is told when
// the file holds its final name. Paths are relative to the tree's root.
class OutputListener {
 public:
  virtual ~OutputListener() = default;
  virtual std::unique_ptr<WrittenFileSink> Begin(const std::filesystem::path& relative) = 0;
};

// Asks for a tree that writes nothing: every write runs its writer into a stream that keeps
// nothing, so that a run can do all its work on the data (reading, decoding, converting) and
// leave no file anywhere.
struct DiscardOutput {};

class OutputTree {
 public:
  // `root` is created when it is missing and opened (following a link there). `listener`
  // (optional) must outlive the tree.
  explicit OutputTree(std::filesystem::path root, OutputListener* listener = nullptr);
  // The tree of a folder already open (the folder a run locked, folder_lock.h): every write
  // goes through that folder's handle, never through its path again.
  explicit OutputTree(const system::Folder& root, OutputListener* listener = nullptr);
  // A tree that discards everything written to it; paths are shown relative to no root.
  explicit OutputTree(DiscardOutput);
  ~OutputTree();
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  const std::filesystem::path& Root() const { return root_.path; }
  const system::Folder& RootFolder() const { return root_; }
  // root / relative: the name messages show, as the programs always have.
  std::filesystem::path PathOf(const std::filesystem::path& relative) const { return root_.path / relative; }

  // Whether this tree discards what is written to it.
  bool Discards() const { return discards_; }

  // Writes root / relative atomically, creating the folders on the way. Fails with the
  // messages' texts (with the system's reason beside them, system_error.h); a link where a
  // folder of the tree goes fails ("<path> is a link where a folder of the output goes; nothing
  // is written through it") before anything is written, as does a file there ("<path> is not a
  // folder"). Every failure of the output itself is an OutputError; a failure the writer throws
  // on its own (its data is bad) passes through as it was thrown.
  void Write(const std::filesystem::path& relative, const AtomicWriteMessages& messages,
             const std::function<void(std::ostream&)>& write) const;
  void Write(const std::filesystem::path& relative, const AtomicWriteMessages& messages,
             std::span<const std::uint8_t> bytes) const;
  void Write(const std::filesystem::path& relative, const AtomicWriteMessages& messages, BytePieces pieces) const;

  // Creates root / relative and the folders above it, as Write does for a file's folder.
  void CreateFolders(const std::filesystem::path& relative) const;

 private:
  struct OpenFolder;
  class OpenFolders;
  // The folder of the first `count` names, each entered from the one before without following
  // links, created where missing; null for the root itself.
  std::shared_ptr<const OpenFolder> Enter(const std::vector<system::NativeString>& names, std::size_t count,
                                          const std::string& cannotCreate) const;

  system::Folder root_;  // held open for the tree's life; the root may be a link
  OutputListener* listener_;
  bool discards_ = false;
  mutable std::mutex mutex_;  // writers on several threads share the open folders
  std::unique_ptr<OpenFolders> open_;
};

}  // namespace lumo
