#pragma once
// The extraction driver: the one plan over a release's row of facts (releases.h) and the one
// choice of that row from the image's root directory. The unpacker and the port run it through
// ExtractChosen, with the choice their region word makes; the other entry points of
// PalIsoExtractor and DetectRegion are the driver's interface for a host that embeds it, each
// one choice of the same plan.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/output_tree.h"
#include "unpacker/damaged_items.h"
#include "unpacker/extraction_listener.h"
#include "unpacker/iso_reader.h"
#include "unpacker/releases.h"

namespace lumo::pal {

// A European language slot: English, French, German, Spanish, Italian.
using PalLanguageSlot = std::uint32_t;
inline constexpr PalLanguageSlot kAllPalSlots[] = {0, 1, 2, 3, 4};

// The releases a run accepts, and how it tells them apart.
enum class ReleaseChoice {
  European,            // the European executable; a Japanese one is refused
  OneEuropeanSlot,     // the same, for a run over one language slot (its own message)
  EuropeanOrJapanese,  // the first European or Japanese executable decides
  Korean,              // the Korean executable
  Any,                 // European or Japanese as above, else Korean
};

// The release of the image whose root directory is `files`, as `choice` accepts it, with its
// executable. Fails with the message of the plan that makes the choice.
struct IdentifiedRelease {
  const Release* release = nullptr;
  IsoFile executable;
};
IdentifiedRelease IdentifyRelease(const std::vector<IsoFile>& files, ReleaseChoice choice);

// The choice a region word makes: "pal", "korean", and "japanese" or no word for the European
// or Japanese release, which the plan tells apart by itself. With `detectKorean` no word also
// accepts the Korean release. No value for any other word.
std::optional<ReleaseChoice> ReleaseChoiceFor(std::string_view word, bool detectKorean);

// The plan: the level table and identity map (first or last, as the release has it), the sound
// banks, the cutscenes, then the levels of each slot in `slots`' order. Every file is written
// through `tree`; `listener` (optional) hears of each level. `policy` says whether a damaged
// bank, cutscene, level or stream ends the run or is named and passed over; a disc whose
// executable or level table cannot be read ends it either way.
void ExtractRelease(const IsoReader& reader, ProgressReporter& progress, const IsoFile& executable, const Release& release,
                    const OutputTree& tree, std::span<const std::uint32_t> slots,
                    ExtractionListener* listener = nullptr, const ItemPolicy& policy = ItemPolicy::StopAtFirst());

class PalIsoExtractor {
 public:
  // An empty callback makes the plans print their progress lines through `lines` (the
  // unpacker's entry gives standard output; without it they go nowhere); a host that sets one
  // gets the progress through it instead. `listener` (optional) and `policy` must outlive the runs.
  explicit PalIsoExtractor(ProgressCallback progressCallback = {}, ExtractionListener* listener = nullptr,
                           const ItemPolicy& policy = ItemPolicy::StopAtFirst(), ProgressLines lines = {})
      : progressCallback_(std::move(progressCallback)),
        progressLines_(std::move(lines)),
        listener_(listener),
        policy_(&policy) {}

  // The release `choice` accepts, every slot of it.
  void ExtractChosen(const std::filesystem::path& image, const OutputTree& tree, ReleaseChoice choice) const;

  // One European language slot.
  void Extract(const std::filesystem::path& image, const OutputTree& tree, PalLanguageSlot slot) const;
  // All five European language slots.
  void ExtractAllLanguages(const std::filesystem::path& image, const OutputTree& tree) const;
  // European or Japanese, as the executable's name says.
  void ExtractDetectedRegion(const std::filesystem::path& image, const OutputTree& tree) const;
  void ExtractKorean(const std::filesystem::path& image, const OutputTree& tree) const;

  // The release of an image, from the name of the game executable in its root directory.
  static DiscRegion DetectRegion(const std::filesystem::path& image);

 private:
  void Run(const std::filesystem::path& image, const OutputTree& tree, ReleaseChoice choice,
           std::span<const std::uint32_t> slots) const;

  ProgressCallback progressCallback_;
  ProgressLines progressLines_;
  ExtractionListener* listener_;
  const ItemPolicy* policy_;
};

}  // namespace lumo::pal
