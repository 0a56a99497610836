#pragma once
// The record a port run keeps of the folder it writes, so that the port removes only what it can
// prove it wrote, and SHA256SUMS means what it says: it is replaced only at the end of a run that
// succeeded in full and lists exactly that run's files.
//
// The record is the port's own file in the folder (kRecordName), never any SHA256SUMS: the files
// the runs of this program wrote there, each with the digest of its bytes, and the digest of the
// SHA256SUMS the last finished run wrote. A SHA256SUMS that is not the one the record names (a
// download folder's, or one the user changed) makes the folder someone else's: the port refuses
// it before it writes anything.
//
// At the start of a run (under the folder's lock) the record is read, written again without
// SHA256SUMS's claim to be current, and SHA256SUMS is removed, so verify fails on the folder
// until a run finishes. Each file the run commits is added to the record at once (RecordJournal),
// so a run that is killed leaves its files known to the next run. At the end, a file an earlier
// run recorded and this run did not write is removed only when all of these hold:
//   - it passes the manifest's path rules and its name is one the port's layout writes
//     (IsPortLayoutPath);
//   - it is reached from the folder without a link or a mount point on its way;
//   - it is not the image being read (by file identity, so a hard link or a link's target counts);
//   - its bytes still have a digest the record gives it.
// Any other such file is kept and named. Then the record is written with this run's files (and
// the kept ones), and SHA256SUMS last. Everything goes through the locked folder's handle.
//
// The record a finished run writes also says what made the tree: the SHA-256 of the whole image
// ("image <digest>", when the run could read it to its end) and the program's version ("version
// <version>"). The record written at the start of a run leaves both out, so only a tree a run
// finished carries them; a record of an earlier version, without them, simply never matches.
// Readers pass over lines of kinds they do not know, so records of other versions stay readable.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_system.h"
#include "port/manifest.h"

namespace lumo::port {

inline constexpr const char* kRecordName = ".Wexley1Port.record";

// Whether `path` (a manifest path) is one the port writes: the identity map, a sound bank, a
// cutscene's video or audio, a music stream, or, inside a level's slot folder, the level, its
// rebuilt level or one of its dialogue and commentary streams.
bool IsPortLayoutPath(std::string_view path);

// This program's version, as the record names it.
std::string_view PortVersion();

// What the record of a folder says of the run that finished it.
struct FinishedPort {
  bool finished = false;  // the record vouches for the SHA256SUMS there now: a run finished the folder
  std::string image;      // SHA-256 of the whole image that run ported ("" when it did not say)
  std::string version;    // of the program that ran it ("" when it did not say)
  std::string release;    // the release it found ("European", ...; "" when it did not say)
};

// What a finished run says of itself in the record, beside the program's version: the whole
// image's SHA-256, when it was taken, and the release it found, so that a drop of the same image
// on the finished tree is known for done and can say what the tree holds.
struct RunStamp {
  std::optional<std::string> imageSha256;
  std::string release;
};

// Nothing when `root` holds no record, or one this program did not write. Writes nothing.
std::optional<FinishedPort> ReadFinishedPort(const system::Folder& root);

struct PortRecord {
  std::vector<ManifestEntry> earlier;  // files earlier runs recorded, layout paths only (size unused)
  bool existed = false;                // the folder held a record before this run
};

// Reads the record of `root` and sets SHA256SUMS aside. Fails, having written nothing, with
// "<root> is not a folder Wexley1Port made: it holds a SHA256SUMS that this program did not write
// ..." when SHA256SUMS (or SHA256SUMS.unfinished) is not the record's, or the record is not one
// this program wrote; and with "<root> holds a file that Wexley1Port did not write where it writes
// its own (<path>) ..." when something stands at a name of the layout that no earlier run
// recorded (the run's commit would replace it).
PortRecord BeginPortRecord(const system::Folder& root);

// Adds each file to the record as it is committed, one whole line per file. Safe to share
// between threads; a failure is kept (Failure) rather than thrown, since files are committed on
// worker threads.
class RecordJournal {
 public:
  // Opens the record BeginPortRecord wrote; fails with the system's reason.
  explicit RecordJournal(const system::Folder& root);
  void Add(const ManifestEntry& entry);
  // How many files were handed to Add, whether or not their lines could be written.
  std::uint64_t Added() const;
  // Closes the record; the first failure of an Add, if any ("Could not add to <record>: why").
  std::optional<std::string> Close();

 private:
  mutable std::mutex mutex_;
  std::uint64_t added_ = 0;
  std::string shown_;
  system::Handle file_;
  std::optional<std::string> failure_;
};

// For a run that ends having written nothing: when there was no earlier record either, the record
// goes again, so the folder is left as the run found it.
void DropEmptyPortRecord(const system::Folder& root, const PortRecord& record);

// Removes what the earlier runs wrote and `written` does not list (see above), the folders that
// leaves empty, then writes the record and SHA256SUMS of `written`. `note` hears one line per
// earlier file that was kept ("Kept: <path> (changed since an earlier run wrote it)"). Returns
// how many files were kept.
struct FinishedRecord {
  std::uint64_t removed = 0;
  std::uint64_t kept = 0;
};
//
// A salvaged run (`damaged` names the items it could not extract) removes nothing it did not
// write: an earlier file may be the good copy of a damaged item, so every such file that still
// holds the bytes an earlier record gives it stays and is listed with them; SHA256SUMS names the
// damaged items in comment lines.
//
// `imageSha256` is the whole image's digest for the record, when the run has it.
FinishedRecord FinishPortRecord(const system::Folder& root, const PortRecord& record,
                                const std::vector<ManifestEntry>& written,
                                const std::optional<system::FileIdentity>& image,
                                const std::function<void(const std::string& line)>& note,
                                const std::vector<std::string>& damaged = {}, const RunStamp& stamp = {});

}  // namespace lumo::port
