#include "common/atomic_file.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace lumo {

// The temporary name is the final name plus ".tmp": predictable, so a leftover from a killed
// run is simply overwritten by the next one.
std::filesystem::path TemporaryPathFor(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  return temporary;
}

void WriteFileAtomically(const std::filesystem::path& path, const AtomicWriteMessages& messages,
                         const std::function<void(std::ostream&)>& write) {
  const std::filesystem::path temporary = TemporaryPathFor(path);
  std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error(messages.cannotCreate);

  bool complete = false;
  try {
    write(file);
    file.close();
    complete = !file.fail();
  } catch (...) {
    file.close();
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }

  std::error_code error;
  if (complete) std::filesystem::rename(temporary, path, error);
  if (!complete || error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw std::runtime_error(messages.writeFailed);
  }
}

void WriteFileAtomically(const std::filesystem::path& path, const AtomicWriteMessages& messages,
                         std::span<const std::uint8_t> bytes) {
  // In pieces: handing the system one write of tens of MiB was measured several times slower
  // than the same bytes in 1 MiB writes.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  WriteFileAtomically(path, messages, [&](std::ostream& out) {
    for (std::size_t at = 0; at < bytes.size() && out; at += kPiece) {
      const std::size_t count = std::min(kPiece, bytes.size() - at);
      out.write(reinterpret_cast<const char*>(bytes.data() + at), static_cast<std::streamsize>(count));
    }
  });
}

}  // namespace lumo
