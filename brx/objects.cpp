// Object hierarchy lists, the class-id dispatch, and the context that locates a failing object.

#include "brx/objects.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "brx/class_bodies.h"
#include "common/message.h"
#include "brx/walker.h"

namespace lumo {

// Walks the object records of a world and picks, by class id, the code that reads each one.
// LoadSwObjectsFromBrx reads a record count, then the three header fields of each record, and
// hands the rest to DispatchObject, which uses the class id as an index into this table and calls
// the function BodyFunctionOf gives for the row's body. Edits made during the walk gather in
// state_; records of class 107 are cut again by CutObjectRecord, and the stored count is lowered
// to match. A failure gains context at each level it passes, so the final message leads from the
// outermost object to the innermost.
constexpr std::array<CidLoader, 147> kCidLoaders = {{
    {0, "CID_BASIC", "NONE", ObjectBody::None},
    {1, "CID_LO", "LoadLoFromBrx", ObjectBody::Lo},
    {2, "CID_ALO", "LoadAloFromBrx", ObjectBody::Alo},
    {3, "CID_SO", "LoadSoFromBrx", ObjectBody::So},
    {4, "CID_MS", "LoadSoFromBrx", ObjectBody::So},
    {5, "CID_PO", "LoadSoFromBrx", ObjectBody::So},
    {6, "CID_STEP", "LoadSoFromBrx", ObjectBody::So},
    {7, "CID_JT", "LoadJtFromBrx", ObjectBody::So},
    {8, "CID_STEPGUARD", "LoadStepGuardFromBrx", ObjectBody::So},
    {9, "CID_SMARTGUARD", "LoadStepGuardFromBrx", ObjectBody::So},
    {10, "CID_GOMER", "LoadStepGuardFromBrx", ObjectBody::So},
    {11, "CID_UBG", "LoadStepGuardFromBrx", ObjectBody::So},
    {12, "CID_MBG", "LoadMbgFromBrx", ObjectBody::So},
    {13, "CID_BHG", "LoadStepGuardFromBrx", ObjectBody::So},
    {14, "CID_DUNMORE", "LoadStepGuardFromBrx", ObjectBody::So},
    {15, "CID_PUFFC", "LoadStepGuardFromBrx", ObjectBody::So},
    {16, "CID_CRFOD", "LoadStepGuardFromBrx", ObjectBody::So},
    {17, "CID_CRFODB", "LoadStepGuardFromBrx", ObjectBody::So},
    {18, "CID_CRFODK", "LoadStepGuardFromBrx", ObjectBody::So},
    {19, "CID_VELK", "LoadVelkFromBrx", ObjectBody::So},
    {20, "CID_TANK", "LoadSoFromBrx", ObjectBody::So},
    {21, "CID_ROV", "LoadRovFromBrx", ObjectBody::So},
    {22, "CID_TURRET", "LoadSoFromBrx", ObjectBody::So},
    {23, "CID_VAULT", "LoadSoFromBrx", ObjectBody::So},
    {24, "CID_PUFFER", "LoadPufferFromBrx", ObjectBody::So},
    {25, "CID_SUV", "LoadSoFromBrx", ObjectBody::So},
    {26, "CID_LGN", "LoadSoFromBrx", ObjectBody::So},
    {27, "CID_JETPACK", "LoadSoFromBrx", ObjectBody::So},
    {28, "CID_RYTHM", "LoadRythmFromBrx", ObjectBody::So},
    {29, "CID_MGV", "LoadMgvFromBrx", ObjectBody::So},
    {30, "CID_RIPG", "LoadSoFromBrx", ObjectBody::So},
    {31, "CID_WATER", "LoadSoFromBrx", ObjectBody::So},
    {32, "CID_BRK", "LoadBrkFromBrx", ObjectBody::So},
    {33, "CID_BREAK", "LoadBrkFromBrx", ObjectBody::So},
    {34, "CID_ALBRK", "LoadBrkFromBrx", ObjectBody::So},
    {35, "CID_DARTGUN", "LoadBrkFromBrx", ObjectBody::So},
    {36, "CID_SWP", "LoadBrkFromBrx", ObjectBody::So},
    {37, "CID_FRAGILE", "LoadBrkFromBrx", ObjectBody::So},
    {38, "CID_ZAPBREAK", "LoadBrkFromBrx", ObjectBody::So},
    {39, "CID_BRKP", "LoadSoFromBrx", ObjectBody::So},
    {40, "CID_BUTTON", "LoadButtonFromBrx", ObjectBody::So},
    {41, "CID_VOLBTN", "LoadVolbtnFromBrx", ObjectBody::So},
    {42, "CID_JLOVOL", "LoadVolbtnFromBrx", ObjectBody::So},
    {43, "CID_BONE", "LoadSoFromBrx", ObjectBody::So},
    {44, "CID_SPRIZE", "LoadSprizeFromBrx", ObjectBody::So},
    {45, "CID_SCPRIZE", "LoadSprizeFromBrx", ObjectBody::So},
    {46, "CID_CLUE", "LoadClueFromBrx", ObjectBody::So},
    {47, "CID_ALARM", "LoadSoFromBrx", ObjectBody::So},
    {48, "CID_SENSOR", "LoadSoFromBrx", ObjectBody::So},
    {49, "CID_LASEN", "LoadLasenFromBrx", ObjectBody::So},
    {50, "CID_CAMSEN", "LoadSoFromBrx", ObjectBody::So},
    {51, "CID_PRSEN", "LoadSoFromBrx", ObjectBody::So},
    {52, "CID_BARRIER", "LoadSoFromBrx", ObjectBody::So},
    {53, "CID_IKH", "LoadSoFromBrx", ObjectBody::So},
    {54, "CID_TZP", "LoadSoFromBrx", ObjectBody::So},
    {55, "CID_VOLZP", "LoadSoFromBrx", ObjectBody::So},
    {56, "CID_CHKPNT", "LoadChkpntFromBrx", ObjectBody::So},
    {57, "CID_CNVO", "LoadCnvoFromBrx", ObjectBody::Cnvo},
    {58, "CID_HBSK", "LoadHbskFromBrx", ObjectBody::So},
    {59, "CID_BOMB", "LoadBombFromBrx", ObjectBody::So},
    {60, "CID_MISSILE", "LoadMissileFromBrx", ObjectBody::So},
    {61, "CID_ACCMISS", "LoadMissileFromBrx", ObjectBody::So},
    {62, "CID_TARMISS", "LoadMissileFromBrx", ObjectBody::So},
    {63, "CID_MINE", "LoadBombFromBrx", ObjectBody::So},
    {64, "CID_FLY", "LoadFlyFromBrx", ObjectBody::So},
    {65, "CID_RAT", "LoadRatFromBrx", ObjectBody::So},
    {66, "CID_ROH", "LoadRohFromBrx", ObjectBody::So},
    {67, "CID_ROC", "LoadRocFromBrx", ObjectBody::So},
    {68, "CID_ROST", "LoadRostFromBrx", ObjectBody::So},
    {69, "CID_ROP", "LoadRopFromBrx", ObjectBody::So},
    {70, "CID_DART", "LoadDartFromBrx", ObjectBody::So},
    {71, "CID_JLO", "LoadJloFromBrx", ObjectBody::So},
    {72, "CID_PUFFT", "LoadSoFromBrx", ObjectBody::So},
    {73, "CID_MRKV", "LoadSoFromBrx", ObjectBody::So},
    {74, "CID_FERRULE", "LoadSoFromBrx", ObjectBody::So},
    {75, "CID_FERRULEDMG", "LoadSoFromBrx", ObjectBody::So},
    {76, "CID_DECOY", "LoadSoFromBrx", ObjectBody::So},
    {77, "CID_BLIPG", "LoadAloFromBrx", ObjectBody::Alo},
    {78, "CID_CAMERA", "LoadAloFromBrx", ObjectBody::Alo},
    {79, "CID_LBONE", "LoadAloFromBrx", ObjectBody::Alo},
    {80, "CID_EMITTER", "LoadEmitterFromBrx", ObjectBody::Emitter},
    {81, "CID_LIGHT", "LoadAloFromBrx", ObjectBody::Alo},
    {82, "CID_SCH", "LoadAloFromBrx", ObjectBody::Alo},
    {83, "CID_PROXY", "LoadProxyFromBrx", ObjectBody::Proxy},
    {84, "CID_SKY", "LoadAloFromBrx", ObjectBody::Alo},
    {85, "CID_DPRIZE", "LoadDprizeFromBrx", ObjectBody::Alo},
    {86, "CID_CHARM", "LoadDprizeFromBrx", ObjectBody::Alo},
    {87, "CID_LIFETKN", "LoadDprizeFromBrx", ObjectBody::Alo},
    {88, "CID_COIN", "LoadDprizeFromBrx", ObjectBody::Alo},
    {89, "CID_KEY", "LoadDprizeFromBrx", ObjectBody::Alo},
    {90, "CID_GOLD", "LoadDprizeFromBrx", ObjectBody::Alo},
    {91, "CID_BOOST", "LoadDprizeFromBrx", ObjectBody::Alo},
    {92, "CID_LOCK", "LoadLockFromBrx", ObjectBody::Alo},
    {93, "CID_LOCKG", "LoadLockgFromBrx", ObjectBody::Alo},
    {94, "CID_TAIL", "LoadAloFromBrx", ObjectBody::Alo},
    {95, "CID_ROB", "LoadAloFromBrx", ObjectBody::Alo},
    {96, "CID_FLASH", "LoadFlashFromBrx", ObjectBody::Flash},
    {97, "CID_DYSH", "LoadAloFromBrx", ObjectBody::Alo},
    {98, "CID_WAYPOINT", "LoadAloFromBrx", ObjectBody::Alo},
    {99, "CID_TN", "LoadTnFromBrx", ObjectBody::Tn},
    {100, "CID_JLOC", "LoadJlocFromBrx", ObjectBody::Alo},
    {101, "CID_DIALOG", "LoadDialogFromBrx", ObjectBody::Dialog},
    {102, "CID_SPEAKER", "LoadAloFromBrx", ObjectBody::Alo},
    {103, "CID_WM", "LoadAloFromBrx", ObjectBody::Alo},
    {104, "CID_CRFODKSPAWN", "LoadAloFromBrx", ObjectBody::Alo},
    {105, "CID_HUBSEL", "LoadAloFromBrx", ObjectBody::Alo},
    {106, "CID_HUBPROG", "LoadAloFromBrx", ObjectBody::Alo},
    {107, "CID_UNK11", "LoadAloFromBrx", ObjectBody::Alo},
    {108, "CID_SW", "LoadSwFromBrx", ObjectBody::Sw},
    {109, "CID_CM", "LoadLoFromBrx", ObjectBody::Lo},
    {110, "CID_SHAPE", "LoadShapeFromBrx", ObjectBody::Shape},
    {111, "CID_HSHAPE", "LoadShapeFromBrx", ObjectBody::Shape},
    {112, "CID_PIPE", "LoadShapeFromBrx", ObjectBody::Shape},
    {113, "CID_RAIL", "LoadShapeFromBrx", ObjectBody::Shape},
    {114, "CID_LANDING", "LoadShapeFromBrx", ObjectBody::Shape},
    {115, "CID_XFM", "LoadXfmFromBrx", ObjectBody::Xfm},
    {116, "CID_WARP", "LoadWarpFromBrx", ObjectBody::Warp},
    {117, "CID_TARGET", "LoadXfmFromBrx", ObjectBody::Xfm},
    {118, "CID_HND", "LoadHndFromBrx", ObjectBody::Xfm},
    {119, "CID_EXPL", "LoadXfmFromBrx", ObjectBody::Xfm},
    {120, "CID_EXPLG", "LoadExplgFromBrx", ObjectBody::Explg},
    {121, "CID_EXPLO", "LoadExploFromBrx", ObjectBody::Explo},
    {122, "CID_EXPLS", "LoadExploFromBrx", ObjectBody::Explo},
    {123, "CID_VOL", "LoadVolFromBrx", ObjectBody::Vol},
    {124, "CID_RATHOLE", "LoadVolFromBrx", ObjectBody::Vol},
    {125, "CID_EXIT", "LoadExitFromBrx", ObjectBody::Exit},
    {126, "CID_PNT", "LoadPntFromBrx", ObjectBody::Pnt},
    {127, "CID_HPNT", "LoadPntFromBrx", ObjectBody::Pnt},
    {128, "CID_JMT", "LoadPntFromBrx", ObjectBody::Pnt},
    {129, "CID_SPIRE", "LoadPntFromBrx", ObjectBody::Pnt},
    {130, "CID_SCAN", "LoadScanFromBrx", ObjectBody::Scan},
    {131, "CID_ASEG", "LoadAsegFromBrx", ObjectBody::Aseg},
    {132, "CID_ASEGBL", "LoadLoFromBrx", ObjectBody::Lo},
    {133, "CID_VISZONE", "LoadLoFromBrx", ObjectBody::Lo},
    {134, "CID_VISMAP", "LoadVismapFromBrx", ObjectBody::Vismap},
    {135, "CID_FRZG", "LoadLoFromBrx", ObjectBody::Lo},
    {136, "CID_SM", "LoadSmFromBrx", ObjectBody::Sm},
    {137, "CID_SGG", "LoadLoFromBrx", ObjectBody::Lo},
    {138, "CID_PATHZONE", "LoadPathZoneFromBrx", ObjectBody::PathZone},
    {139, "CID_RCHM", "LoadRchmFromBrx", ObjectBody::Rchm},
    {140, "CID_RWM", "LoadLoFromBrx", ObjectBody::Lo},
    {141, "CID_WR", "LoadLoFromBrx", ObjectBody::Lo},
    {142, "CID_KEYHOLE", "LoadKeyholeFromBrx", ObjectBody::Keyhole},
    {143, "CID_JSG", "LoadLoFromBrx", ObjectBody::Lo},
    {144, "CID_RYTHMSEQUENCE", "LoadLoFromBrx", ObjectBody::Lo},
    {145, "CID_THNDFLASH", "LoadLoFromBrx", ObjectBody::Lo},
    {146, "CID_ASEGA", "NONE", ObjectBody::None},
}};

namespace {

using loaders::Body;

// The three Walk functions give member functions of the walker the plain signature that the
// dispatch calls through a pointer. LoadLo takes no depth, so the last parameter stays unnamed
// here.
template <class Build>
void WalkLo(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned) {
  walker.LoadLo(stream);
}
// The depth arrives and leaves unchanged: the dispatch adds a level only for a nested world.
template <class Build>
void WalkAlo(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth) {
  walker.LoadAlo(stream, depth);
}
template <class Build>
void WalkSo(BasicWalker<Build>& walker, CBinaryInputStream& stream, unsigned depth) {
  walker.LoadSo(stream, depth);
}

// The function behind each body. Classes without a loader have none, and the nested world has
// none either: the dispatch walks it itself. `present` says so without comparing function
// addresses, which the sanitizer build does not take as a constant.
template <class Build>
struct BodyFunction {
  bool present = false;
  // Null whenever `present` is false. DispatchObject calls it without a test and relies on
  // TableMatchesBodies to have ruled that out.
  Body<Build> function = nullptr;
};

// It is constexpr because TableMatchesBodies evaluates it at compile time, while DispatchObject
// uses the same mapping at run time. The switch has no default label, so a compiler that warns
// about unhandled enumerators can point out a new body that was given no case.
template <class Build>
constexpr BodyFunction<Build> BodyFunctionOf(ObjectBody body) {
  switch (body) {
    case ObjectBody::None: return {};
    case ObjectBody::Sw: return {};
    case ObjectBody::Lo: return {true, WalkLo<Build>};
    case ObjectBody::Alo: return {true, WalkAlo<Build>};
    // The body decides what is read, not the loader name. Class 8 names LoadStepGuardFromBrx, yet
    // its row says So, so it is walked by WalkSo exactly like class 3; the name appears in
    // messages and in the table check.
    case ObjectBody::So: return {true, WalkSo<Build>};
    case ObjectBody::Flash: return {true, loaders::LoadFlashFromBrx<Build>};
    case ObjectBody::Cnvo: return {true, loaders::LoadCnvoFromBrx<Build>};
    case ObjectBody::Xfm: return {true, loaders::LoadXfmFromBrx<Build>};
    case ObjectBody::Pnt: return {true, loaders::LoadPntFromBrx<Build>};
    case ObjectBody::Vol: return {true, loaders::LoadVolFromBrx<Build>};
    case ObjectBody::Tn: return {true, loaders::LoadTnFromBrx<Build>};
    case ObjectBody::Shape: return {true, loaders::LoadShapeFromBrx<Build>};
    case ObjectBody::Scan: return {true, loaders::LoadScanFromBrx<Build>};
    case ObjectBody::Keyhole: return {true, loaders::LoadKeyholeFromBrx<Build>};
    case ObjectBody::PathZone: return {true, loaders::LoadPathZoneFromBrx<Build>};
    case ObjectBody::Rchm: return {true, loaders::LoadRchmFromBrx<Build>};
    case ObjectBody::Vismap: return {true, loaders::LoadVismapFromBrx<Build>};
    case ObjectBody::Emitter: return {true, loaders::LoadEmitterFromBrx<Build>};
    case ObjectBody::Explo: return {true, loaders::LoadExploFromBrx<Build>};
    case ObjectBody::Explg: return {true, loaders::LoadExplgFromBrx<Build>};
    case ObjectBody::Proxy: return {true, loaders::LoadProxyFromBrx<Build>};
    case ObjectBody::Sm: return {true, loaders::LoadSmFromBrx<Build>};
    case ObjectBody::Aseg: return {true, loaders::LoadAsegFromBrx<Build>};
    case ObjectBody::Warp: return {true, loaders::LoadWarpFromBrx<Build>};
    case ObjectBody::Exit: return {true, loaders::LoadExitFromBrx<Build>};
    case ObjectBody::Dialog: return {true, loaders::LoadDialogFromBrx<Build>};
  }
  // Reached only for a value that is no listed enumerator. The empty result makes the table check
  // fail for a row that uses one.
  return {};
}

// The table and the bodies agree: a row names a loader exactly when it has a body, the nested
// world's row is the only one the dispatch walks itself, and every loader name reads
// "Load<Class>FromBrx", so a misspelled name or a body left out stops the build.
constexpr bool TableMatchesBodies() {
  for (const CidLoader& row : kCidLoaders) {
    // The pointer difference is the row's position. DispatchObject indexes by class id without
    // looking at row.cid, so a row inserted, dropped or swapped would send every shifted class to
    // a neighbour's body; here the build stops instead.
    if (row.cid != &row - kCidLoaders.data()) return false;
    // Comparing two truth values with != rejects a row where just one of them holds: a "NONE" row
    // with a body, or a named loader without one.
    if ((row.loader == "NONE") != (row.body == ObjectBody::None)) return false;
    if ((row.loader == "LoadSwFromBrx") != (row.body == ObjectBody::Sw)) return false;
    // Rows without a loader are done at this point; "NONE" would fail the name test that follows.
    if (row.body == ObjectBody::None) continue;
    if (!row.loader.starts_with("Load") || !row.loader.ends_with("FromBrx")) return false;
    // Both builds are asked because each has its own instantiation of every body. The nested world
    // is exempt, since BodyFunctionOf returns nothing for it on purpose.
    if (row.body != ObjectBody::Sw &&
        (!BodyFunctionOf<ConverterBuild>(row.body).present || !BodyFunctionOf<HarvestBuild>(row.body).present))
      return false;
  }
  return true;
}
// Evaluated by the compiler, so the check costs nothing at run time and the dispatch can do
// without one.
static_assert(TableMatchesBodies(), "every class with a loader needs a body, and only those");

}  // namespace

// The list is a 16-bit count followed by that many records, each three 16-bit fields and a body.
// The header holds no length, so the next record begins wherever the walk of the current one
// stops, and every record has to be walked in full, even one that will be cut. An empty list
// consumes just the two count bytes and records no edit.
template <class Build>
void BasicWalker<Build>::LoadSwObjectsFromBrx(CBinaryInputStream& stream, unsigned depth) {
  // Depth 256 is still accepted and 257 fails, before anything is read from the stream.
  if (depth > kMaxHierarchyDepth) Fail("object hierarchy exceeds ", kMaxHierarchyDepth, " levels");
  // Remembered because the count can be corrected only after the whole list is walked, when the
  // number of cut records is known.
  const std::uint64_t countOffset = stream.GetOffset();
  const std::uint16_t count = stream.U16Read();

  // The last record that was walked to its end, kept for the failure message. A body read too
  // short or too long often shows only as a nonsensical header in the record after it, so the
  // message names both.
  struct Previous {
    std::int16_t cid, oid, splice;
    std::uint64_t start, end;
  };
  // Empty until one record is complete, so a failure in the first record mentions no predecessor.
  std::optional<Previous> previous;
  std::uint16_t removed = 0;
  for (std::uint16_t index = 0; index < count; ++index) {
    const std::uint64_t start = stream.GetOffset();
    // Taken before the record is walked: edits at this index or later were made by this record,
    // and CutObjectRecord looks no further back.
    const std::size_t firstEdit = state_.EditCount();
    // The header is read outside the try block because the handler quotes all three fields.
    const std::int16_t cid = stream.S16Read();
    const std::int16_t oid = stream.S16Read();
    const std::int16_t splice = stream.S16Read();
    try {
      // Objects in a list share the depth of the list.
      DispatchObject(stream, cid, oid, splice, depth);
    } catch (const std::exception& failure) {
      // The index counts from zero, so the first of twelve objects is reported as 0/12. The offset
      // is where reading stopped, not where the record starts.
      std::string message = Message("object ", index, "/", count, " CID=", cid, " OID=", oid, " splice=", splice,
                                    " at ", PrefixedHex(stream.GetOffset()), ": ", failure.what());
      if (previous)
        message += Message("; previous object CID=", previous->cid, " OID=", previous->oid,
                           " splice=", previous->splice, " covered ", HexRange(previous->start, previous->end));
      // Raises a new failure that contains the old text. When the object lies in a nested list,
      // this message becomes the inner part of the one built by the enclosing list.
      Fail(message);
    }
    const std::uint64_t end = stream.GetOffset();
    // The comparison comes after the dispatch because only walking the record reveals where it
    // ends.
    if (cid == kCidUnk11) {
      // CutObjectRecord is constrained to converting builds, so the call must be discarded at
      // compile time elsewhere; an ordinary if would not compile there.
      if constexpr (kConverts) CutObjectRecord(start, end, firstEdit);
      ++removed;
    }
    // Cut records are remembered too, since they occupy input bytes like the others.
    previous = Previous{cid, oid, splice, start, end};
  }

  // With nothing cut, the stored count stays untouched. With a count of 12 and two records of
  // class 107, the two bytes at countOffset are replaced by 10.
  if (removed != 0) {
    Bytes newCount;
    AppendU16(newCount, static_cast<std::uint16_t>(count - removed));
    // This edit is recorded after those of the records behind it, so the operations are not in
    // offset order. Its offsets, like all others here, refer to the input and are not shifted by
    // earlier cuts.
    RecordReplacement(countOffset, countOffset + 2, std::move(newCount));
  }
}

// Replaces the record by nothing. For a record covering 100 to 180, an edit of 120 to 152 is
// dropped, one of 90 to 100 stays because it merely touches the record, and one of 170 to 190 is
// refused. The caller must have walked the record completely, so that all of its edits are already
// in the list.
template <class Build>
void BasicWalker<Build>::CutObjectRecord(std::uint64_t start, std::uint64_t end, std::size_t firstEdit)
  requires Build::kConverts
{
  // Edits inside the record came from walking its own contents and go with it. One that
  // reaches outside would leave the output half-converted.
  auto& operations = state_.operations;
  // The clamp keeps the iterator within the list; with no edits since firstEdit it equals end()
  // and the loops below do nothing.
  const auto recent = operations.begin() + static_cast<std::ptrdiff_t>(std::min(firstEdit, operations.size()));
  // Overlap of two half-open ranges: sharing only a boundary does not count.
  const auto inside = [&](const RebuildOperation& op) { return op.start < end && op.end > start; };
  // All edits are checked before the first change, so a refusal leaves both the operations and the
  // growth total as they were.
  for (auto op = recent; op != operations.end(); ++op)
    if (inside(*op) && (op->start < start || op->end > end))
      Fail("CID_UNK11 contains a partially overlapping rebuild operation");
  // The running growth total has to lose the share of the dropped edits, and this must happen
  // before the erase, while they can still be read.
  for (auto op = recent; op != operations.end(); ++op)
    if (inside(*op)) state_.outputGrowth -= OutputGrowth(*op);
  // The remaining edits keep their order. The cut itself is recorded only afterwards: it covers
  // the whole record, so this erase would remove it as well.
  operations.erase(std::remove_if(recent, operations.end(), inside), operations.end());
  // The range begins at the class id, so the header goes together with the body.
  RecordReplacement(start, end, {});
}

// Expects the stream just past the three header fields and leaves it at the end of the body. The
// object id and splice serve only the failure message; the class id alone selects the walk.
template <class Build>
void BasicWalker<Build>::DispatchObject(CBinaryInputStream& stream, short cid, short oid, short splice,
                                        unsigned depth) {
  // Records embedded in records nest as deep as lists do, and under the same limit: without it
  // a chain of embedded records would recurse until the stack runs out.
  if (depth > kMaxHierarchyDepth) Fail("object hierarchy exceeds ", kMaxHierarchyDepth, " levels");
  // The first byte of the body, six bytes after the start of a listed record: for a record at
  // 0x100, messages say it was entered at 0x106.
  const std::uint64_t entry = stream.GetOffset();
  // Ids 0 to 146 pass. The test stands before the try block because the handler there quotes the
  // row, which does not exist for other ids.
  if (cid < 0 || static_cast<std::size_t>(cid) >= kCidLoaders.size()) Fail("CID is outside g_mpcidpvt");
  const CidLoader& row = kCidLoaders[static_cast<std::size_t>(cid)];
  try {
    // Ids 0 and 146 have a row but nothing to read them with. The failure is raised inside the try
    // block, so the handler adds the object's ids to it.
    if (row.body == ObjectBody::None) {
      Fail("CID has no LO binary loader: ", row.name);
    } else if (row.body == ObjectBody::Sw) {
      // A nested world reads its own shader section and converts its own textures. The
      // enclosing world read its shader section before its objects and converts its textures
      // after them, from its own tables: those are set aside meanwhile, so neither world's
      // references are rewritten twice and the enclosing world's are not lost.
      ShaderState enclosing = std::exchange(shaders_, {});
      // One level deeper than the object that holds it, so worlds inside worlds count towards the
      // depth limit.
      LoadSwFromBrx(stream, depth + 1);
      // Put back once the nested world is finished, so the enclosing world's later texture
      // conversion finds its own tables again.
      shaders_ = std::move(enclosing);
    } else {
      // Never null here: the compile-time check covers each row with a body in both builds, and
      // the nested world took the branch above.
      BodyFunctionOf<Build>(row.body).function(*this, stream, depth);
    }
  } catch (const std::exception& failure) {
    // Names the loader and shows both where the body began and where reading stopped, which tells
    // how far the walk came.
    Fail(row.loader, " for CID=", cid, " OID=", oid, " splice=", splice, " entered at ", PrefixedHex(entry),
         " failed at ", PrefixedHex(stream.GetOffset()), ": ", failure.what());
  }
}

#define LUMO_INSTANTIATE(Build)                                                                         \
  template void BasicWalker<Build>::LoadSwObjectsFromBrx(CBinaryInputStream&, unsigned);                \
  template void BasicWalker<Build>::DispatchObject(CBinaryInputStream&, short, short, short, unsigned);
// The templates are defined in this source file, so other files can link only to what is
// instantiated here. CutObjectRecord is instantiated separately, because its constraint admits
// only a converting build.
LUMO_FOR_BOTH_BUILDS(LUMO_INSTANTIATE)
#undef LUMO_INSTANTIATE
template void BasicWalker<ConverterBuild>::CutObjectRecord(std::uint64_t, std::uint64_t, std::size_t);

}  // namespace lumo
