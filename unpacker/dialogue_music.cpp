#include "unpacker/dialogue_music.h"

#include <cstring>
#include <unordered_set>

#include "common/atomic_file.h"
#include "common/console.h"
#include "common/endian.h"
#include "common/message.h"
#include "common/text.h"
#include "unpacker/adpcm_wav.h"

namespace lumo::pal {

namespace {

// A dialogue or commentary stream starts with a 48-byte header; its numbers are big-endian.
constexpr std::size_t kVagHeaderBytes = 48;
constexpr std::size_t kVagDataLengthAt = 12;
constexpr std::size_t kVagSampleRateAt = 16;
constexpr std::uint32_t kLowestSampleRate = 4000;
constexpr std::uint32_t kHighestSampleRate = 192000;

// The stream's first byte, when the whole stream lies inside the image.
bool StreamStart(const IsoReader& reader, const AudioDescriptor& reference, std::uint64_t& offset) {
  offset = std::uint64_t{reference.sector} * kIsoBlockSize;
  return offset <= reader.Size() && reference.size <= reader.Size() - offset;
}

void ExtractVag(const IsoReader& reader, const std::filesystem::path& path, std::uint64_t offset,
                std::uint32_t size) {
  const std::vector<std::byte> stream = reader.Read(offset, size);
  if (stream.size() < kVagHeaderBytes || std::memcmp(stream.data(), "VAGp", 4) != 0)
    Fail("Audio stream does not have a VAGp header");
  const std::uint32_t rate = LoadBe32(stream.data() + kVagSampleRateAt);
  if (rate < kLowestSampleRate || rate > kHighestSampleRate) Fail("Invalid VAG sample rate");

  // The header's data length, where it gives one that fits; else everything after the header.
  std::size_t length = stream.size() - kVagHeaderBytes;
  const std::uint32_t declared = LoadBe32(stream.data() + kVagDataLengthAt);
  if (declared != 0 && declared <= length) length = declared;
  length -= length % kAdpcmFrameBytes;

  WriteAdpcmWav(path, std::span(stream).subspan(kVagHeaderBytes, length), rate);
  reader.Progress().Line(Message("    audio: ", PathToUtf8(path), " (", rate, " Hz)\n"));
}

}  // namespace

void ExtractAudio(const IsoReader& reader, const std::filesystem::path& folder,
                  const std::vector<AudioDescriptor>& references) {
  std::unordered_set<std::uint64_t> handled;
  for (const AudioDescriptor& reference : references) {
    const std::uint64_t key = std::uint64_t{reference.sector} << 32 | reference.id;
    if (!handled.insert(key).second) continue;
    std::uint64_t offset = 0;
    if (!StreamStart(reader, reference, offset)) Fail("Audio descriptor points outside the PAL ISO");
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / AudioFileName(reference);
    // Commentary is reported under the same stage as dialogue.
    reader.Progress().Report("Extracting dialogue", path);
    ExtractVag(reader, path, offset, reference.size);
  }
}

void ExtractMusic(const IsoReader& reader, const std::filesystem::path& folder,
                  const std::vector<AudioDescriptor>& references, WrittenMusic& written) {
  for (const AudioDescriptor& reference : references) {
    std::uint64_t offset = 0;
    if (!StreamStart(reader, reference, offset)) Fail("Music descriptor points outside the PAL ISO");
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / MusicFileName(reference.id);
    reader.Progress().Report("Extracting music", path);
    // An earlier level or slot of this run wrote this music. What an earlier run left is
    // replaced: it may be another image's music or a damaged copy.
    if (written.contains(path)) continue;

    const std::string shown = PathToUtf8(path);
    // A file or a link is replaced; a folder cannot be.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path))) Fail("Could not create ", shown);
    WriteFileAtomically(path, {"Could not create " + shown, "Could not write extracted file"},
                        [&](std::ostream& file) { reader.CopyTo(file, offset, reference.size); });
    written.insert(path);
    reader.Progress().Line(Message("    music: ", shown, "\n"));
  }
}

}  // namespace lumo::pal
