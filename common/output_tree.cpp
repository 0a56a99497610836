#include "common/output_tree.h"

#include <stdexcept>
#include <vector>

#include "common/message.h"
#include "common/system_error.h"
#include "common/text.h"

namespace lumo {

namespace {

// The names of a relative path, refusing anything that could leave the root.
std::vector<system::NativeString> Names(const std::filesystem::path& relative) {
  if (relative.has_root_name() || relative.has_root_directory())
    Fail(PathToUtf8(relative), " is not a path inside the output folder");
  std::vector<system::NativeString> names;
  for (const std::filesystem::path& part : relative) {
    if (part.empty() || part == "." || part == "..") Fail(PathToUtf8(relative), " is not a path inside the output folder");
    names.push_back(part.native());
  }
  return names;
}

}  // namespace

// The folders from the root to one inside it, each held open while the caller works in the
// last: on Windows, holding them keeps every folder of the way from being renamed or replaced.
class OutputTree::FolderChain {
 public:
  const system::Folder& Last() const { return folders_.empty() ? *root_ : folders_.back(); }

  FolderChain(const OutputTree& tree, const std::vector<system::NativeString>& names, std::size_t count,
              const std::string& cannotCreate)
      : root_(&tree.root_) {
    folders_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      system::Folder next;
      const system::Outcome outcome = system::OpenFolder(Last(), names[i], true, next);
      const std::string shown = PathToUtf8(Last().path / names[i]);
      switch (outcome) {
        case system::Outcome::Done: break;
        case system::Outcome::Link: Fail(shown, " is a link where a folder of the output goes; nothing is written through it");
        case system::Outcome::WrongKind: Fail(shown, " is not a folder");
        default: FailWithSystemReason(cannotCreate.empty() ? "Could not create " + shown : cannotCreate, system::LastError());
      }
      folders_.push_back(std::move(next));
    }
  }

 private:
  const system::Folder* root_;
  std::vector<system::Folder> folders_;
};

OutputTree::OutputTree(std::filesystem::path root, OutputListener* listener)
    : root_{system::Handle(), std::move(root)}, listener_(listener) {
  const std::filesystem::path path = root_.path;
  switch (system::OpenRoot(path, true, root_)) {
    case system::Outcome::Done: break;
    case system::Outcome::WrongKind: Fail(PathToUtf8(path), " is not a folder");
    default: FailWithSystemReason("Could not create " + PathToUtf8(path), system::LastError());
  }
}

OutputTree::~OutputTree() = default;

void OutputTree::CreateFolders(const std::filesystem::path& relative) const {
  const std::vector<system::NativeString> names = Names(relative);
  const FolderChain chain(*this, names, names.size(), {});
}

void OutputTree::Write(const std::filesystem::path& relative, const AtomicWriteMessages& messages,
                       const std::function<void(std::ostream&)>& write) const {
  const std::vector<system::NativeString> names = Names(relative);
  if (names.empty()) Fail(PathToUtf8(relative), " is not a path inside the output folder");
  const FolderChain chain(*this, names, names.size() - 1, messages.cannotCreate);
  SinkFactory sinks;
  if (listener_ != nullptr) sinks = [&] { return listener_->Begin(relative); };
  WriteInFolder(chain.Last(), names.back(), messages, write, sinks);
}

void OutputTree::Write(const std::filesystem::path& relative, const AtomicWriteMessages& messages,
                       std::span<const std::uint8_t> bytes) const {
  Write(relative, messages, [&](std::ostream& out) {
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  });
}

}  // namespace lumo
