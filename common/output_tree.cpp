#include "common/output_tree.h"

#include <map>
#include <streambuf>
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

// Accepts every byte and keeps none.
class DiscardingBuffer final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  // A writer may seek back to complete a header it wrote first.
  pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(off_type(0)); }
  pos_type seekpos(pos_type position, std::ios_base::openmode) override { return position; }
};

// Runs `action`, turning every failure into an OutputError (with the system's reason, where the
// failure carried one), unless `dataFailed` says the writer itself threw it.
template <class Action>
void AsOutputFailure(const bool& dataFailed, const Action& action) {
  try {
    action();
  } catch (const OutputError&) {
    throw;
  } catch (const SystemError& error) {
    if (dataFailed) throw;
    throw OutputError(error.what(), error.Reason());
  } catch (const std::runtime_error& error) {
    if (dataFailed) throw;
    throw OutputError(error.what(), {});
  }
}

}  // namespace

// An open folder of the tree, holding its parent: a folder in use keeps every folder of the way
// open (on Windows, held folders cannot be renamed, removed or replaced).
struct OutputTree::OpenFolder {
  system::Folder folder;
  std::shared_ptr<const OpenFolder> parent;
};

// The folders the tree has opened, by their relative path, so that the many files written into
// one folder do not each open every folder of the way again; on Windows that is most of the cost
// of a small file. Bounded: when it is full it starts afresh, and folders still in use stay open
// through their writers.
class OutputTree::OpenFolders {
 public:
  static constexpr std::size_t kMostHeld = 64;

  std::shared_ptr<const OpenFolder> Find(const system::NativeString& key) const {
    const auto found = folders_.find(key);
    return found == folders_.end() ? nullptr : found->second;
  }
  void Keep(system::NativeString key, std::shared_ptr<const OpenFolder> folder) {
    if (folders_.size() >= kMostHeld) folders_.clear();
    folders_.emplace(std::move(key), std::move(folder));
  }

 private:
  std::map<system::NativeString, std::shared_ptr<const OpenFolder>> folders_;
};

std::shared_ptr<const OutputTree::OpenFolder> OutputTree::Enter(const std::vector<system::NativeString>& names,
                                                                std::size_t count,
                                                                const std::string& cannotCreate) const {
  // The keys of the first 1..count names, joined by a separator no name holds.
  std::vector<system::NativeString> keys(count);
  for (std::size_t i = 0; i < count; ++i) keys[i] = (i == 0 ? system::NativeString() : keys[i - 1] + system::NativeChar('/')) + names[i];

  const std::lock_guard<std::mutex> guard(mutex_);
  std::shared_ptr<const OpenFolder> last;
  std::size_t opened = count;
  while (opened > 0 && (last = open_->Find(keys[opened - 1])) == nullptr) --opened;
  for (std::size_t i = opened; i < count; ++i) {
    const system::Folder& parent = last != nullptr ? last->folder : root_;
    auto next = std::make_shared<OpenFolder>();
    const system::Outcome outcome = system::OpenFolder(parent, names[i], true, next->folder);
    const system::ErrorCode error = system::LastError();
    const std::string shown = PathToUtf8(parent.path / names[i]);
    switch (outcome) {
      case system::Outcome::Done: break;
      case system::Outcome::Link: Fail(shown, " is a link where a folder of the output goes; nothing is written through it");
      case system::Outcome::WrongKind: Fail(shown, " is not a folder");
      default: FailWithSystemReason(cannotCreate.empty() ? "Could not create " + shown : cannotCreate, error);
    }
    next->parent = std::move(last);
    open_->Keep(keys[i], next);
    last = std::move(next);
  }
  return last;
}

OutputTree::OutputTree(std::filesystem::path root, OutputListener* listener)
    : root_{system::Handle(), std::move(root)}, listener_(listener), open_(std::make_unique<OpenFolders>()) {
  const std::filesystem::path path = root_.path;
  OpenOutputRoot(path, true, root_);
}

OutputTree::OutputTree(const system::Folder& root, OutputListener* listener)
    : listener_(listener), open_(std::make_unique<OpenFolders>()) {
  if (!system::DuplicateFolder(root, root_))
    FailWithSystemReason("Could not open " + PathToUtf8(root.path), system::LastError());
}

OutputTree::OutputTree(DiscardOutput)
    : root_{system::Handle(), {}}, listener_(nullptr), discards_(true), open_(std::make_unique<OpenFolders>()) {}

OutputTree::~OutputTree() = default;

void OutputTree::CreateFolders(const std::filesystem::path& relative) const {
  const std::vector<system::NativeString> names = Names(relative);
  if (discards_) return;
  const bool dataFailed = false;
  AsOutputFailure(dataFailed, [&] { Enter(names, names.size(), {}); });
}

void OutputTree::Write(const std::filesystem::path& relative, const AtomicWriteMessages& messages,
                       const std::function<void(std::ostream&)>& write) const {
  const std::vector<system::NativeString> names = Names(relative);
  if (names.empty()) Fail(PathToUtf8(relative), " is not a path inside the output folder");
  if (discards_) {
    DiscardingBuffer buffer;
    std::ostream out(&buffer);
    write(out);
    return;
  }
  // A failure the writer throws while its stream is still good is the data's own; any other is
  // the output's.
  bool dataFailed = false;
  const auto writer = [&](std::ostream& out) {
    try {
      write(out);
    } catch (...) {
      dataFailed = out.good();
      throw;
    }
  };
  AsOutputFailure(dataFailed, [&] {
    const std::shared_ptr<const OpenFolder> folder = Enter(names, names.size() - 1, messages.cannotCreate);
    SinkFactory sinks;
    if (listener_ != nullptr) sinks = [&] { return listener_->Begin(relative); };
    WriteInFolder(folder != nullptr ? folder->folder : root_, names.back(), messages, writer, sinks);
  });
}

void OutputTree::Write(const std::filesystem::path& relative, const AtomicWriteMessages& messages,
                       std::span<const std::uint8_t> bytes) const {
  Write(relative, messages, BytePieces(&bytes, 1));
}

void OutputTree::Write(const std::filesystem::path& relative, const AtomicWriteMessages& messages,
                       BytePieces pieces) const {
  Write(relative, messages, [&](std::ostream& out) { WritePieces(out, pieces); });
}

}  // namespace lumo
