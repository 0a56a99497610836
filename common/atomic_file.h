#pragma once
// Output files appear completely or not at all under their final name: the bytes go to a
// temporary file in the same folder, which is renamed over the final name once it is complete.
// On any failure the temporary file is removed and an older file under the final name stays.
//
// The temporary file is named "." + final name + "." + 16 random hex digits + ".tmp" and is
// created exclusively: it never opens anything that already exists (a file, a link or another
// run's temporary file), so no other run and no planted link can share or redirect it. The
// rename replaces whatever is at the final name; a link there is replaced, never followed.
// A run ended by SIGINT, SIGTERM or SIGHUP (a console's Ctrl+C or close on Windows) removes the
// temporary files it is writing before it ends (temporary_files.h); leftovers of a killed run
// keep the pattern above and are removed by the next run that locks the folder (folder_lock.h).
//
// Failures are SystemErrors (system_error.h): the messages' texts, with the system's reason
// beside them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_system.h"

namespace lumo {

struct AtomicWriteMessages {
  std::string cannotCreate;  // the temporary file cannot be created
  std::string writeFailed;   // a write, the close or the rename failed
};

// How a write's two messages are worded from the path the user is shown (its UTF-8 form). The
// few writes whose texts name what was written rather than where keep fixed pairs, each named
// where it is written (RebuiltLevelWriteMessages, the Korean identity map's).
enum class WriteWording {
  CreateOrWrite,      // "Could not create <path>", "Could not write <path>": WAV files, manifests
  CreateOrExtracted,  // "Could not create <path>", "Could not write extracted file": banks, music
  Write,              // "Could not write <path>" for both: levels, cutscene videos
  WriteOrFinish,      // "Could not write <path>", "Could not finish <path>": the European identity map
};
AtomicWriteMessages WriteMessages(WriteWording wording, std::string_view shownPath);

// Streams the content through `write` into a temporary file and renames it to `path`. The
// stream may seek (seekp) back into what it has written.
void WriteFileAtomically(const std::filesystem::path& path, const AtomicWriteMessages& messages,
                         const std::function<void(std::ostream&)>& write);

void WriteFileAtomically(const std::filesystem::path& path, const AtomicWriteMessages& messages,
                         std::span<const std::uint8_t> bytes);

// A file's bytes as pieces, to be written one after another.
using BytePieces = std::span<const std::span<const std::uint8_t>>;

void WriteFileAtomically(const std::filesystem::path& path, const AtomicWriteMessages& messages, BytePieces pieces);

// Writes the pieces to `out` in order, stopping when the stream fails.
void WritePieces(std::ostream& out, BytePieces pieces);

// The size of the writer's own buffer, which AppendBuffer hands to a sink.
inline constexpr std::size_t kWriterBufferBytes = std::size_t{64} << 10;

// Sees the bytes of one file the writer completes, in file order.
class WrittenFileSink {
 public:
  virtual ~WrittenFileSink() = default;
  virtual void Append(std::span<const std::uint8_t> bytes) = 0;
  // The writer's own buffer (kWriterBufferBytes long), whose first `count` bytes are the file's
  // next bytes, already written. A sink that keeps bytes for later may take the buffer and put
  // another of the same size in its place, for the writer to fill next, instead of copying.
  virtual void AppendBuffer(std::vector<std::uint8_t>& buffer, std::size_t count) { Append({buffer.data(), count}); }
  // Every byte of the file (`size` of them) is written and it is about to take its final name;
  // it may still fail to. A sink that records files keeps its record here, so that no file holds
  // its final name before it is recorded.
  virtual void Completing(std::uint64_t size) { (void)size; }
  // The file now holds its final name `path`; `size` is its length in bytes.
  virtual void Committed(const std::filesystem::path& path, std::uint64_t size) = 0;
};

// Makes the sink of the file being written: once when the writing begins, and once more for a
// fresh sink when a writer that seeks has to be read back. May return nullptr.
using SinkFactory = std::function<std::unique_ptr<WrittenFileSink>()>;

// As above, with the file's bytes shown to the sinks `sinks` makes.
void WriteFileAtomically(const std::filesystem::path& path, const AtomicWriteMessages& messages,
                         const std::function<void(std::ostream&)>& write, const SinkFactory& sinks);

// As above, for `name` inside the open `folder`: the temporary file is created and renamed there,
// whatever happens to the path the folder was reached by.
void WriteInFolder(const system::Folder& folder, const system::NativeString& name, const AtomicWriteMessages& messages,
                   const std::function<void(std::ostream&)>& write, const SinkFactory& sinks);


}  // namespace lumo
