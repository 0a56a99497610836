// Level decompression over one compressed stream held in memory, compared with the byte-at-a-
// time model of the rule, and a round trip: our test compressor's stream for the same bytes
// must decompress to exactly those bytes.

#include <memory>
#include <sstream>
#include <vector>

#include "builders/level_compressor.h"
#include "fuzz/fuzz_target.h"
#include "unpacker/decompress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumo::pal;
  ProgressReporter progress;
  const std::span<const std::uint8_t> input(data, size);

  const std::vector<std::byte> out = Decompress(std::as_bytes(input), progress);
  // A group of 17 bytes yields at most 80: eight back-references of ten bytes.
  if (out.size() > (size / 17 + 1) * 80) lumo::fuzz::Finding("decompressed more than the stream can hold");
  const std::vector<std::uint8_t> expected = lumo::test::DecompressModel(std::vector<std::uint8_t>(data, data + size));
  if (out.size() != expected.size() ||
      !std::equal(out.begin(), out.end(), reinterpret_cast<const std::byte*>(expected.data())))
    lumo::fuzz::Finding("the decoder and the byte-at-a-time model disagree");

  lumo::test::LevelStreamWriter writer;
  writer.Compress(input);
  const std::vector<std::uint8_t>& stream = writer.Stream();
  const std::vector<std::byte> back = Decompress(std::as_bytes(std::span(stream)), progress);
  if (back.size() != size || !std::equal(back.begin(), back.end(), reinterpret_cast<const std::byte*>(data)))
    lumo::fuzz::Finding("the compressor's stream does not decompress to its input");
  return 0;
}
