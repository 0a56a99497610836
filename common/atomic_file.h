#pragma once
// Output files appear completely or not at all under their final name: the bytes go to a
// temporary file in the same folder, which is renamed over the final name once it is complete.
// On any failure the temporary file is removed and an older file under the final name stays.

#include <cstdint>
#include <filesystem>
#include <functional>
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

}  // namespace lumo
