/*
 * Finds each sound bank in the disc image by its sector, checks its header and copies the bank
 * into the output folder. ExtractSoundBanks drives this: the policy receives the bank's claimed
 * range together with the step that locates, writes and reports it. LocateSoundBank fails on a bad
 * header, while ClaimedSoundBank answers without judging the header, for a run that goes on past
 * damage.
 */
#include "unpacker/sound_banks.h"

#include "common/console.h"
#include "common/message.h"
#include "common/text.h"
#include "unpacker/elf_mapping.h"
#include "unpacker/releases.h"
#include "unpacker/level_tables.h"

namespace lumo::pal {

namespace {

constexpr std::uint64_t kBankHeaderBytes = 32;
// Two 32-bit words, at 16 and 20, whose sum is the bank's size counted from the start of its
// header.
constexpr std::uint64_t kSizeWords = 16;
constexpr std::uint64_t kMagicAt = 24;

bool HasBankMagic(const IsoReader& reader, std::uint64_t offset) {
  return reader[offset + kMagicAt] == 'S' && reader[offset + kMagicAt + 1] == 'B' &&
         reader[offset + kMagicAt + 2] == 'l' && reader[offset + kMagicAt + 3] == 'k';
}

}  // namespace

std::array<SoundBankLocation, 7> ReadKoreanSoundBanks(const IsoReader& reader, const IsoFile& executable) {
  const std::uint64_t table = VaToIsoOffset(reader, executable, kKoreanSoundBankTable);
  std::array<SoundBankLocation, 7> banks;
  // Only the sector is taken from the descriptor; the size comes later from the bank's own header.
  // Entry k gets name k, so both orders must agree.
  for (std::size_t k = 0; k < banks.size(); ++k)
    banks[k] = {kSoundBankNames[k], ReadLevelDescriptor(reader, table + k * kLevelDescriptorSize).sector};
  return banks;
}

SoundBankRange LocateSoundBank(const IsoReader& reader, const SoundBankLocation& bank, const std::string& discName) {
  const std::uint64_t offset = std::uint64_t{bank.sector} * kIsoBlockSize;
  // The first test keeps the unsigned subtraction from wrapping when the sector lies past the
  // image's end.
  if (offset > reader.Size() || reader.Size() - offset < kBankHeaderBytes)
    Fail("Sound bank header points outside the ", discName, " ISO");
  if (!HasBankMagic(reader, offset)) Fail("Invalid SBlk header for ", bank.name);
  // Added in 64 bits, so two words of 0x80000000 give 0x100000000 instead of wrapping to 0.
  const std::uint64_t size = std::uint64_t{reader.U32At(offset + kSizeWords)} + reader.U32At(offset + kSizeWords + 4);
  if (size < kBankHeaderBytes || size > reader.Size() - offset) Fail("Invalid sound bank size for ", bank.name);
  return {offset, size};
}

SoundBankRange ClaimedSoundBank(const IsoReader& reader, const SoundBankLocation& bank) {
  const std::uint64_t offset = std::uint64_t{bank.sector} * kIsoBlockSize;
  if (offset > reader.Size() || reader.Size() - offset < kBankHeaderBytes) return {offset, kBankHeaderBytes};
  return {offset, std::uint64_t{reader.U32At(offset + kSizeWords)} + reader.U32At(offset + kSizeWords + 4)};
}

void ExtractSoundBanks(const IsoReader& reader, ProgressReporter& progress, const OutputTree& tree, const std::filesystem::path& folder,
                       std::span<const SoundBankLocation> locations, const std::string& discName,
                       const ItemPolicy& policy) {
  tree.CreateFolders(folder);
  for (const SoundBankLocation& bank : locations) {
    const std::filesystem::path path = folder / bank.name;
    const std::string name = PathToUtf8(tree.PathOf(path));
    // Reported before the bank is located, so that a failure is told with the bank it concerns.
    progress.Report(ExtractionStage::SoundBanks, tree.PathOf(path));
    const SoundBankRange claimed = policy.GoesOn() ? ClaimedSoundBank(reader, bank) : SoundBankRange{};
    policy.Item({SoundBankItemName(bank.name), claimed.offset, claimed.size}, [&] {
      const SoundBankRange range = LocateSoundBank(reader, bank, discName);
      // The bank is complete under its final name before it counts as extracted.
      tree.Write(path, WriteMessages(WriteWording::CreateOrExtracted, name),
                 [&](std::ostream& out) { reader.CopyTo(out, range.offset, range.size, progress); });
      progress.Line(Message("Sound bank: ", name, " (", range.size, " bytes)\n"));
    });
    // Reached for a bank the policy passed over as well, so damaged banks still count towards the
    // plan's total.
    progress.FinishItem();
  }
}

}  // namespace lumo::pal
