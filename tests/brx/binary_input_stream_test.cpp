/*
 * Reads small byte arrays, or files written to a temporary directory, through CBinaryInputStream
 * and compares both the value returned and the offset the read leaves behind. Failures are matched
 * by their message, which for a short read holds the offset in hexadecimal. Cases that differ in
 * data alone sit in tables, and a row gets a stream of its own, so no position carries over to the
 * next row. Reads that share a stream depend on their order, since one starts where the last
 * stopped.
 */
#include "brx/binary_input_stream.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <optional>

#include "builders/level_builder.h"
#include "builders/temp_dir.h"
#include "tests/support/expect_failure.h"

namespace lumo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Built from the iterator pair, so zero bytes are kept; a constructor taking a C string would stop
// at the first one.
std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(BinaryInputStream, OpensWholeFileFromPath) {
  test::TempDir dir;
  // Four bytes and one byte make the size of 5, so the two reads below must end exactly at the end
  // of the file.
  test::LevelBuilder().u32(0xDDCCBBAA).u8(7).writeTo(dir / "level.brx");
  CBinaryInputStream stream(dir / "level.brx", StringEncoding::Narrow);
  EXPECT_EQ(stream.Size(), 5u);
  EXPECT_EQ(stream.U32Read(), 0xDDCCBBAAu);
  EXPECT_EQ(stream.U8Read(), 7u);
  EXPECT_EQ(stream.Remaining(), 0u);
}

TEST(BinaryInputStream, EmptyFileOpensAndFirstReadFailsAtZero) {
  test::TempDir dir;
  test::LevelBuilder().writeTo(dir / "empty.brx");
  CBinaryInputStream stream(dir / "empty.brx", StringEncoding::Narrow);
  EXPECT_EQ(stream.Size(), 0u);
  // An empty file is not an opening error: the failure comes with the first read and names offset
  // 0, where that read began.
  EXPECT_FAILURE(stream.U8Read(), "Unexpected EOF at 0x0");
}

TEST(BinaryInputStream, MissingFileNamesThePath) {
  test::TempDir dir;
  const auto path = dir / "missing.brx";
  // The constructor call itself is the expression under test, because the file is opened there and
  // not at the first read.
  EXPECT_FAILURE(CBinaryInputStream(path, StringEncoding::Narrow), "Could not open: " + path.string());
}

TEST(BinaryInputStream, ScalarsAreLittleEndian) {
  // The same byte 0x81 is read as 129 and then as 129 - 256 = -127. FE FF is 0xFFFE, or -2 when
  // signed, and 00 00 80 3F is 0x3F800000, the bits of 1.0f. The fields add up to 18 bytes, so
  // nothing remains.
  const Bytes data = {0x81, 0x81, 0x34, 0x12, 0xFE, 0xFF, 0x78, 0x56, 0x34, 0x12,
                      0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F};
  CBinaryInputStream s(data, StringEncoding::Narrow);
  EXPECT_EQ(s.U8Read(), 0x81);
  EXPECT_EQ(s.S8Read(), -127);
  EXPECT_EQ(s.U16Read(), 0x1234);
  EXPECT_EQ(s.S16Read(), -2);
  EXPECT_EQ(s.U32Read(), 0x12345678u);
  EXPECT_EQ(s.S32Read(), -1);
  EXPECT_EQ(s.F32Read(), 1.0f);
  EXPECT_EQ(s.Remaining(), 0u);
}

