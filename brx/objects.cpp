// Object hierarchy lists, the class-id dispatch, and the context that locates a failing object.

#include "brx/objects.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "brx/class_loaders.h"
#include "common/message.h"
#include "brx/walker.h"

namespace lumo {

const std::array<CidLoader, 147> kCidLoaders = {{
    {0, "CID_BASIC", "NONE"},
    {1, "CID_LO", "LoadLoFromBrx"},
    {2, "CID_ALO", "LoadAloFromBrx"},
    {3, "CID_SO", "LoadSoFromBrx"},
    {4, "CID_MS", "LoadSoFromBrx"},
    {5, "CID_PO", "LoadSoFromBrx"},
    {6, "CID_STEP", "LoadSoFromBrx"},
    {7, "CID_JT", "LoadJtFromBrx"},
    {8, "CID_STEPGUARD", "LoadStepGuardFromBrx"},
    {9, "CID_SMARTGUARD", "LoadStepGuardFromBrx"},
    {10, "CID_GOMER", "LoadStepGuardFromBrx"},
    {11, "CID_UBG", "LoadStepGuardFromBrx"},
    {12, "CID_MBG", "LoadMbgFromBrx"},
    {13, "CID_BHG", "LoadStepGuardFromBrx"},
    {14, "CID_DUNMORE", "LoadStepGuardFromBrx"},
    {15, "CID_PUFFC", "LoadStepGuardFromBrx"},
    {16, "CID_CRFOD", "LoadStepGuardFromBrx"},
    {17, "CID_CRFODB", "LoadStepGuardFromBrx"},
    {18, "CID_CRFODK", "LoadStepGuardFromBrx"},
    {19, "CID_VELK", "LoadVelkFromBrx"},
    {20, "CID_TANK", "LoadSoFromBrx"},
    {21, "CID_ROV", "LoadRovFromBrx"},
    {22, "CID_TURRET", "LoadSoFromBrx"},
    {23, "CID_VAULT", "LoadSoFromBrx"},
    {24, "CID_PUFFER", "LoadPufferFromBrx"},
    {25, "CID_SUV", "LoadSoFromBrx"},
    {26, "CID_LGN", "LoadSoFromBrx"},
    {27, "CID_JETPACK", "LoadSoFromBrx"},
    {28, "CID_RYTHM", "LoadRythmFromBrx"},
    {29, "CID_MGV", "LoadMgvFromBrx"},
    {30, "CID_RIPG", "LoadSoFromBrx"},
    {31, "CID_WATER", "LoadSoFromBrx"},
    {32, "CID_BRK", "LoadBrkFromBrx"},
    {33, "CID_BREAK", "LoadBrkFromBrx"},
    {34, "CID_ALBRK", "LoadBrkFromBrx"},
    {35, "CID_DARTGUN", "LoadBrkFromBrx"},
    {36, "CID_SWP", "LoadBrkFromBrx"},
    {37, "CID_FRAGILE", "LoadBrkFromBrx"},
    {38, "CID_ZAPBREAK", "LoadBrkFromBrx"},
    {39, "CID_BRKP", "LoadSoFromBrx"},
    {40, "CID_BUTTON", "LoadButtonFromBrx"},
    {41, "CID_VOLBTN", "LoadVolbtnFromBrx"},
    {42, "CID_JLOVOL", "LoadVolbtnFromBrx"},
    {43, "CID_BONE", "LoadSoFromBrx"},
    {44, "CID_SPRIZE", "LoadSprizeFromBrx"},
    {45, "CID_SCPRIZE", "LoadSprizeFromBrx"},
    {46, "CID_CLUE", "LoadClueFromBrx"},
    {47, "CID_ALARM", "LoadSoFromBrx"},
    {48, "CID_SENSOR", "LoadSoFromBrx"},
    {49, "CID_LASEN", "LoadLasenFromBrx"},
    {50, "CID_CAMSEN", "LoadSoFromBrx"},
    {51, "CID_PRSEN", "LoadSoFromBrx"},
    {52, "CID_BARRIER", "LoadSoFromBrx"},
    {53, "CID_IKH", "LoadSoFromBrx"},
    {54, "CID_TZP", "LoadSoFromBrx"},
    {55, "CID_VOLZP", "LoadSoFromBrx"},
    {56, "CID_CHKPNT", "LoadChkpntFromBrx"},
    {57, "CID_CNVO", "LoadCnvoFromBrx"},
    {58, "CID_HBSK", "LoadHbskFromBrx"},
    {59, "CID_BOMB", "LoadBombFromBrx"},
    {60, "CID_MISSILE", "LoadMissileFromBrx"},
    {61, "CID_ACCMISS", "LoadMissileFromBrx"},
    {62, "CID_TARMISS", "LoadMissileFromBrx"},
    {63, "CID_MINE", "LoadBombFromBrx"},
    {64, "CID_FLY", "LoadFlyFromBrx"},
    {65, "CID_RAT", "LoadRatFromBrx"},
    {66, "CID_ROH", "LoadRohFromBrx"},
    {67, "CID_ROC", "LoadRocFromBrx"},
    {68, "CID_ROST", "LoadRostFromBrx"},
    {69, "CID_ROP", "LoadRopFromBrx"},
    {70, "CID_DART", "LoadDartFromBrx"},
    {71, "CID_JLO", "LoadJloFromBrx"},
    {72, "CID_PUFFT", "LoadSoFromBrx"},
    {73, "CID_MRKV", "LoadSoFromBrx"},
    {74, "CID_FERRULE", "LoadSoFromBrx"},
    {75, "CID_FERRULEDMG", "LoadSoFromBrx"},
    {76, "CID_DECOY", "LoadSoFromBrx"},
    {77, "CID_BLIPG", "LoadAloFromBrx"},
    {78, "CID_CAMERA", "LoadAloFromBrx"},
    {79, "CID_LBONE", "LoadAloFromBrx"},
    {80, "CID_EMITTER", "LoadEmitterFromBrx"},
    {81, "CID_LIGHT", "LoadAloFromBrx"},
    {82, "CID_SCH", "LoadAloFromBrx"},
    {83, "CID_PROXY", "LoadProxyFromBrx"},
    {84, "CID_SKY", "LoadAloFromBrx"},
    {85, "CID_DPRIZE", "LoadDprizeFromBrx"},
    {86, "CID_CHARM", "LoadDprizeFromBrx"},
    {87, "CID_LIFETKN", "LoadDprizeFromBrx"},
    {88, "CID_COIN", "LoadDprizeFromBrx"},
    {89, "CID_KEY", "LoadDprizeFromBrx"},
    {90, "CID_GOLD", "LoadDprizeFromBrx"},
    {91, "CID_BOOST", "LoadDprizeFromBrx"},
    {92, "CID_LOCK", "LoadLockFromBrx"},
    {93, "CID_LOCKG", "LoadLockgFromBrx"},
    {94, "CID_TAIL", "LoadAloFromBrx"},
    {95, "CID_ROB", "LoadAloFromBrx"},
    {96, "CID_FLASH", "LoadFlashFromBrx"},
    {97, "CID_DYSH", "LoadAloFromBrx"},
    {98, "CID_WAYPOINT", "LoadAloFromBrx"},
    {99, "CID_TN", "LoadTnFromBrx"},
    {100, "CID_JLOC", "LoadJlocFromBrx"},
    {101, "CID_DIALOG", "LoadDialogFromBrx"},
    {102, "CID_SPEAKER", "LoadAloFromBrx"},
    {103, "CID_WM", "LoadAloFromBrx"},
    {104, "CID_CRFODKSPAWN", "LoadAloFromBrx"},
    {105, "CID_HUBSEL", "LoadAloFromBrx"},
    {106, "CID_HUBPROG", "LoadAloFromBrx"},
    {107, "CID_UNK11", "LoadAloFromBrx"},
    {108, "CID_SW", "LoadSwFromBrx"},
    {109, "CID_CM", "LoadLoFromBrx"},
    {110, "CID_SHAPE", "LoadShapeFromBrx"},
    {111, "CID_HSHAPE", "LoadShapeFromBrx"},
    {112, "CID_PIPE", "LoadShapeFromBrx"},
    {113, "CID_RAIL", "LoadShapeFromBrx"},
    {114, "CID_LANDING", "LoadShapeFromBrx"},
    {115, "CID_XFM", "LoadXfmFromBrx"},
    {116, "CID_WARP", "LoadWarpFromBrx"},
    {117, "CID_TARGET", "LoadXfmFromBrx"},
    {118, "CID_HND", "LoadHndFromBrx"},
    {119, "CID_EXPL", "LoadXfmFromBrx"},
    {120, "CID_EXPLG", "LoadExplgFromBrx"},
    {121, "CID_EXPLO", "LoadExploFromBrx"},
    {122, "CID_EXPLS", "LoadExploFromBrx"},
    {123, "CID_VOL", "LoadVolFromBrx"},
    {124, "CID_RATHOLE", "LoadVolFromBrx"},
    {125, "CID_EXIT", "LoadExitFromBrx"},
    {126, "CID_PNT", "LoadPntFromBrx"},
    {127, "CID_HPNT", "LoadPntFromBrx"},
    {128, "CID_JMT", "LoadPntFromBrx"},
    {129, "CID_SPIRE", "LoadPntFromBrx"},
    {130, "CID_SCAN", "LoadScanFromBrx"},
    {131, "CID_ASEG", "LoadAsegFromBrx"},
    {132, "CID_ASEGBL", "LoadLoFromBrx"},
    {133, "CID_VISZONE", "LoadLoFromBrx"},
    {134, "CID_VISMAP", "LoadVismapFromBrx"},
    {135, "CID_FRZG", "LoadLoFromBrx"},
    {136, "CID_SM", "LoadSmFromBrx"},
    {137, "CID_SGG", "LoadLoFromBrx"},
    {138, "CID_PATHZONE", "LoadPathZoneFromBrx"},
    {139, "CID_RCHM", "LoadRchmFromBrx"},
    {140, "CID_RWM", "LoadLoFromBrx"},
    {141, "CID_WR", "LoadLoFromBrx"},
    {142, "CID_KEYHOLE", "LoadKeyholeFromBrx"},
    {143, "CID_JSG", "LoadLoFromBrx"},
    {144, "CID_RYTHMSEQUENCE", "LoadLoFromBrx"},
    {145, "CID_THNDFLASH", "LoadLoFromBrx"},
    {146, "CID_ASEGA", "NONE"},
}};

namespace {

using loaders::Body;
using loaders::NamedBody;

template <class Build>
void WalkLo(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned) {
  walker.LoadLo(stream);
}
template <class Build>
void WalkAlo(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth) {
  walker.LoadAlo(stream, depth);
}
template <class Build>
void WalkSo(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth) {
  walker.LoadSo(stream, depth);
}

// The body behind each loader name. Many names share a body: they extend a base record
// without adding fields. The nested world is not here: the dispatch walks it itself.
template <class Build>
constexpr NamedBody<Build> kBodies[] = {
    {"LoadLoFromBrx", WalkLo<Build>},
    {"LoadAloFromBrx", WalkAlo<Build>},
    {"LoadDprizeFromBrx", WalkAlo<Build>},
    {"LoadJlocFromBrx", WalkAlo<Build>},
    {"LoadLockFromBrx", WalkAlo<Build>},
    {"LoadLockgFromBrx", WalkAlo<Build>},
    {"LoadSoFromBrx", WalkSo<Build>},
    {"LoadJtFromBrx", WalkSo<Build>},
    {"LoadStepGuardFromBrx", WalkSo<Build>},
    {"LoadMbgFromBrx", WalkSo<Build>},
    {"LoadVelkFromBrx", WalkSo<Build>},
    {"LoadRovFromBrx", WalkSo<Build>},
    {"LoadPufferFromBrx", WalkSo<Build>},
    {"LoadRythmFromBrx", WalkSo<Build>},
    {"LoadMgvFromBrx", WalkSo<Build>},
    {"LoadBrkFromBrx", WalkSo<Build>},
    {"LoadButtonFromBrx", WalkSo<Build>},
    {"LoadVolbtnFromBrx", WalkSo<Build>},
    {"LoadSprizeFromBrx", WalkSo<Build>},
    {"LoadClueFromBrx", WalkSo<Build>},
    {"LoadLasenFromBrx", WalkSo<Build>},
    {"LoadChkpntFromBrx", WalkSo<Build>},
    {"LoadHbskFromBrx", WalkSo<Build>},
    {"LoadBombFromBrx", WalkSo<Build>},
    {"LoadMissileFromBrx", WalkSo<Build>},
    {"LoadFlyFromBrx", WalkSo<Build>},
    {"LoadRatFromBrx", WalkSo<Build>},
    {"LoadRohFromBrx", WalkSo<Build>},
    {"LoadRocFromBrx", WalkSo<Build>},
    {"LoadRostFromBrx", WalkSo<Build>},
    {"LoadRopFromBrx", WalkSo<Build>},
    {"LoadDartFromBrx", WalkSo<Build>},
    {"LoadJloFromBrx", WalkSo<Build>},
    {"LoadCnvoFromBrx", loaders::LoadCnvoFromBrx<Build>},
    {"LoadFlashFromBrx", loaders::LoadFlashFromBrx<Build>},
    {"LoadEmitterFromBrx", loaders::LoadEmitterFromBrx<Build>},
    {"LoadExploFromBrx", loaders::LoadExploFromBrx<Build>},
    {"LoadDialogFromBrx", loaders::LoadDialogFromBrx<Build>},
    {"LoadXfmFromBrx", loaders::LoadXfmFromBrx<Build>},
    {"LoadHndFromBrx", loaders::LoadXfmFromBrx<Build>},
    {"LoadPntFromBrx", loaders::LoadPntFromBrx<Build>},
    {"LoadVolFromBrx", loaders::LoadVolFromBrx<Build>},
    {"LoadTnFromBrx", loaders::LoadTnFromBrx<Build>},
    {"LoadShapeFromBrx", loaders::LoadShapeFromBrx<Build>},
    {"LoadScanFromBrx", loaders::LoadScanFromBrx<Build>},
    {"LoadAsegFromBrx", loaders::LoadAsegFromBrx<Build>},
    {"LoadExplgFromBrx", loaders::LoadExplgFromBrx<Build>},
    {"LoadProxyFromBrx", loaders::LoadProxyFromBrx<Build>},
    {"LoadSmFromBrx", loaders::LoadSmFromBrx<Build>},
    {"LoadWarpFromBrx", loaders::LoadWarpFromBrx<Build>},
    {"LoadExitFromBrx", loaders::LoadExitFromBrx<Build>},
    {"LoadRchmFromBrx", loaders::LoadRchmFromBrx<Build>},
    {"LoadPathZoneFromBrx", loaders::LoadPathZoneFromBrx<Build>},
    {"LoadKeyholeFromBrx", loaders::LoadKeyholeFromBrx<Build>},
    {"LoadVismapFromBrx", loaders::LoadVismapFromBrx<Build>},
};

// The body of each class id, bound by loader name once; null where the name has no body.
template <class Build>
const std::array<Body<Build>, 147>& BodiesByCid() {
  static const std::array<Body<Build>, 147> bodies = [] {
    std::array<Body<Build>, 147> byCid{};
    for (const CidLoader& row : kCidLoaders)
      for (const NamedBody<Build>& named : kBodies<Build>)
        if (named.loader == row.loader) byCid[static_cast<std::size_t>(row.cid)] = named.body;
    return byCid;
  }();
  return bodies;
}

}  // namespace

template <class Build>
void BasicWalker<Build>::LoadSwObjectsFromBrx(CBinaryInputStream& stream, unsigned depth) {
  if (depth > kMaxHierarchyDepth) Fail("object hierarchy exceeds ", kMaxHierarchyDepth, " levels");
  const std::uint64_t countOffset = stream.GetOffset();
  const std::uint16_t count = stream.U16Read();

  struct Previous {
    std::int16_t cid, oid, splice;
    std::uint64_t start, end;
  };
  std::optional<Previous> previous;
  std::uint16_t removed = 0;
  for (std::uint16_t index = 0; index < count; ++index) {
    const std::uint64_t start = stream.GetOffset();
    const std::size_t firstEdit = state_.EditCount();
    const std::int16_t cid = stream.S16Read();
    const std::int16_t oid = stream.S16Read();
    const std::int16_t splice = stream.S16Read();
    try {
      DispatchObject(stream, cid, oid, splice, depth);
    } catch (const std::exception& failure) {
      std::string message = Message("object ", index, "/", count, " CID=", cid, " OID=", oid, " splice=", splice,
                                    " at 0x", Hex(stream.GetOffset()), ": ", failure.what());
      if (previous)
        message += Message("; previous object CID=", previous->cid, " OID=", previous->oid, " splice=",
                           previous->splice, " covered 0x", Hex(previous->start), "..0x", Hex(previous->end));
      Fail(message);
    }
    const std::uint64_t end = stream.GetOffset();
    if (cid == kCidUnk11) {
      if constexpr (kConverts) CutObjectRecord(start, end, firstEdit);
      ++removed;
    }
    previous = Previous{cid, oid, splice, start, end};
  }

  if (removed != 0) {
    Bytes newCount;
    AppendU16(newCount, static_cast<std::uint16_t>(count - removed));
    RecordReplacement(countOffset, countOffset + 2, std::move(newCount));
  }
}

template <class Build>
void BasicWalker<Build>::CutObjectRecord(std::uint64_t start, std::uint64_t end, std::size_t firstEdit)
  requires Build::kConverts
{
  // Edits inside the record came from walking its own contents and go with it. One that
  // reaches outside would leave the output half-converted.
  auto& operations = state_.operations;
  const auto recent = operations.begin() + static_cast<std::ptrdiff_t>(std::min(firstEdit, operations.size()));
  const auto inside = [&](const RebuildOperation& op) { return op.start < end && op.end > start; };
  for (auto op = recent; op != operations.end(); ++op)
    if (inside(*op) && (op->start < start || op->end > end))
      Fail("CID_UNK11 contains a partially overlapping rebuild operation");
  for (auto op = recent; op != operations.end(); ++op)
    if (inside(*op)) state_.outputGrowth -= OutputGrowth(*op);
  operations.erase(std::remove_if(recent, operations.end(), inside), operations.end());
  RecordReplacement(start, end, {});
}

template <class Build>
void BasicWalker<Build>::DispatchObject(CBinaryInputStream& stream, short cid, short oid, short splice,
                                        unsigned depth) {
  // Records embedded in records nest as deep as lists do, and under the same limit: without it
  // a chain of embedded records would recurse until the stack runs out.
  if (depth > kMaxHierarchyDepth) Fail("object hierarchy exceeds ", kMaxHierarchyDepth, " levels");
  const std::uint64_t entry = stream.GetOffset();
  if (cid < 0 || static_cast<std::size_t>(cid) >= kCidLoaders.size()) Fail("CID is outside g_mpcidpvt");
  const CidLoader& row = kCidLoaders[static_cast<std::size_t>(cid)];
  try {
    if (row.loader == "NONE") {
      Fail("CID has no LO binary loader: ", row.name);
    } else if (row.loader == "LoadSwFromBrx") {
      // A nested world reads its own shader section and converts its own textures. The
      // enclosing world read its shader section before its objects and converts its textures
      // after them, from its own tables: those are set aside meanwhile, so neither world's
      // references are rewritten twice and the enclosing world's are not lost.
      ShaderState enclosing = std::exchange(shaders_, {});
      LoadSwFromBrx(stream, depth + 1);
      shaders_ = std::move(enclosing);
    } else if (const Body<Build> body = BodiesByCid<Build>()[static_cast<std::size_t>(cid)]) {
      body(*this, stream, depth);
    } else {
      Fail("internal CID dispatch mismatch: ", row.loader, " (", row.name, ")");
    }
  } catch (const std::exception& failure) {
    Fail(row.loader, " for CID=", cid, " OID=", oid, " splice=", splice, " entered at 0x", Hex(entry),
         " failed at 0x", Hex(stream.GetOffset()), ": ", failure.what());
  }
}

template void BasicWalker<ConverterBuild>::LoadSwObjectsFromBrx(CBinaryInputStream&, unsigned);
template void BasicWalker<HarvestBuild>::LoadSwObjectsFromBrx(CBinaryInputStream&, unsigned);
template void BasicWalker<ConverterBuild>::CutObjectRecord(std::uint64_t, std::uint64_t, std::size_t);
template void BasicWalker<ConverterBuild>::DispatchObject(CBinaryInputStream&, short, short, short, unsigned);
template void BasicWalker<HarvestBuild>::DispatchObject(CBinaryInputStream&, short, short, short, unsigned);

}  // namespace lumo
