#pragma once
// Sound banks: raw sector runs that the disc's directory does not name. Each bank starts with a
// header whose bytes 16 and 20 hold two little-endian words that add up to the bank's size and
// whose bytes 24 to 27 are "SBlk"; the bank file is that many image bytes, unchanged. The seven
// banks lie at fixed sectors on the European and Japanese discs; the Korean executable holds a
// table of seven records shaped like level descriptors, whose sector is w0 ^ w5.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/names.h"
#include "common/output_tree.h"
#include "unpacker/damaged_items.h"
#include "unpacker/iso_reader.h"

namespace lumo::pal {

struct SoundBankLocation {
  std::string_view name;  // the file name written
  std::uint32_t sector = 0;
};

// The Korean banks, read from the executable's bank table (releases.h). A record
// beyond the image fails with the reader's "Unexpected end of ISO".
std::array<SoundBankLocation, 7> ReadKoreanSoundBanks(const IsoReader& reader, const IsoFile& executable);

// Where a bank lies in the image, checked: its header inside the image ("Sound bank header points
// outside the <disc> ISO"), the "SBlk" magic and a size from the header to at most the image's end.
struct SoundBankRange {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};
SoundBankRange LocateSoundBank(const IsoReader& reader, const SoundBankLocation& bank, const std::string& discName);
// The bytes a bank claims, unchecked: its header's size where the header lies inside the image,
// else the header alone.
SoundBankRange ClaimedSoundBank(const IsoReader& reader, const SoundBankLocation& bank);

// Copies the banks, in list order, into `folder` (created as needed). `discName` ("PAL",
// "Japanese", "Korean") names the image in the message for a header outside it. Each bank is
// written beside its final name and renamed into place once complete.
// Each bank is one item of `policy`.
void ExtractSoundBanks(const IsoReader& reader, ProgressReporter& progress, const OutputTree& tree, const std::filesystem::path& folder,
                       std::span<const SoundBankLocation> locations, const std::string& discName,
                       const ItemPolicy& policy = ItemPolicy::StopAtFirst());

}  // namespace lumo::pal
