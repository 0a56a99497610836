#include "port/image_digests.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <system_error>

#include "common/message.h"
#include "common/text.h"
#include "port/sha256.h"

namespace lumo::port {

namespace {

constexpr std::size_t kChunkBytes = std::size_t{4} << 20;
// Chunks in flight: the reading runs this far ahead of the slowest digest.
constexpr std::size_t kSlots = 6;
constexpr std::uint64_t kSectorBytes = 2048;

// The chunks read so far, in a ring that every consumer walks at its own pace; a slot is filled
// again only when every consumer has finished with it.
class ChunkRing {
 public:
  explicit ChunkRing(std::size_t consumers) : slots_(kSlots), lengths_(kSlots), consumed_(consumers, 0) {
    for (std::vector<std::uint8_t>& slot : slots_) slot.resize(kChunkBytes);
  }

  // The producer's next slot to fill, once every consumer is done with it.
  std::vector<std::uint8_t>& Next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return produced_ - *std::min_element(consumed_.begin(), consumed_.end()) < kSlots; });
    return slots_[produced_ % kSlots];
  }
  void Filled(std::size_t length) {
    {
      const std::lock_guard lock(mutex_);
      lengths_[produced_ % kSlots] = length;
      ++produced_;
    }
    changed_.notify_all();
  }
  void End() {
    {
      const std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
  }

  // Consumer `c` sees every chunk in order.
  void Consume(std::size_t c, const std::function<void(std::span<const std::uint8_t>)>& use) {
    for (std::uint64_t next = 0;; ++next) {
      std::span<const std::uint8_t> chunk;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return produced_ > next || ended_; });
        if (produced_ <= next) return;
        chunk = std::span<const std::uint8_t>(slots_[next % kSlots].data(), lengths_[next % kSlots]);
      }
      use(chunk);
      {
        const std::lock_guard lock(mutex_);
        consumed_[c] = next + 1;
      }
      changed_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::uint8_t>> slots_;
  std::vector<std::size_t> lengths_;
  std::vector<std::uint64_t> consumed_;
  std::uint64_t produced_ = 0;
  bool ended_ = false;
};

bool AllZero(const std::uint8_t* bytes, std::size_t count) {
  // Words at a time; a sector is 2048 bytes, a multiple of the word.
  std::uint64_t any = 0;
  for (std::size_t i = 0; i + 8 <= count; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    any |= word;
  }
  for (std::size_t i = count - count % 8; i < count; ++i) any |= bytes[i];
  return any == 0;
}

// Notes the whole sectors of each chunk that are all zeros, joining neighbours into runs.
class ZeroScan {
 public:
  void Add(std::span<const std::uint8_t> chunk) {
    for (std::size_t at = 0; at + kSectorBytes <= chunk.size(); at += kSectorBytes, ++sector_) {
      if (!AllZero(chunk.data() + at, kSectorBytes)) continue;
      if (!runs_.empty() && runs_.back().last + 1 == sector_) {
        runs_.back().last = sector_;
      } else {
        runs_.push_back({sector_, sector_});
      }
    }
  }
  std::vector<ZeroRun> Runs() { return std::move(runs_); }

 private:
  std::uint64_t sector_ = 0;
  std::vector<ZeroRun> runs_;
};

}  // namespace

