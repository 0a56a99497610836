/*
 * Names disc items and runs each one's extraction under a policy. When the policy goes on, Item
 * lists the item, runs its callback and passes a std::runtime_error to Record, which stores the
 * damage and then tells the listener. One mutex guards both lists, and the getters return copies
 * taken under it.
 */
#include "unpacker/damaged_items.h"

#include <optional>
#include <stdexcept>

#include "common/message.h"
#include "common/names.h"
#include "common/system_error.h"
#include "unpacker/iso_reader.h"
#include "unpacker/releases.h"
#include "unpacker/slots.h"

namespace lumo::pal {

std::string SectorRange(std::uint64_t offset, std::uint64_t size) {
  const std::uint64_t first = offset / kIsoBlockSize;
  // Uses the last byte, not the end, so an item ending on a sector boundary does not claim the
  // next sector: offset 204800 and size 16384 give 100-107. Size 0 is set apart because offset +
  // size - 1 would wrap at offset 0.
  const std::uint64_t last = size == 0 ? first : (offset + size - 1) / kIsoBlockSize;
  if (last == first) return Message("sector ", first);
  return Message("sectors ", first, "-", last);
}

std::string LevelItemName(const Release& release, std::size_t level, std::uint32_t slot) {
  const std::string_view language = slot < release.slots.size() ? release.slots[slot] : std::string_view("?");
  const std::optional<std::size_t> world = LevelWorld(level);
  if (!world) return Message("level \"", kLevelNames.at(level), "\" (", language, ")");
  return Message("level \"", kLevelNames.at(level), "\" (", kWorldNames.at(*world), ", ", language, ")");
}

std::string SoundBankItemName(std::string_view bank) { return Message("sound bank ", bank); }

std::string CutsceneItemName(std::uint64_t number) { return Message("cutscene ", number); }

std::string DamagedLine(const DamagedItem& damaged) {
  if (damaged.sectors.empty()) return Message("Damaged: ", damaged.item, ": ", damaged.reason);
  return Message("Damaged: ", damaged.item, ", ", damaged.sectors, ": ", damaged.reason);
}

ItemPolicy::ItemPolicy(Mode mode, std::function<void(const DamagedItem&)> heard)
    : mode_(mode), heard_(std::move(heard)) {}

const ItemPolicy& ItemPolicy::StopAtFirst() {
  static const ItemPolicy policy(Mode::StopAtFirst);
  return policy;
}

bool ItemPolicy::Item(const DiscItem& item, const std::function<void()>& extract) const {
  // Exceptions go straight to the caller in this mode, and neither list is filled.
  if (mode_ == Mode::StopAtFirst) {
    extract();
    return true;
  }
  {
    const std::lock_guard lock(mutex_);
    items_.push_back(item);
  }
  try {
    extract();
    return true;
  } catch (const OutputError&) {
    // Handlers are tried in order, so this one must stay first to keep output failures from being
    // recorded as disc damage.
    throw;
  } catch (const std::runtime_error& error) {
    Record({item.name, SectorRange(item.offset, item.size), error.what()});
    return false;
  }
}

void ItemPolicy::Dependent(const std::string& item, const std::string& reason) const {
  if (mode_ == Mode::GoOn) Record({item, {}, reason});
}

void ItemPolicy::Record(DamagedItem damaged) const {
  {
    const std::lock_guard lock(mutex_);
    damaged_.push_back(damaged);
  }
  // Runs after the lock is released, so the listener may call Damaged or Items without deadlock.
  if (heard_) heard_(damaged);
}

std::vector<DamagedItem> ItemPolicy::Damaged() const {
  const std::lock_guard lock(mutex_);
  return damaged_;
}

std::vector<DiscItem> ItemPolicy::Items() const {
  const std::lock_guard lock(mutex_);
  return items_;
}

}  // namespace lumo::pal
