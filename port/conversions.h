#pragma once
// The conversions of a run: worker threads that convert each level the extraction hands over,
// from its bytes, while the extraction goes on; and the counts a run's parts keep as they work,
// which the progress display reads from its own thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brx/walker.h"
#include "common/output_tree.h"
#include "port/port_job.h"
#include "port/progress.h"
#include "port/work_queue.h"
#include "unpacker/extraction_listener.h"
#include "unpacker/releases.h"

namespace lumo::port {

// What a run has done so far, kept by the parts that do it (the extraction's progress, the
// listener, the pool) and read by the display's thread and the summary. It is made before those
// parts and outlives them, so that whoever reads it never depends on a part that may not exist.
struct RunCounts {
  std::atomic<std::uint64_t> items{0};       // the extraction's own items done
  std::atomic<std::uint64_t> itemsTotal{0};  // of its total
  std::atomic<std::uint64_t> levels{0};      // the levels the release holds (0 until it is known)
  std::atomic<std::uint64_t> extracted{0};   // levels extracted
  std::atomic<std::uint64_t> converted{0};   // levels converted and written
  std::atomic<std::uint64_t> failed{0};      // levels whose conversion failed

  // Items done of the total (the extraction's items, then one per level converted or failed).
  ProgressCounts Progress(std::uint64_t bytes) const {
    return {items.load() + converted.load() + failed.load(), itemsTotal.load() + levels.load(), bytes};
  }
};

struct FailedLevel {
  std::string level;
  std::string reason;
};

// What the converter needs to know of the release the extraction identified: its region word and
// whether the extraction writes the level identity map the converter reads; then the map's text,
// as the extraction wrote it.
struct Conversion {
  BrxSourceRegion region = BrxSourceRegion::Pal;
  bool identityMap = true;
  std::shared_ptr<const std::string> map;
};

// A level as the extraction handed it over: where it was written, and its bytes.
struct ExtractedLevel {
  std::filesystem::path relative;
  std::vector<std::byte> bytes;
};

// Worker threads that convert levels from the bytes the extraction handed over, each with its
// own walker, and write each converted level beside its source. A level waits in the queue only
// until a worker is free: the extraction waits rather than letting levels pile up in memory.
// Each conversion is counted in `counts` and shown through `display`.
class ConversionPool {
 public:
  // Fails with the system's reason when a thread cannot be started (the threads started are
  // stopped first).
  ConversionPool(unsigned jobs, const OutputTree& tree, ProgressDisplay& display, RunCounts& counts, TestFault fault);
  ~ConversionPool() { Stop(true); }
  ConversionPool(const ConversionPool&) = delete;
  ConversionPool& operator=(const ConversionPool&) = delete;

  // Before the first level.
  void SetConversion(Conversion conversion);
  // Before the first level, when the release has one.
  void SetIdentityMap(const std::string& text);

  // Waits until a worker is free to take the level.
  void Add(ExtractedLevel level) { levels_.Push(std::move(level)); }

  // No more levels will come: converts what is queued (or drops it when `abandon`) and waits.
  void Stop(bool abandon);

  // The failed levels there was memory to name (RunCounts::failed counts them all).
  std::vector<FailedLevel> Failures() const;

 private:
  void Work();
  void Convert(std::optional<BrxWalker>& walker, const Conversion& conversion, ExtractedLevel level) noexcept;
  void Failed(const std::string& shown, const std::exception& error) noexcept;

  const OutputTree& tree_;
  ProgressDisplay& display_;
  RunCounts& counts_;
  std::atomic<bool> fault_;
  // A level is in flight from the extraction's hand-over until its conversion is written.
  WorkQueue<ExtractedLevel> levels_;
  mutable std::mutex mutex_;
  Conversion conversion_;
  std::vector<FailedLevel> failures_;
  std::vector<std::thread> workers_;
};

// What the port hears from the extraction: the release sets up the conversions, and each level
// is queued from its bytes.
class PortListener final : public pal::ExtractionListener {
 public:
  PortListener(ConversionPool& pool, RunCounts& counts) : pool_(pool), counts_(counts) {}

  void ReleaseIdentified(const pal::Release& release) override;
  void IdentityMapWritten(const std::string& text) override { pool_.SetIdentityMap(text); }
  void LevelExtracted(const std::filesystem::path& relative, std::vector<std::byte> bytes) override;

  // The release found, for people ("European"); empty until it is known.
  std::string Release() const;

 private:
  ConversionPool& pool_;
  RunCounts& counts_;
  mutable std::mutex mutex_;
  std::string release_;
};

}  // namespace lumo::port