TEST(BinaryInputStream, VectorsAndMatricesConsumeTheirFloats) {
  test::LevelBuilder b;
  // Every float holds its own index, so a component that is swapped, skipped or read twice shows
  // up as a wrong number.
  for (int i = 0; i < 4 + 3 + 2 + 9 + 12; ++i) b.f32(static_cast<float>(i));
  CBinaryInputStream s(b.bytes(), StringEncoding::Narrow);
  const Vec4 v4 = s.ReadVector4();
  EXPECT_EQ((std::array{v4.x, v4.y, v4.z, v4.w}), (std::array{0.f, 1.f, 2.f, 3.f}));
  const Vec3 v3 = s.ReadVector();
  EXPECT_EQ((std::array{v3.x, v3.y, v3.z}), (std::array{4.f, 5.f, 6.f}));
  const Vec2 v2 = s.ReadVector2();
  EXPECT_EQ((std::array{v2.x, v2.y}), (std::array{7.f, 8.f}));
  s.ReadMatrix3();
  // The vectors took 4 + 3 + 2 floats and the matrix 9, which leaves 12 for the last read.
  EXPECT_EQ(s.GetOffset(), 18u * 4);
  s.ReadMatrix4();  // 4 rows of 3, not 16 floats
  EXPECT_EQ(s.Remaining(), 0u);
}

TEST(BinaryInputStream, FailedReadLeavesOffsetButShortVectorKeepsWholeFloats) {
  const Bytes data(10, 0);
  CBinaryInputStream s(data, StringEncoding::Narrow);
  s.Skip(1);
  // Nine bytes are left and ten are asked for. The null destination shows that the length is
  // checked before anything is copied.
  EXPECT_FAILURE(s.ReadBytes(nullptr, 10), "Unexpected EOF at 0x1");
  EXPECT_EQ(s.GetOffset(), 1u);
  // From offset 1 the floats at 1 and 5 fit, but the third would need bytes 9 to 12 of 10. The
  // message therefore names 9, not the start of the vector.
  EXPECT_FAILURE(s.ReadVector(), "Unexpected EOF at 0x9");
  EXPECT_EQ(s.GetOffset(), 9u);  // two whole floats were read
}

// Positioning: Skip, Align and Seek against the data size.
TEST(BinaryInputStream, PositioningTable) {
  // The values index the run array below, so the two must keep the same order.
  enum class Op { Skip, Align, Seek };
  struct Case {
    std::size_t size;
    std::uint64_t from;
    Op op;
    std::uint64_t argument;
    std::optional<std::uint64_t> to;  // nullopt: "Seek past EOF", offset unchanged
  };
  // The end itself is a valid position: seeking to 20 of 20 works and 21 fails. Aligning 17 to 16
  // gives 32, which fits in 40 bytes but not in 20. An alignment of 0 or 1 moves nothing.
  const Case cases[] = {
      {20, 0, Op::Seek, 20, 20},          {20, 0, Op::Seek, 21, std::nullopt}, {20, 3, Op::Skip, 17, 20},
      {20, 3, Op::Skip, 18, std::nullopt}, {40, 16, Op::Align, 16, 16},        {40, 17, Op::Align, 16, 32},
      {20, 17, Op::Align, 16, std::nullopt}, {20, 5, Op::Align, 0, 5},         {20, 5, Op::Align, 1, 5},
      {20, 5, Op::Align, 4, 8},           {20, 0, Op::Skip, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " from " << c.from << " op " << int(c.op) << " arg "
                                    << c.argument);
    const Bytes data(c.size, 0xEE);
    CBinaryInputStream s(data, StringEncoding::Narrow);
    // The start must lie within the size, or this call would fail before the operation under test.
    s.Seek(c.from);
    const std::function<void()> run[] = {[&] { s.Skip(c.argument); }, [&] { s.Align(c.argument); },
                                         [&] { s.Seek(c.argument); }};
    if (c.to) {
      run[int(c.op)]();
      EXPECT_EQ(s.GetOffset(), *c.to);
      EXPECT_EQ(s.Remaining(), c.size - *c.to);
    } else {
      EXPECT_FAILURE(run[int(c.op)](), "Seek past EOF");
      EXPECT_EQ(s.GetOffset(), c.from);
    }
  }
}

