#include "unpacker/dialogue_music.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "common/console.h"
#include "common/endian.h"
#include "common/message.h"
#include "common/system_error.h"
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

// The key that tells references apart: the sector and the id (the size takes no part).
std::uint64_t ReferenceKey(const AudioDescriptor& reference) {
  return std::uint64_t{reference.sector} << 32 | reference.id;
}

// The stream's header fields, checked.
struct VagHeader {
  std::uint32_t declaredLength = 0;
  std::uint32_t rate = 0;
};

VagHeader CheckVagHeader(std::span<const std::byte> header, std::uint64_t streamSize) {
  if (streamSize < kVagHeaderBytes || std::memcmp(header.data(), "VAGp", 4) != 0)
    Fail("Audio stream does not have a VAGp header");
  const VagHeader fields{LoadBe32(header.data() + kVagDataLengthAt), LoadBe32(header.data() + kVagSampleRateAt)};
  if (fields.rate < kLowestSampleRate || fields.rate > kHighestSampleRate) Fail("Invalid VAG sample rate");
  return fields;
}

// Where a dialogue or commentary stream starts, checked to lie inside the image.
std::uint64_t AudioStart(const IsoReader& reader, const AudioDescriptor& reference) {
  std::uint64_t offset = 0;
  if (!StreamStart(reader, reference, offset)) Fail("Audio descriptor points outside the PAL ISO");
  return offset;
}

// The checks ExtractAudio makes before it writes, on the header alone.
void CheckAudio(const IsoReader& reader, const std::vector<AudioDescriptor>& references) {
  std::unordered_set<std::uint64_t> handled;
  for (const AudioDescriptor& reference : references) {
    if (!handled.insert(ReferenceKey(reference)).second) continue;
    const std::uint64_t offset = AudioStart(reader, reference);
    const std::vector<std::byte> header =
        reader.Read(offset, std::min<std::uint64_t>(reference.size, kVagHeaderBytes));
    CheckVagHeader(header, reference.size);
  }
}

void ExtractVag(const IsoReader& reader, ProgressReporter& progress, const OutputTree& tree, const std::filesystem::path& relative,
                std::uint64_t offset, std::uint32_t size) {
  const std::vector<std::byte> stream = reader.Read(offset, size, progress);
  const VagHeader header = CheckVagHeader(stream, stream.size());

  // The header's data length, where it gives one that fits; else everything after the header.
  std::size_t length = stream.size() - kVagHeaderBytes;
  if (header.declaredLength != 0 && header.declaredLength <= length) length = header.declaredLength;
  length -= length % kAdpcmFrameBytes;

  WriteAdpcmWav(tree, relative, std::span(stream).subspan(kVagHeaderBytes, length), header.rate);
  progress.Line(Message("    audio: ", PathToUtf8(tree.PathOf(relative)), " (", header.rate, " Hz)\n"));
}

// A stream as an item: "<kind> <file> of <level>", and the bytes its descriptor names.
DiscItem StreamItem(StreamOwner owner, const std::string& file, const AudioDescriptor& reference) {
  std::string name = Message(owner.kind, " ", file);
  if (!owner.level.empty()) name += Message(" of ", owner.level);
  return {std::move(name), std::uint64_t{reference.sector} * kIsoBlockSize, reference.size};
}

std::uint64_t MusicStart(const IsoReader& reader, const AudioDescriptor& reference) {
  std::uint64_t offset = 0;
  if (!StreamStart(reader, reference, offset)) Fail("Music descriptor points outside the PAL ISO");
  return offset;
}

}  // namespace

void ExtractAudio(const IsoReader& reader, ProgressReporter& progress, const OutputTree& tree, const std::filesystem::path& folder,
                  const std::vector<AudioDescriptor>& references, const ItemPolicy& policy, StreamOwner owner) {
  std::unordered_set<std::uint64_t> handled;
  for (const AudioDescriptor& reference : references) {
    if (!handled.insert(ReferenceKey(reference)).second) continue;
    const std::filesystem::path relative = folder / AudioFileName(reference);
    policy.Item(StreamItem(owner, AudioFileName(reference), reference), [&] {
      const std::uint64_t offset = AudioStart(reader, reference);
      tree.CreateFolders(folder);
      // Commentary is reported under the same stage as dialogue.
      progress.Report(ExtractionStage::Dialogue, tree.PathOf(relative));
      ExtractVag(reader, progress, tree, relative, offset, reference.size);
    });
  }
}

void ExtractMusic(const IsoReader& reader, ProgressReporter& progress, const OutputTree& tree, const std::filesystem::path& folder,
                  const std::vector<AudioDescriptor>& references, WrittenMusic& written, const ItemPolicy& policy,
                  std::string_view level) {
  for (const AudioDescriptor& reference : references) {
    const std::filesystem::path relative = folder / MusicFileName(reference.id);
    policy.Item(StreamItem({"music", level}, MusicFileName(reference.id), reference), [&] {
      const std::uint64_t offset = MusicStart(reader, reference);
      tree.CreateFolders(folder);
      const std::filesystem::path path = tree.PathOf(relative);
      progress.Report(ExtractionStage::Music, path);
      // An earlier level or slot of this run wrote this music. What an earlier run left is
      // replaced: it may be another image's music or a damaged copy.
      if (written.contains(relative)) return;

      const std::string shown = PathToUtf8(path);
      // A file or a link is replaced; a folder cannot be.
      if (!tree.Discards() && std::filesystem::is_directory(std::filesystem::symlink_status(path)))
        throw OutputError("Could not create " + shown, {});
      tree.Write(relative, WriteMessages(WriteWording::CreateOrExtracted, shown),
                 [&](std::ostream& file) { reader.CopyTo(file, offset, reference.size, progress); });
      written.insert(relative);
      progress.Line(Message("    music: ", shown, "\n"));
    });
  }
}

void CheckLevelAudio(const IsoReader& reader, const std::vector<AudioDescriptor>& dialogue,
                     const std::vector<AudioDescriptor>& commentary, const std::vector<AudioDescriptor>& music) {
  CheckAudio(reader, dialogue);
  CheckAudio(reader, commentary);
  for (const AudioDescriptor& reference : music) MusicStart(reader, reference);
}

}  // namespace lumo::pal