ImageDigests DigestImage(const std::filesystem::path& image) {
  const std::string shown = PathToUtf8(image);
  std::ifstream in(image, std::ios::binary);
  if (!in) Fail("Could not read ", shown);

  ImageDigests digests;
  // CRC32, MD5, SHA-1, SHA-256 and the zero scan, each on its own thread.
  ChunkRing ring(5);
  uLong crc = crc32_z(0, Z_NULL, 0);
  MessageDigest md5(DigestKind::Md5), sha1(DigestKind::Sha1), sha256(DigestKind::Sha256);
  ZeroScan zeros;
  std::vector<std::function<void(std::span<const std::uint8_t>)>> consumers = {
      [&](std::span<const std::uint8_t> chunk) { crc = crc32_z(crc, chunk.data(), chunk.size()); },
      [&](std::span<const std::uint8_t> chunk) { md5.Update(chunk); },
      [&](std::span<const std::uint8_t> chunk) { sha1.Update(chunk); },
      [&](std::span<const std::uint8_t> chunk) { sha256.Update(chunk); },
      [&](std::span<const std::uint8_t> chunk) { zeros.Add(chunk); },
  };
  std::vector<std::exception_ptr> failures(consumers.size());
  std::vector<std::thread> threads;
  for (std::size_t c = 0; c < consumers.size(); ++c) {
    threads.emplace_back([&, c] {
      try {
        ring.Consume(c, consumers[c]);
      } catch (...) {
        failures[c] = std::current_exception();
        // Keep taking chunks so the reading is never held up.
        ring.Consume(c, [](std::span<const std::uint8_t>) {});
      }
    });
  }

  bool readFailed = false;
  while (!readFailed) {
    std::vector<std::uint8_t>& slot = ring.Next();
    in.read(reinterpret_cast<char*>(slot.data()), static_cast<std::streamsize>(slot.size()));
    const std::size_t length = static_cast<std::size_t>(in.gcount());
    if (length > 0) {
      ring.Filled(length);
      digests.size += length;
    }
    if (!in) {
      readFailed = !in.eof();
      break;
    }
  }
  ring.End();
  for (std::thread& thread : threads) thread.join();
  if (readFailed) Fail("Could not read ", shown);
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);

  char crcText[9];
  std::snprintf(crcText, sizeof crcText, "%08lx", static_cast<unsigned long>(crc & 0xFFFFFFFFu));
  digests.crc32 = crcText;
  digests.md5 = md5.FinalHex();
  digests.sha1 = sha1.FinalHex();
  digests.sha256 = sha256.FinalHex();
  digests.zeroRuns = zeros.Runs();
  return digests;
}

ImageDigester::ImageDigester(std::filesystem::path image)
    : thread_([this, image = std::move(image)] {
        try {
          result_ = DigestImage(image);
        } catch (...) {
          failure_ = std::current_exception();
        }
      }) {}

ImageDigester::~ImageDigester() {
  if (thread_.joinable()) thread_.join();
}

ImageDigests ImageDigester::Finish() {
  if (thread_.joinable()) thread_.join();
  if (failure_) std::rethrow_exception(failure_);
  return std::move(result_);
}

ImageSha256::ImageSha256(const std::filesystem::path& image, bool wanted, std::atomic<std::uint64_t>* hashed) {
  if (!wanted) return;
  try {
    thread_ = std::thread([this, image, hashed] {
      try {
        std::ifstream in(image, std::ios::binary);
        if (!in) return;
        Sha256 digest;
        // One buffer, filled again for every piece: hashing is the slow side, so reading on the
        // same thread costs little, and no fresh memory is touched after the first piece.
        std::vector<std::uint8_t> piece(std::size_t{1} << 20);
        while (!stop_.load(std::memory_order_relaxed)) {
          in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
          const std::size_t length = static_cast<std::size_t>(in.gcount());
          digest.Update({piece.data(), length});
          if (hashed) *hashed += length;
          if (!in) {
            if (in.eof()) result_ = digest.FinalHex();
            return;
          }
        }
      } catch (const std::exception&) {
        // Out of memory or a digest the system refused: no digest, and the caller goes on.
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: no digest.
  }
}

ImageSha256::~ImageSha256() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> ImageSha256::Finish() {
  if (thread_.joinable()) thread_.join();
  return result_;
}

std::vector<ZeroRun> ZeroRunsWithin(const std::vector<ZeroRun>& runs, std::uint64_t offset, std::uint64_t size) {
  std::vector<ZeroRun> within;
  if (size == 0) return within;
  // Every sector the range touches: a sector that is all zeros holds zeros wherever the item
  // lies in it.
  const std::uint64_t first = offset / kSectorBytes;
  const std::uint64_t end = (offset + size - 1) / kSectorBytes + 1;  // one past the last sector
  auto run = std::lower_bound(runs.begin(), runs.end(), first,
                              [](const ZeroRun& r, std::uint64_t sector) { return r.last < sector; });
  for (; run != runs.end() && run->first < end; ++run)
    within.push_back({std::max(run->first, first), std::min(run->last, end - 1)});
  return within;
}

}  // namespace lumo::port