TEST(BinaryInputStream, FixedString32) {
  struct Case {
    Bytes field;
    std::string expected;
  };
  // A field filled to the last byte has no terminating zero, so its length alone must end the
  // string.
  Bytes full(32, 'x');
  Bytes ab(32, 0);
  ab[0] = 'a';
  ab[1] = 'b';
  ab[5] = 'z';  // bytes after the first zero are not part of the name
  for (const Case& c : {Case{full, std::string(32, 'x')}, Case{ab, "ab"}, Case{Bytes(32, 0), ""}}) {
    Bytes data = c.field;
    // The byte behind the field would show up in the result if the full field were read too far.
    // The offset must be 32 even when the name is shorter.
    data.push_back(0x99);
    CBinaryInputStream s(data, StringEncoding::Narrow);
    EXPECT_EQ(s.ReadFixedString32(), c.expected);
    EXPECT_EQ(s.GetOffset(), 32u);
  }
  const Bytes shortField(31, 'x');
  CBinaryInputStream s(shortField, StringEncoding::Narrow);
  EXPECT_FAILURE(s.ReadFixedString32(), "Unexpected EOF at 0x0");
}

TEST(BinaryInputStream, NarrowStringKeepsZeroBytes) {
  const Bytes data = {'a', 0, 'b', 'c'};
  CBinaryInputStream s(data, StringEncoding::Narrow);
  // The explicit length keeps the zero in the expected string; without it the literal would end
  // after the first letter.
  EXPECT_EQ(s.ReadNarrowString(3), std::string("a\0b", 3));
  EXPECT_FAILURE(s.ReadNarrowString(2), "Unexpected EOF at 0x3");
  EXPECT_EQ(s.GetOffset(), 3u);
}

// UTF-16 to UTF-8, including surrogates without their partner.
TEST(BinaryInputStream, Utf16ToUtf8Table) {
  struct Case {
    std::u16string units;
    Bytes utf8;
  };
  // The pair D83D DE00 is 0x10000 + 0x3D x 0x400 + 0x200 = 0x1F600, four bytes in UTF-8. A
  // surrogate without its partner is encoded as three bytes of its own instead of being replaced
  // or refused. 0x07FF and 0x0800 sit on either side of the step from two bytes to three.
  const Case cases[] = {
      {u"", {}},
      {{0xD800}, {0xED, 0xA0, 0x80}},                                   // lone high surrogate
      {{0xDC00}, {0xED, 0xB0, 0x80}},                                   // lone low surrogate
      {{0xD83D, 0xDE00}, {0xF0, 0x9F, 0x98, 0x80}},                     // a pair
      {{0xD83D, 0x0041}, {0xED, 0xA0, 0xBD, 0x41}},                     // high followed by a letter
      {{0x0041, 0x0000, 0x00E9}, {0x41, 0x00, 0xC3, 0xA9}},             // zero unit kept
      {{0x07FF, 0x0800, 0xD55C}, {0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xED, 0x95, 0x9C}},
      {{0xDBFF, 0xDFFF}, {0xF4, 0x8F, 0xBF, 0xBF}},                     // highest code point
  };
  for (const Case& c : cases) {
    test::LevelBuilder b;
    for (char16_t unit : c.units) b.u16(unit);
    CBinaryInputStream s(b.bytes(), StringEncoding::Narrow);
    // The argument counts 16-bit units, not bytes.
    EXPECT_EQ(s.ReadUtf16String(c.units.size()), AsString(c.utf8));
    EXPECT_EQ(s.Remaining(), 0u);
  }
  // Two units need four bytes and there are three. Unlike a short vector, the string fails as a
  // whole, and the first complete unit is not consumed.
  const Bytes odd = {0x41, 0x00, 0x42};
  CBinaryInputStream s(odd, StringEncoding::Narrow);
  EXPECT_FAILURE(s.ReadUtf16String(2), "Unexpected EOF at 0x0");
  EXPECT_EQ(s.GetOffset(), 0u);
}

