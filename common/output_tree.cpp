#include "common/output_tree.h"

#include <system_error>

namespace lumo {

OutputTree::OutputTree(std::filesystem::path root, OutputListener* listener)
    : root_(std::move(root)), listener_(listener) {
  std::filesystem::create_directories(root_);
}

OutputTree::~OutputTree() = default;

void OutputTree::CreateFolders(const std::filesystem::path& relative) const {
  std::filesystem::create_directories(root_ / relative);
}

void OutputTree::Write(const std::filesystem::path& relative, const AtomicWriteMessages& messages,
                       const std::function<void(std::ostream&)>& write) const {
  if (relative.has_parent_path()) CreateFolders(relative.parent_path());
  SinkFactory sinks;
  if (listener_ != nullptr) sinks = [&] { return listener_->Begin(relative); };
  WriteFileAtomically(root_ / relative, messages, write, sinks);
}

void OutputTree::Write(const std::filesystem::path& relative, const AtomicWriteMessages& messages,
                       std::span<const std::uint8_t> bytes) const {
  Write(relative, messages, [&](std::ostream& out) {
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  });
}

}  // namespace lumo
