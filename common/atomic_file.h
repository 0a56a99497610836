#pragma once
// Output files appear completely or not at all under their final name: the bytes go to a
// temporary file in the same folder, which is renamed over the final name once it is complete.
// On any failure the temporary file is removed and an older file under the final name stays.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>

namespace lumo {

struct AtomicWriteMessages {
  std::string cannotCreate;  // the temporary file cannot be opened
  std::string writeFailed;   // a write, the close or the rename failed
};

// The temporary file is `path` + ".tmp". Streams the content through `write` into a temporary file and renames it to `path`.
void WriteFileAtomically(const std::filesystem::path& path, const AtomicWriteMessages& messages,
                         const std::function<void(std::ostream&)>& write);

void WriteFileAtomically(const std::filesystem::path& path, const AtomicWriteMessages& messages,
                         std::span<const std::uint8_t> bytes);

// Sees the bytes of one file as they are written, then the file's final name once it has been
// renamed into place. A file that fails is dropped without a Committed call.
class WrittenFileSink {
 public:
  virtual ~WrittenFileSink() = default;
  virtual void Append(std::span<const std::uint8_t> bytes) = 0;
  virtual void Committed(const std::filesystem::path& path, std::uint64_t size) = 0;  // after the rename
};

// Asked once per file, on the thread that writes it; may return nullptr to ignore the file.
class WriteObserver {
 public:
  virtual ~WriteObserver() = default;
  virtual std::unique_ptr<WrittenFileSink> Begin(const std::filesystem::path& finalPath) = 0;
};

// Process-wide; nullptr (the default) observes nothing. Set it while no file is being written.
void SetWriteObserver(WriteObserver* observer);

}  // namespace lumo
