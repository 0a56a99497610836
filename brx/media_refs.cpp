// Sound bank, dialogue, music and cutscene references. The console resolves them by numbers;
// the PC build loads the unpacker's output files by name, so each reference becomes a 32-byte
// zero-padded file name, built exactly as the unpacker names its files. An absent reference
// becomes 32 zero bytes.

#include <algorithm>
#include <array>
#include <span>

#include "common/message.h"
#include "brx/stream_descriptor.h"
#include "brx/walker.h"

namespace lumo {

namespace {

// Cutscene identities; the position in a table is the cutscene number.
constexpr std::array<std::uint32_t, 18> kJapaneseCutscenes = {16, 22, 12, 9,  15, 13, 19, 23, 7,
                                                              2,  26, 14, 24, 11, 17, 25, 18, 8};
constexpr std::array<std::uint32_t, 17> kLocalizedCutscenes = {17, 22, 24, 19, 13, 10, 16, 14, 18,
                                                               23, 7,  2,  25, 15, 12, 9,  8};
constexpr std::array<std::uint32_t, 17> kNorthAmericanCutscenes = {832, 833, 828, 831, 837, 838, 829, 830, 839,
                                                                   840, 834, 835, 822, 826, 827, 824, 836};
// Two North American cutscenes share identity 836; the second one lies at this sector.
constexpr std::uint32_t kSharedNorthAmericanIdentity = 836;
constexpr std::uint32_t kSecondSharedCutsceneSector = 0xC8F03;
constexpr std::size_t kSecondSharedCutscene = 17;

// The stream a descriptor names, as the unpacker collects it.
AudioDescriptor AudioOf(const StreamDescriptor& descriptor) {
  return {descriptor.Sector(), descriptor.Size(), descriptor.Identity()};
}

}  // namespace

template <class Build>
void BasicWalker<Build>::ConvertSoundBank(CBinaryInputStream& stream) {
  const std::uint64_t start = stream.GetOffset();
  const std::int16_t index = stream.S16Read();
  if constexpr (kConverts) {
    std::string_view name;  // index -1: the world has no bank
    if (index != -1) {
      if (index < 0 || static_cast<std::size_t>(index) >= kSoundBankNames.size())
        Fail("unknown sound-bank index ", index, " at offset ", start);
      name = kSoundBankNames[static_cast<std::size_t>(index)];
    }
    RecordReplacement(start, stream.GetOffset(), NameField(name));
  }
}

template <class Build>
void BasicWalker<Build>::ConvertAudioDescriptor(CBinaryInputStream& stream) {
  ConvertAudioDescriptor(stream, AudioUse::Dialogue);
}

template <class Build>
void BasicWalker<Build>::ConvertAudioDescriptor(CBinaryInputStream& stream, AudioUse use) {
  const std::uint64_t start = stream.GetOffset();
  const StreamDescriptor descriptor = ReadStreamDescriptor(stream);
  const bool present = descriptor.Sector() != 0 && descriptor.Size() != 0;
  if constexpr (kConverts) {
    std::string name;
    if (present) name = AudioFileName(AudioOf(descriptor));
    RecordReplacement(start, stream.GetOffset(), NameField(name));
  } else if (present) {
    // The unpacker writes each stream once per level folder: dialogue named twice is kept once,
    // in the order first named. The world's commentary is one descriptor and kept as it is.
    const AudioDescriptor audio = AudioOf(descriptor);
    if (use == AudioUse::WorldCommentary) {
      state_.commentary.push_back(audio);
    } else if (std::find(state_.dialogue.begin(), state_.dialogue.end(), audio) == state_.dialogue.end()) {
      state_.dialogue.push_back(audio);
    }
  }
}

template <class Build>
void BasicWalker<Build>::ConvertMusicDescriptor(CBinaryInputStream& stream) {
  const std::uint64_t start = stream.GetOffset();
  const StreamDescriptor descriptor = ReadStreamDescriptor(stream);
  if constexpr (kConverts) {
    // Only the size tells whether the world has music.
    std::string name;
    if (descriptor.Size() != 0) name = MusicFileName(descriptor.Identity());
    RecordReplacement(start, stream.GetOffset(), NameField(name));
  } else {
    // The unpacker can only copy music it can find: it needs the sector as well as the size.
    if (descriptor.Sector() != 0 && descriptor.Size() != 0) state_.music.push_back(AudioOf(descriptor));
  }
}

template <class Build>
void BasicWalker<Build>::ConvertCutsceneDescriptor(CBinaryInputStream& stream) {
  const std::uint64_t start = stream.GetOffset();
  const StreamDescriptor descriptor = ReadStreamDescriptor(stream);
  if constexpr (kConverts) {
    std::string name;
    if (descriptor.words != StreamDescriptor{}.words) {
      const std::uint32_t identity = descriptor.Identity();
      const std::uint32_t sector = descriptor.Sector();
      std::span<const std::uint32_t> table = kNorthAmericanCutscenes;
      const char* release = "NTSC";
      if (region_ == BrxSourceRegion::Japanese) {
        table = kJapaneseCutscenes;
        release = "Japanese";
      } else if (localization_) {
        table = kLocalizedCutscenes;
        release = "PAL";
      }
      std::size_t number = std::find(table.begin(), table.end(), identity) - table.begin();
      if (table.data() == kNorthAmericanCutscenes.data() && identity == kSharedNorthAmericanIdentity &&
          sector == kSecondSharedCutsceneSector)
        number = kSecondSharedCutscene;
      else if (number == table.size())
        Fail("unknown ", release, " cutscene descriptor identity=", PrefixedHex(identity),
             " sector=", PrefixedHex(sector), " at offset ", PrefixedHex(start));
      name = CutsceneVideoName(number);
    }
    RecordReplacement(start, stream.GetOffset(), NameField(name));
  }
}

#define LUMO_INSTANTIATE(Build)                                                            \
  template void BasicWalker<Build>::ConvertSoundBank(CBinaryInputStream&);                 \
  template void BasicWalker<Build>::ConvertAudioDescriptor(CBinaryInputStream&);           \
  template void BasicWalker<Build>::ConvertAudioDescriptor(CBinaryInputStream&, AudioUse); \
  template void BasicWalker<Build>::ConvertMusicDescriptor(CBinaryInputStream&);           \
  template void BasicWalker<Build>::ConvertCutsceneDescriptor(CBinaryInputStream&);
LUMO_FOR_BOTH_BUILDS(LUMO_INSTANTIATE)
#undef LUMO_INSTANTIATE

}  // namespace lumo
