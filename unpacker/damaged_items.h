#pragma once
// How an extraction meets an item of the disc whose data is damaged (a level that does not
// decompress, a movie whose streams end early, a bank without its header). The unpacker stops
// at the first, as it always has. The whole-job program and its check go on past it: they name
// the item, where it lies and why it failed, and extract everything else. The difference between
// the two is this one policy, handed to the plan; the steps themselves are the same.
//
// Items are named in the user's words: a level with its world and language, a sound bank, a
// cutscene, a dialogue or music stream with the level that refers to it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::pal {

struct Release;

// One item of the disc and the bytes it occupies in the image.
struct DiscItem {
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t End() const { return offset + size; }
};

// "sectors 100-107", or "sector 100" for bytes inside one 2048-byte sector (or none).
std::string SectorRange(std::uint64_t offset, std::uint64_t size);

// level "Lantern Harbour" (Harbour Town, German); the first levels have no world.
std::string LevelItemName(const Release& release, std::size_t level, std::uint32_t slot);
// sound bank Common.bnk
std::string SoundBankItemName(std::string_view bank);
// cutscene 5
std::string CutsceneItemName(std::uint64_t number);

struct DamagedItem {
  std::string item;
  std::string sectors;  // where it lies, or empty for an item that depends on a damaged one
  std::string reason;
};

// "Damaged: <item>, <sectors>: <reason>" (without the sectors for a dependent item).
std::string DamagedLine(const DamagedItem& damaged);

class ItemPolicy {
 public:
  enum class Mode {
    StopAtFirst,  // the first failure ends the run
    GoOn,         // a damaged item is named and the run goes on with the next
  };
  explicit ItemPolicy(Mode mode, std::function<void(const DamagedItem&)> heard = {});

  // The unpacker's policy.
  static const ItemPolicy& StopAtFirst();
  bool GoesOn() const { return mode_ == Mode::GoOn; }

  // Runs the extraction of one item and returns whether it completed. A failure ends the run
  // when the policy stops at the first, and always when the output failed (OutputError) or the
  // failure is not a std::runtime_error; otherwise the item is recorded as damaged (and heard)
  // and Item returns false.
  bool Item(const DiscItem& item, const std::function<void()>& extract) const;
  // Records an item that is not extracted because one it depends on is damaged.
  void Dependent(const std::string& item, const std::string& reason) const;

  // The damaged items in the order they were met, and every item run so far with its bytes.
  std::vector<DamagedItem> Damaged() const;
  std::vector<DiscItem> Items() const;

 private:
  void Record(DamagedItem damaged) const;

  Mode mode_;
  std::function<void(const DamagedItem&)> heard_;
  mutable std::mutex mutex_;
  mutable std::vector<DamagedItem> damaged_;
  mutable std::vector<DiscItem> items_;
};

}  // namespace lumo::pal
