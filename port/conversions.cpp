#include "port/conversions.h"

#include <span>
#include <system_error>

#include "common/message.h"
#include "common/names.h"
#include "common/program_entry.h"
#include "common/temporary_files.h"
#include "common/text.h"
#include "port/shown_text.h"

namespace lumo::port {

namespace {

__attribute__((noinline, no_sanitize("null"))) void WriteToNull() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

}  // namespace

ConversionPool::ConversionPool(unsigned jobs, const OutputTree& tree, ProgressDisplay& display, RunCounts& counts,
                               TestFault fault)
    : tree_(tree), display_(display), counts_(counts), fault_(fault == TestFault::Worker), levels_(jobs) {
  const bool refuseLast = fault == TestFault::Thread;
  for (unsigned i = 0; i < jobs; ++i) {
    try {
      if (refuseLast && i + 1 == jobs)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error& error) {
      Stop(true);
      Fail("Could not start conversion thread ", i + 1, " of ", jobs, ": ", error.code().message());
    }
  }
}

void ConversionPool::SetConversion(Conversion conversion) {
  const std::lock_guard lock(mutex_);
  if (!conversion.map) conversion.map = conversion_.map;
  conversion_ = conversion;
}

void ConversionPool::SetIdentityMap(const std::string& text) {
  const std::lock_guard lock(mutex_);
  conversion_.map = std::make_shared<const std::string>(text);
}

void ConversionPool::Stop(bool abandon) {
  levels_.Close(abandon);
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

std::vector<FailedLevel> ConversionPool::Failures() const {
  const std::lock_guard lock(mutex_);
  return failures_;
}

void ConversionPool::Work() {
  std::optional<BrxWalker> walker;
  while (std::optional<ExtractedLevel> level = levels_.Pop()) {
    Conversion conversion;
    {
      const std::lock_guard lock(mutex_);
      conversion = conversion_;
    }
    Convert(walker, conversion, std::move(*level));
    levels_.Finish();
  }
}

// Never throws: out of memory anywhere in a conversion (the walk, the write, the lines that
// report it) fails that level alone, with a line that says so.
void ConversionPool::Convert(std::optional<BrxWalker>& walker, const Conversion& conversion,
                             ExtractedLevel level) noexcept {
  // Only one worker faults, so the report is not cut short by a second fault.
  if (fault_.exchange(false)) WriteToNull();
  std::string shown;  // the level, as its lines name it
  std::filesystem::path rebuilt;
  try {
    shown = ShownPath(tree_.PathOf(level.relative));
    if (!walker) {
      // As the converter builds its walker for a level: narrow strings, the release's region,
      // the identity map where the disc has one; no trace lines.
      walker.emplace(StringEncoding::Narrow, conversion.region, false);
      try {
        // The bytes the extraction wrote, never the file read back by its path.
        const std::string map = PathToUtf8(tree_.PathOf(kLevelIdentityMapName));
        if (conversion.identityMap && !conversion.map) Fail("could not open PAL level identity map ", map);
        if (conversion.identityMap) walker->LoadLevelIdentityMapText(*conversion.map, map);
      } catch (...) {
        walker.reset();
        throw;
      }
    }
    // The output is written from its pieces, most of which are the level's own bytes and
    // the converted images, so the level stays in memory until it is written.
    const RebuiltLevel output =
        walker->WalkFile(std::span(reinterpret_cast<const std::uint8_t*>(level.bytes.data()), level.bytes.size()));
    rebuilt = RebuiltPath(level.relative);
    tree_.Write(rebuilt, RebuiltLevelWriteMessages(), output.Pieces());
  } catch (const std::exception& error) {
    WaitIfCancelling();
    Failed(shown, error);
    return;
  }
  ++counts_.converted;
  try {
    display_.Converted(ShownPath(tree_.PathOf(rebuilt)));
  } catch (const std::exception&) {
    // No memory for the line: the level is written all the same, and the summary counts it.
  }
}

void ConversionPool::Failed(const std::string& shown, const std::exception& error) noexcept {
  ++counts_.failed;
  const std::string_view level = shown.empty() ? std::string_view("a level") : std::string_view(shown);
  try {
    const std::string reason = ShownFailure(error);
    {
      const std::lock_guard lock(mutex_);
      failures_.push_back({shown, reason});
    }
    display_.Error({"Conversion failed: ", level, ": ", reason});
  } catch (const std::exception&) {
    display_.Error({"Conversion failed: ", level, ": ", kOutOfMemory});
  }
}

void PortListener::ReleaseIdentified(const pal::Release& release) {
  pool_.SetConversion({release.converterRegion, release.writeIdentityMap != nullptr, nullptr});
  counts_.levels = std::uint64_t{kLevelCount} * release.slots.size();
  std::string name = "European";
  switch (release.region) {
    case pal::DiscRegion::Japan: name = "Japanese"; break;
    case pal::DiscRegion::Korea: name = "Korean"; break;
    case pal::DiscRegion::Usa: name = "North American"; break;
    case pal::DiscRegion::Europe: break;
  }
  const std::lock_guard lock(mutex_);
  release_ = std::move(name);
}

void PortListener::LevelExtracted(const std::filesystem::path& relative, std::vector<std::byte> bytes) {
  ++counts_.extracted;
  pool_.Add({relative, std::move(bytes)});
}

std::string PortListener::Release() const {
  const std::lock_guard lock(mutex_);
  return release_;
}

}  // namespace lumo::port
