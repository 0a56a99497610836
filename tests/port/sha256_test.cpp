// SHA-256 through the platform's provider.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "port/sha256.h"

namespace lumo::port {
namespace {

// Feeds known messages to Sha256 in pieces and compares the hex digest with the expected one. Each
// case uses a fresh object: Update for every piece, then FinalHex once. Bytes lends a view of the
// text without copying it.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The published test vectors of the standard, the long one fed in uneven pieces.
TEST(Sha256, DigestsOfTheStandardsTestVectors) {
  struct Case {
    std::string input;
    std::size_t piece;
    const char* digest;
  };
  const std::vector<Case> cases = {
      {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), 65537, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 16));
    Sha256 hash;
    // The digest must not depend on where the pieces are cut. "abc" arrives as three single bytes,
    // the long input as 15 full pieces and a shorter last one, and the empty input makes no call
    // at all.
    for (std::size_t at = 0; at < c.input.size(); at += c.piece)
      hash.Update(Bytes(std::string_view(c.input).substr(at, c.piece)));
    EXPECT_EQ(hash.FinalHex(), c.digest);
  }
}

}  // namespace
}  // namespace lumo::port
