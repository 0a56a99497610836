#pragma once
// The record a port run keeps of the folder it writes, so that SHA256SUMS means what it says:
// it is replaced only at the end of a run that succeeded in full and lists exactly that run's
// files, and the files an earlier run wrote that this run did not (another release's languages,
// an older rebuilt level) do not linger under it.
//
// At the start (under the folder's lock) the earlier record is read: SHA256SUMS and, when a run
// was ended before it finished, SHA256SUMS.unfinished. Both are kept in SHA256SUMS.unfinished
// and SHA256SUMS is removed, so verify fails on the folder until a run finishes. At the end the
// files the earlier record lists and this run did not write are removed when they still hold the
// bytes that record gives them, and named when they do not; then SHA256SUMS is written and the
// unfinished record removed.
//
// Nothing in an earlier record is trusted: an entry that is not a path inside the folder
// (IsTreePath), that is reached through a link, or that is not a regular file holding exactly
// the recorded bytes is never removed.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "port/manifest.h"

namespace lumo::port {

inline constexpr const char* kUnfinishedRecordName = "SHA256SUMS.unfinished";

struct PortRecord {
  std::filesystem::path root;
  std::vector<ManifestEntry> earlier;  // entries of earlier runs that passed IsTreePath (size unused)
};

// Reads and sets aside the earlier record of `root`. Fails when it cannot be set aside.
PortRecord BeginPortRecord(const std::filesystem::path& root);

// For a run that ends having written nothing: when there was no earlier record either, the empty
// unfinished record goes again, so the folder is left as the run found it.
void DropEmptyPortRecord(const PortRecord& record);

// Removes what the earlier runs wrote and `written` does not list, then writes SHA256SUMS of
// `written` and drops the unfinished record. `note` hears one line per earlier file that was kept
// ("Kept: <path> (changed since an earlier run wrote it)"). Returns how many files were removed.
//
// A salvaged run (`damaged` names the items it could not extract) removes nothing: an earlier
// file it did not write may be the good copy of a damaged item, so every such file that still
// holds the bytes an earlier record gives it stays and is listed with them; SHA256SUMS names
// the damaged items in comment lines.
std::uint64_t FinishPortRecord(const PortRecord& record, const std::vector<ManifestEntry>& written,
                               const std::function<void(const std::string& line)>& note,
                               const std::vector<std::string>& damaged = {});

}  // namespace lumo::port
