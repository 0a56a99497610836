/*
 * Writes a file by filling a temporary sibling and renaming it over the final path only once every
 * byte is written, so a failed write leaves the previous file untouched.
 */
#include "brx/atomic_file.h"

#include <fstream>
#include <system_error>

namespace lumo {

// The temporary name is the final name plus ".tmp": predictable, so a leftover from a killed
// run is simply overwritten by the next one.
std::filesystem::path TemporaryPathFor(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  // Staying in the target's folder keeps the later rename within one file system; /= would add a
  // path component instead.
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
    // Closing flushes the buffer, so a full disk may only show up here.
    complete = !file.fail();
  } catch (...) {
    file.close();
    std::error_code ignored;
    // The error code overload keeps a failed removal from replacing the exception being rethrown.
    std::filesystem::remove(temporary, ignored);
    throw;
  }

  std::error_code error;
  if (complete) std::filesystem::rename(temporary, path, error);
  // A failed rename also lands here, since it reports through error rather than throwing.
  if (!complete || error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw std::runtime_error(messages.writeFailed);
  }
}

void WriteFileAtomically(const std::filesystem::path& path, const AtomicWriteMessages& messages,
                         std::span<const std::uint8_t> bytes) {
  WriteFileAtomically(path, messages, [&](std::ostream& out) {
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  });
}

}  // namespace lumo