// Length-prefixed strings: what ReadStringSw returns and consumes, by encoding.
TEST(BinaryInputStream, ReadStringSwTable) {
  struct Case {
    const char* name;
    StringEncoding encoding;
    Bytes data;  // count included
    Bytes expected;
    // Includes the two count bytes, so it tells the encodings apart even where the text would
    // agree: a count of 3 consumes 5 bytes as narrow text and 8 as UTF-16.
    std::uint64_t consumed;
  };
  // Line-break units weigh against detection: with three Latin units of four the text is UTF-16,
  // with one of four it is narrow. A single unit is taken as UTF-16 when it is Hangul but not when
  // it is Latin.
  const Case cases[] = {
      {"latin utf-16 detected", StringEncoding::Detect, {3, 0, 0x41, 0, 0x42, 0, 0x43, 0}, {0x41, 0x42, 0x43}, 8},
      {"byte pairs are other", StringEncoding::Detect, {4, 0, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48},
       {0x41, 0x42, 0x43, 0x44}, 6},
      {"utf-16 would not fit", StringEncoding::Detect, {3, 0, 0x41, 0x42, 0x43}, {0x41, 0x42, 0x43}, 5},
      {"hangul", StringEncoding::Detect, {2, 0, 0x5C, 0xD5, 0x00, 0xAE}, {0xED, 0x95, 0x9C, 0xEA, 0xB8, 0x80}, 6},
      {"one latin unit is narrow", StringEncoding::Detect, {1, 0, 0x41, 0x00}, {0x41}, 3},
      {"one hangul unit is utf-16", StringEncoding::Detect, {1, 0, 0x5C, 0xD5}, {0xED, 0x95, 0x9C}, 4},
      {"hangul with other is narrow", StringEncoding::Detect, {2, 0, 0x5C, 0xD5, 0x00, 0x01}, {0x5C, 0xD5}, 4},
      {"neutral units do not count as latin", StringEncoding::Detect, {4, 0, 0x41, 0, 0x0A, 0, 0x0D, 0, 0x00, 0x30},
       {0x41, 0x00, 0x0A, 0x00}, 6},
      {"three of four latin", StringEncoding::Detect, {4, 0, 0x41, 0, 0x42, 0, 0x43, 0, 0x0A, 0},
       {0x41, 0x42, 0x43, 0x0A}, 10},
      {"empty", StringEncoding::Detect, {0, 0, 0x41}, {}, 2},
      {"forced utf-16", StringEncoding::Utf16, {2, 0, 0x41, 0x42, 0x43, 0x44}, {0xE4, 0x89, 0x81, 0xE4, 0x91, 0x83}, 6},
      {"forced narrow", StringEncoding::Narrow, {2, 0, 0x41, 0x00, 0x42, 0x00}, {0x41, 0x00}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBinaryInputStream s(c.data, c.encoding);
    EXPECT_EQ(s.ReadStringSw(), AsString(c.expected));
    EXPECT_EQ(s.GetOffset(), c.consumed);
  }
}

TEST(BinaryInputStream, LooksLikeUtf16SamplesSixteenUnitsAndMovesNothing) {
  // 16 Latin units followed by 4 "other" units: only the first 16 are sampled.
  test::LevelBuilder b;
  for (int i = 0; i < 16; ++i) b.u16('a');
  for (int i = 0; i < 4; ++i) b.u16(0x4142);
  CBinaryInputStream s(b.bytes(), StringEncoding::Detect);
  s.Seek(0);
  EXPECT_TRUE(s.LooksLikeUtf16(20));
  // The 20 units fill all 40 bytes, so 21 would need 42.
  EXPECT_FALSE(s.LooksLikeUtf16(21));  // does not fit
  EXPECT_FALSE(s.LooksLikeUtf16(0));
  EXPECT_EQ(s.GetOffset(), 0u);
  s.Seek(2 * 14);  // two Latin units then other units: 2 of 6 sampled are Latin
  EXPECT_FALSE(s.LooksLikeUtf16(6));
  EXPECT_EQ(s.GetOffset(), 28u);
}

TEST(BinaryInputStream, ReadUtf16StringSwIgnoresTheEncoding) {
  // The same bytes under Detect are a one-byte string that consumes 3; here the unit is read whole
  // and all 4 are used.
  const Bytes data = {1, 0, 0x41, 0x00};
  CBinaryInputStream s(data, StringEncoding::Narrow);
  EXPECT_EQ(s.ReadUtf16StringSw(), "A");
  EXPECT_EQ(s.Remaining(), 0u);
}

}  // namespace
}  // namespace lumo
