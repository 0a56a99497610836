#pragma once
// A whole disc image described as dump databases list a good dump: its size, CRC32, MD5, SHA-1
// and SHA-256. The image is read once, from the first byte to the last, in large chunks; each
// digest runs on a thread of its own over the same chunks, so the reading waits only for the
// slowest digest. The same pass notes runs of whole 2048-byte sectors that hold nothing but
// zeros, which is what a ripping program writes where it could not read the disc.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumo::port {

// Sectors `first` to `last` (inclusive) are all zeros.
struct ZeroRun {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

struct ImageDigests {
  std::uint64_t size = 0;
  std::string crc32, md5, sha1, sha256;  // lower-case hexadecimal
  std::vector<ZeroRun> zeroRuns;         // in ascending order, never adjacent
};

// Reads `image` and computes its digests. Fails "Could not read <path>" when the file cannot be
// opened or read to its end.
ImageDigests DigestImage(const std::filesystem::path& image);

// DigestImage on a thread of its own, while the caller does other work.
class ImageDigester {
 public:
  explicit ImageDigester(std::filesystem::path image);
  ~ImageDigester();
  ImageDigester(const ImageDigester&) = delete;
  ImageDigester& operator=(const ImageDigester&) = delete;
  // Waits for the digests; rethrows the failure of the reading.
  ImageDigests Finish();

 private:
  std::thread thread_;
  ImageDigests result_;
  std::exception_ptr failure_;
  bool finished_ = false;
};

// The SHA-256 of a whole image alone, read once from the first byte to the last on a thread of
// its own while the caller does other work: what the port's record keeps to know the image again.
// Nothing here fails the caller: an image that cannot be read to its end, or a thread that cannot
// be started, gives no digest.
class ImageSha256 {
 public:
  // Starts reading `image` unless `wanted` is false (then Finish gives nothing). `hashed` (when
  // given) counts the bytes as they are hashed.
  ImageSha256(const std::filesystem::path& image, bool wanted = true, std::atomic<std::uint64_t>* hashed = nullptr);
  // Stops the reading and waits for the thread.
  ~ImageSha256();
  ImageSha256(const ImageSha256&) = delete;
  ImageSha256& operator=(const ImageSha256&) = delete;
  // Waits for the digest (lower-case hexadecimal); nothing when there is none.
  std::optional<std::string> Finish();

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::optional<std::string> result_;
};

// The zero runs among the sectors that bytes [offset, offset + size) touch, clipped to them.
std::vector<ZeroRun> ZeroRunsWithin(const std::vector<ZeroRun>& runs, std::uint64_t offset, std::uint64_t size);

}  // namespace lumo::port
