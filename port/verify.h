#pragma once
// The check of a ported folder against its SHA256SUMS. It stays inside the folder: every entry
// must pass the manifest's path rules (manifest.h) before it is opened, and is opened from the
// folder one name at a time without following a link; the manifest itself must be a regular file
// of bounded size. The folder passes only when it is exactly what was ported: every listed file
// present with its digest, and no file the manifest does not list (the manifest itself and the
// lock file of a run in progress aside).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_system.h"

namespace lumo::port {

enum class Problem {
  Missing,    // listed, not there
  Differs,    // listed, its bytes differ
  Refused,    // listed, but not a path inside the folder, or reached through a link, or not a regular file
  Unlisted,   // there, not listed
};

struct VerifyResult {
  std::uint64_t checked = 0;  // entries listed
  std::uint64_t matched = 0;
  std::vector<std::string> missing, differing, refused, unlisted;
  std::vector<std::string> damaged;  // items a salvaged run could not extract
  bool Passed() const {
    return missing.empty() && differing.empty() && refused.empty() && unlisted.empty() && damaged.empty();
  }
};

// How a problem is shown: "Missing: <path>", "Differs: <path>", "Refused: <path> (<why>)",
// "Unlisted: <path>".
std::string ProblemLine(Problem problem, const std::string& path, const std::string& why);

// How far a check has come, read by another thread to show it.
struct VerifyProgress {
  std::atomic<std::uint64_t> done{0};   // entries checked
  std::atomic<std::uint64_t> total{0};  // entries listed (0 until the manifest is read)
  std::atomic<std::uint64_t> bytes{0};  // bytes hashed
  // Set by the caller (from any thread, or from `report`) to end the check before the next file:
  // the check then fails with "The check of <folder> was stopped".
  std::atomic<bool> stop{false};
};

// Checks `root` against its SHA256SUMS; `report` hears each problem as it is found, with the
// reason for a refusal, and `progress` (when given) follows the check. Fails (one message) when
// the manifest cannot be read or is malformed.
VerifyResult VerifyFolder(const std::filesystem::path& root,
                          const std::function<void(Problem, const std::string& path, const std::string& why)>& report,
                          VerifyProgress* progress = nullptr);

// The verdict after a check, in words: what the result means and what to do about it.
std::string VerifyVerdict(const VerifyResult& result);

// Checks `folder` against its SHA256SUMS as the program's `verify` does: one line per problem on
// standard output, then "Verified N files: M match, A missing, D differ" (with ", R refused" and
// ", U unlisted" when there are any) and the verdict; on a terminal a status line shows the
// progress meanwhile. Returns 0 when the folder passes, 1 otherwise.
int RunVerify(const std::filesystem::path& folder);

// What opening one manifest entry below `root` found.
enum class EntryState { Regular, Missing, Link, NotAFile, Unreadable };

// One entry opened below a folder: the folders of its way (held open, see file_system.h) with
// their names, its own name in the last of them, and the file itself. Reused for the next entry,
// it keeps the folders the two paths share open instead of opening them again (entries come
// sorted, so most share their whole way).
struct OpenedEntry {
  std::vector<system::Folder> way;
  std::vector<system::NativeString> wayNames;
  system::NativeString name;
  system::Handle file;
  std::uint64_t size = 0;
  const system::Folder& Parent(const system::Folder& root) const { return way.empty() ? root : way.back(); }
};
// Opens the entry `path` (which must pass IsTreePath) below `root`, every part without following
// a link; on Regular, `entry.file` is open for reading. `entry` may hold an earlier entry below
// the same root.
EntryState OpenEntry(const system::Folder& root, std::string_view path, OpenedEntry& entry);
// The SHA-256 of an open file's `size` bytes in lower-case hexadecimal; nothing when a read fails.
// `hashed` (when given) counts the bytes as they are read.
std::optional<std::string> HashOpenFile(const system::Handle& file, std::uint64_t size,
                                        std::atomic<std::uint64_t>* hashed = nullptr);
// Why a state other than Regular or Missing refuses an entry, as verify says it.
std::string RefusalReason(EntryState state);

}  // namespace lumo::port
