// Option schema and the option-list walk.

#include "brx/options.h"

#include <algorithm>
#include <string_view>

#include "common/message.h"
#include "brx/walker.h"

namespace lumo {

namespace {

// One code per option id, in id order. Lower case: the kind of a fixed-size option
// (b U8, f F32, v Vector, q Vector4, i S32, p F32Pair, u U32, s S16). Upper case: a dynamic
// option and its argument count (A 0, B 1, C 2, D 3, E 4, G 6). A dash: no option has that id.
constexpr std::string_view kOptionCodes[] = {
    "sbApsssbssbssbCCCCCCCvvsffssbvvvvvvvvvvvsffbsfffffvsbsbsfvfvbsif",  //    0-63
    "vfvfqfqffssqsfvpvpiissssDsssfbsiisvvfsffffpssfsssssssssbsssbsbsf",  //   64-127
    "svbssfffbbbbbbssfsBbbvvvvvfffbbsfEsssssfbbbbbfssvvsbbifvpssffbss",  //  128-191
    "fffibssssbbvssssfbbbssssbfspffsssbbisbbsfivbsfffsbfssssffsbsssss",  //  192-255
    "sfsfbbbbEssssffbbbbsEbsssbsbssfsbsssbfsssEsssssbffssssbsssfssfff",  //  256-319
    "siifsiifsiifsifffsfssfbfssbsibspffpbbssssssssbsvvvssvvvpspfvffvs",  //  320-383
    "piffppvssspvsfsvvvbfbsssfspbGbbsffffbsvvvsssvvvpspfpifpGpsssfbvf",  //  384-447
    "fvsfpvssspvsfsvvvbfbsssfspbbbsfffsssffffbsssvfffffvbbbpffvfvbfff",  //  448-511
    "fbsssssfssssbfffuffffffuffffffiiiisffsppCssbbbbbbbsibbibssssbiss",  //  512-575
    "isssBBiivvffqffffffssssssbsvvvssbsssssfbsfbssssfbffsbsbfbsbssbfb",  //  576-639
    "fifvssssbssfsppfCssfECCsCibspbssbbfvssivbssffbsbbpbfbbssffffsssC",  //  640-703
    "bbsssfffffssbffpfssbbssffffbsssbsssssbbsssssssDDffffffffsibffffi",  //  704-767
    "vbvsssssffvffvppvppvffvffvvfffffisivfpiffvsfffffsiffsssfsvbBBffv",  //  768-831
    "fffvfsfsEffssppssbbfvpvpvpfffffffvbsbbibsffffbfbsvpssffsssbffbss",  //  832-895
    "sssffsfffffEbsissssbssssssvvvvpfssssvsvvpvpssssfffsssssppppsfpfp",  //  896-959
    "pppfibssbbbAACsssbbsfsbfbppbuffffvvffsvfssiAAvfffvvppvpfEvpfEiib",  //  960-1023
    "sssfsbfbbfffbsssbsbsppiCssbfssvfpifsffvfffvffvffvffvivsiffffssis",  // 1024-1087
    "sssssisssfivpvpbbbssvffffssAssBBBBBCEDDDCBbAAuuufffsssbssffsisii",  // 1088-1151
    "sssssssssDDCCCCisbssiississ----B",                                  // 1152-1183
};

// Lower-case codes fix the size of the value through its kind. Upper-case codes mark a dynamic
// option, whose size is known only from the type codes stored with its arguments.
OptionSchema RowFromCode(char code) {
  OptionSchema row;
  row.valid = true;
  switch (code) {
    case 'b': row.kind = OptionKind::U8; break;
    case 'f': row.kind = OptionKind::F32; break;
    case 'v': row.kind = OptionKind::Vector; break;
    case 'q': row.kind = OptionKind::Vector4; break;
    case 'i': row.kind = OptionKind::S32; break;
    case 'p': row.kind = OptionKind::F32Pair; break;
    case 'u': row.kind = OptionKind::U32; break;
    case 's': row.kind = OptionKind::S16; break;
    case 'A': case 'B': case 'C': case 'D': case 'E': case 'G':
      // The kind of a dynamic option does not describe its bytes; LoadOptionsFromBrx tests the
      // flag first and does not consult the kind.
      row.kind = OptionKind::S16;
      row.flags = kDynamicOption;
      // The argument count is the letter's distance from A: C gives 2 and G gives 6.
      row.argumentCount = static_cast<std::uint16_t>(code == 'G' ? 6 : code - 'A');
      break;
    // A dash ends here, as for ids 1179 to 1182, and the walk then rejects the id as unknown.
    default: row.valid = false; break;
  }
  return row;
}

std::array<OptionSchema, kOptionIdCount> BuildOptionSchema() {
  std::array<OptionSchema, kOptionIdCount> schema{};
  std::size_t id = 0;
  // An id is the running position across all strings, so one character too many or too few in any
  // of them shifts every later option. A table longer than kOptionIdCount makes at() throw.
  for (std::string_view codes : kOptionCodes)
    for (char code : codes) schema.at(id++) = RowFromCode(code);
  return schema;
}

// Bytes of one dynamic argument by its OTYP code; -1 for a code without a layout.
int DynamicArgumentBytes(std::int16_t otyp) {
  switch (otyp) {
    case 0: return 1;
    case 1: case 5: case 13: return 4;
    case 2: case 4: case 9: case 11: return 12;
    case 3: case 12: return 16;
    case 6: case 7: case 14: case 15: case 16: case 17: case 20: return 2;
    case 10: return 8;
    // Codes 0x1000 to 0x1FFF all take two bytes. For the rest, -1 tells the caller to stop, since
    // without a size the next argument cannot be found.
    default: return otyp >= 0x1000 && otyp <= 0x1FFF ? 2 : -1;
  }
}

// A dynamic argument's value, opaque: a u8, an s16, or 32-bit words read as floats.
void ConsumeDynamicArgument(CBinaryInputStream& stream, int bytes) {
  if (bytes == 1) {
    stream.U8Read();
  } else if (bytes == 2) {
    stream.S16Read();
  } else {
    // Sizes 4, 8, 12 and 16 give one to four words. The caller must have rejected -1 before.
    for (int word = 0; word < bytes / 4; ++word) stream.F32Read();
  }
}

// Colours are stored as four 8-bit channels; the PC reads four floats. Option 988 counts its
// channels up to 128, the others up to 255; alpha is always on the 255 scale and not clamped.
template <class Bytes>
Bytes ColourToFloats(std::uint32_t word, bool halfScale) {
  // The factors are 1/128 and about 1/255. On the half scale, 64 becomes 0.5, and channels above
  // 128 would exceed 1.0 without the clamp below.
  const float scale = halfScale ? 0.0078125f : 0.003921569f;
  Bytes bytes;
  // The lowest byte comes first. On the half scale, 0x80402010 yields 0.125, 0.25 and 0.5, then an
  // alpha of 128/255, about 0.502.
  for (int shift : {0, 8, 16}) AppendF32(bytes, std::min(1.0f, static_cast<float>((word >> shift) & 0xFF) * scale));
  AppendF32(bytes, static_cast<float>(word >> 24) / 255.0f);
  return bytes;
}

// Each of these ids has a four-byte integer kind in the table, i for 95 and 96 and u for the
// others, which is why the walk can read them all as one 32-bit word. An id added here must have
// such a kind too.
bool IsColourOption(int id) {
  switch (id) {
    case 95: case 96: case 528: case 535: case 988: case 1133: case 1134: case 1135: return true;
    default: return false;
  }
}

}  // namespace

const std::array<OptionSchema, kOptionIdCount>& GetOptionSchema() {
  // Built once, on the first call, and shared by all later ones; the language makes this
  // initialisation thread-safe.
  static const std::array<OptionSchema, kOptionIdCount> schema = BuildOptionSchema();
  return schema;
}

// An option value the PC build reads as stored, read with the reader of its kind.
void SkipOptionValue(CBinaryInputStream& stream, OptionKind kind) {
  switch (kind) {
    case OptionKind::U8: stream.U8Read(); break;
    case OptionKind::F32: stream.F32Read(); break;
    case OptionKind::Vector: stream.ReadVector(); break;
    case OptionKind::Vector4: stream.ReadVector4(); break;
    case OptionKind::S32: stream.S32Read(); break;
    case OptionKind::F32Pair: stream.ReadVector2(); break;
    case OptionKind::U32: stream.U32Read(); break;
    case OptionKind::S16: stream.S16Read(); break;
    case OptionKind::S16Pair: stream.S16Read(); stream.S16Read(); break;
  }
}

// Must be called before the option list whose kind is wanted. If that list holds neither option
// 421 nor 366, the captured flag stays false and the value 0.
template <class Build>
void BasicWalker<Build>::BeginEmitterKindCapture() {
  captureEmitterKind_ = true;
  // Without this reset, a value captured from an earlier list would block the new one, because
  // only the first match is taken.
  emitterKindCaptured_ = false;
  capturedEmitterKind_ = 0;
}

// The list is a run of 16-bit ids, each followed by its value, up to an id of -1. No lengths are
// stored, so an unknown id cannot be skipped and ends the walk with a failure.
template <class Build>
void BasicWalker<Build>::LoadOptionsFromBrx(CBinaryInputStream& stream) {
  const auto& schema = GetOptionSchema();
  OptionDiagnostics& diag = optionDiagnostics_;
  const std::uint64_t listStart = stream.GetOffset();
  // Every offset starts at the beginning of the list, so the ranges are empty until an option has
  // been read.
  diag = {listStart, listStart, listStart, listStart, listStart, -1, false};

  for (;;) {
    const std::uint64_t optionStart = stream.GetOffset();
    const std::int16_t id = stream.S16Read();
    if (id == -1) {
      // The terminator offset points at the -1 itself, while listEnd lies two bytes further on.
      diag.terminator = optionStart;
      diag.listEnd = stream.GetOffset();
      return;
    }
    // The range tests must come first, as they guard the index into the schema.
    if (id < 0 || static_cast<std::size_t>(id) >= kOptionIdCount || !schema[id].valid) {
      std::string message = Message("Unknown EOPID ", id, " at offset ", PrefixedHex(optionStart));
      if (diag.anyOption)
        message +=
            Message("; previous EOPID=", diag.lastId, " covered ", HexRange(diag.lastOptionStart, diag.lastOptionEnd));
      Fail(message);
    }

    const OptionSchema& row = schema[id];
    if (row.flags & kDynamicOption) {
      // Each argument is a type code followed by its value. Option 14 has two: with type codes 1
      // and 3 they take 2 + 4 and 2 + 16 bytes. Option 2 has none, so its id stands alone.
      for (unsigned argument = 0; argument < row.argumentCount; ++argument) {
        const std::uint64_t otypOffset = stream.GetOffset();
        const std::int16_t otyp = stream.S16Read();
        const int bytes = DynamicArgumentBytes(otyp);
        if (bytes < 0)
          Fail("Unknown dynamic OTYP ", otyp, " for EOPID ", id, " argument ", argument, "/", row.argumentCount,
               " at offset ", PrefixedHex(otypOffset));
        ConsumeDynamicArgument(stream, bytes);
      }
    } else if (IsColourOption(id)) {
      const std::uint64_t valueStart = stream.GetOffset();
      const std::uint32_t word = stream.U32Read();
      // Only the value is replaced and the id before it stays. Four bytes become sixteen, so each
      // colour lengthens the output by twelve.
      RecordReplacement(valueStart, stream.GetOffset(), ColourToFloats<Bytes>(word, id == 988));
    } else if (id == 526 || id == 527) {
      // Intensities on the 0..255 scale become fractions.
      const std::uint64_t valueStart = stream.GetOffset();
      const float value = stream.F32Read();
      Bytes bytes;
      // 127.5 becomes about 0.5. The size does not change and nothing is clamped.
      AppendF32(bytes, value * 0.003921569f);
      RecordReplacement(valueStart, stream.GetOffset(), std::move(bytes));
    } else if ((id == 421 || id == 366) && captureEmitterKind_ && !emitterKindCaptured_ &&
               row.kind == OptionKind::S16) {
      // Reads the same two bytes a skip would, but keeps the value. Later matches take the branch
      // below until the capture is armed again.
      capturedEmitterKind_ = stream.S16Read();
      emitterKindCaptured_ = true;
    } else {
      SkipOptionValue(stream, row.kind);
    }

    // Updated only when the option is complete, so a failure message describes the last one that
    // was read whole.
    diag.lastId = id;
    diag.lastOptionStart = optionStart;
    diag.lastOptionEnd = stream.GetOffset();
    diag.listEnd = diag.lastOptionEnd;
    diag.anyOption = true;
  }
}

#define LUMO_INSTANTIATE(Build)                                              \
  template void BasicWalker<Build>::BeginEmitterKindCapture();               \
  template void BasicWalker<Build>::LoadOptionsFromBrx(CBinaryInputStream&);
LUMO_FOR_BOTH_BUILDS(LUMO_INSTANTIATE)
#undef LUMO_INSTANTIATE

}  // namespace lumo
