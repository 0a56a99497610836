#include "port/port_record.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "common/message.h"
#include "common/names.h"
#include "common/system_error.h"
#include "common/text.h"
#include "port/sha256.h"
#include "port/shown_text.h"
#include "port/verify.h"

#ifndef LUMO_VERSION
#error "LUMO_VERSION comes from the project's version in CMake"
#endif

namespace lumo::port {

namespace {

// The record's first line: whose record it is and the form of the lines after it.
constexpr std::string_view kSignature = "Wexley1Port record 1";
// The name earlier versions of the port set SHA256SUMS aside as; like SHA256SUMS, such a file that
// the record does not vouch for is someone else's.
constexpr const char* kOlderUnfinishedName = "SHA256SUMS.unfinished";

std::vector<std::string_view> Split(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    parts.push_back(path.substr(start, end - start));
    if (end == path.size()) return parts;
    start = end + 1;
  }
}

bool IsUpperHex(std::string_view digits) {
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
  });
}

bool IsDecimal(std::string_view digits) {
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }
bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// "VAG_<4+ upper-case hex>_<6+ upper-case hex>.wav"
bool IsAudioName(std::string_view name) {
  if (!StartsWith(name, "VAG_") || !EndsWith(name, ".wav")) return false;
  const std::string_view middle = name.substr(4, name.size() - 8);
  const std::size_t cut = middle.find('_');
  return cut != std::string_view::npos && cut >= 4 && middle.size() - cut - 1 >= 6 && IsUpperHex(middle.substr(0, cut)) &&
         IsUpperHex(middle.substr(cut + 1));
}

// "MUSID_<2+ upper-case hex>.mus"
bool IsMusicName(std::string_view name) {
  return StartsWith(name, "MUSID_") && EndsWith(name, ".mus") && name.size() >= 6 + 2 + 4 &&
         IsUpperHex(name.substr(6, name.size() - 10));
}

// "Cutscene_<2+ digits>" and `extension`.
bool IsCutsceneName(std::string_view name, std::string_view extension) {
  if (!StartsWith(name, "Cutscene_") || !EndsWith(name, extension)) return false;
  const std::string_view digits = name.substr(9, name.size() - 9 - extension.size());
  return digits.size() >= 2 && IsDecimal(digits);
}

bool IsLevelTitle(std::string_view name) { return std::find(kLevelNames.begin(), kLevelNames.end(), name) != kLevelNames.end(); }
bool IsWorldTitle(std::string_view name) { return std::find(kWorldNames.begin(), kWorldNames.end(), name) != kWorldNames.end(); }

// A file inside a level's slot folder ("<level>/<slot>/..."), the level's title given.
bool IsSlotFile(std::string_view level, const std::vector<std::string_view>& inside) {
  if (inside.size() == 1)
    return inside[0] == std::string(level) + ".brx" || inside[0] == std::string(level) + "_Rebuilt.brx";
  return inside.size() == 2 && (inside[0] == "Dialogs" || inside[0] == "Commentary") && IsAudioName(inside[1]);
}

[[noreturn]] void FailNotAPortFolder(const system::Folder& root, const std::string& what) {
  Fail(PathToUtf8(root.path), " is not a folder Wexley1Port made: it holds ", what,
       " that this program did not write, and nothing in it was changed; port into an empty folder, or into the "
       "folder an earlier port made");
}

// The record as read: the files it names (every digest each path was recorded with) and the
// digest of the SHA256SUMS it vouches for.
struct RecordText {
  std::vector<ManifestEntry> files;
  std::optional<std::string> manifest;
  std::string image, version, release;  // what the run that finished the folder said of itself
};

bool IsDigest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

// Nothing when the folder holds no record; fails when what is there is not one of ours. Lines of
// kinds this version does not know are passed over; a last line without its line end (a run
// killed while it added to the record) is left out.
std::optional<RecordText> ReadRecord(const system::Folder& root) {
  system::Handle probe;
  std::uint64_t size = 0;
  const system::Outcome outcome = system::OpenRegularFile(root, PathFromUtf8(kRecordName).native(), probe, size);
  if (outcome == system::Outcome::Missing) return std::nullopt;
  probe.Close();
  std::string text;
  try {
    text = ReadManifestText(root, kRecordName);
  } catch (const std::exception&) {
    FailNotAPortFolder(root, std::string("a ") + kRecordName);
  }
  RecordText record;
  bool signed_ = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    const std::string_view line = std::string_view(text).substr(at, end - at);
    at = end + 1;
    if (!signed_) {
      if (line != kSignature) break;
      signed_ = true;
    } else if (StartsWith(line, "file ") && line.size() > 5 + 64 + 1 && IsDigest(line.substr(5, 64)) && line[69] == ' ') {
      record.files.push_back({std::string(line.substr(70)), std::string(line.substr(5, 64)), 0});
    } else if (StartsWith(line, "manifest ") && IsDigest(line.substr(9))) {
      record.manifest = std::string(line.substr(9));
    } else if (StartsWith(line, "image ") && IsDigest(line.substr(6))) {
      record.image = std::string(line.substr(6));
    } else if (StartsWith(line, "version ")) {
      record.version = std::string(line.substr(8));
    } else if (StartsWith(line, "release ")) {
      record.release = std::string(line.substr(8));
    }
  }
  if (!signed_) FailNotAPortFolder(root, std::string("a ") + kRecordName);
  return record;
}

// One file's line; a name with a line end in it (never one the layout writes) is left out, so that
// no name can forge a line of the record.
std::string RecordLine(const ManifestEntry& entry) {
  if (entry.path.find_first_of("\r\n") != std::string::npos) return {};
  return "file " + entry.hash + " " + entry.path + "\n";
}

// `stamp` (only at the end of a run that wrote SHA256SUMS) adds what the run says of itself: the
// program's version, the image's digest when it was taken, and the release found.
void WriteRecord(const system::Folder& root, const std::vector<ManifestEntry>& files,
                 const std::optional<std::string>& manifest, const RunStamp* stamp = nullptr) {
  std::string text = std::string(kSignature) + "\n";
  if (manifest) text += "manifest " + *manifest + "\n";
  if (stamp) {
    if (stamp->imageSha256 && IsDigest(*stamp->imageSha256)) text += "image " + *stamp->imageSha256 + "\n";
    text += "version " + std::string(PortVersion()) + "\n";
    const bool plain = std::none_of(stamp->release.begin(), stamp->release.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (!stamp->release.empty() && plain) text += "release " + stamp->release + "\n";
  }
  for (const ManifestEntry& entry : files) text += RecordLine(entry);
  WriteTextInFolder(root, kRecordName, text);
}

std::string Digest(std::string_view text) {
  Sha256 hash;
  hash.Update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return hash.FinalHex();
}

// The digest of the manifest-named file `name` of the root, when it is a regular file; "" when it
// is something else (never the record's); nothing when nothing is there.
std::optional<std::string> DigestOfNamed(const system::Folder& root, const char* name) {
  system::Handle file;
  std::uint64_t size = 0;
  switch (system::OpenRegularFile(root, PathFromUtf8(name).native(), file, size)) {
    case system::Outcome::Missing: return std::nullopt;
    case system::Outcome::Done: return HashOpenFile(file, size).value_or("");
    default: return std::string();
  }
}

// Removes `name` from the root; it being gone already is as good.
void Remove(const system::Folder& folder, const std::string& name) {
  const system::NativeString native = PathFromUtf8(name).native();
  if (system::RemoveInFolder(folder, native)) return;
  const system::ErrorCode error = system::LastError();
  system::Handle file;
  std::uint64_t size = 0;
  if (system::OpenRegularFile(folder, native, file, size) != system::Outcome::Missing)
    FailWithSystemReason("Could not remove " + PathToUtf8(folder.path / name), error);
}

// Removes the folder `path` (relative to the root) when it is empty, entering it from the root
// without links or mount points; whether it went.
bool RemoveFolderIfEmpty(const system::Folder& root, std::string_view path) {
  const std::vector<std::string_view> parts = Split(path);
  std::vector<system::Folder> way;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    system::Folder next;
    if (system::OpenFolder(way.empty() ? root : way.back(), PathFromUtf8(parts[i]).native(), false, next) !=
        system::Outcome::Done)
      return false;
    way.push_back(std::move(next));
  }
  const system::Folder& parent = way.empty() ? root : way.back();
  const system::NativeString name = PathFromUtf8(parts.back()).native();
  system::FileIdentity identity;
  {
    system::Folder folder;
    if (system::OpenFolder(parent, name, false, folder) != system::Outcome::Done ||
        !system::IdentityOf(folder.handle, identity))
      return false;
  }
  return system::RemoveEmptyFolder(parent, name, identity);
}

}  // namespace

std::string_view PortVersion() { return LUMO_VERSION; }

std::optional<FinishedPort> ReadFinishedPort(const system::Folder& root) {
  std::optional<RecordText> read;
  try {
    read = ReadRecord(root);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!read) return std::nullopt;
  // A SHA256SUMS the record does not vouch for makes the folder someone else's: the port says so.
  const std::optional<std::string> manifest = DigestOfNamed(root, kManifestName);
  if (manifest && read->manifest != *manifest) return std::nullopt;
  FinishedPort port;
  port.finished = manifest.has_value();
  port.image = read->image;
  port.version = read->version;
  port.release = read->release;
  return port;
}

bool IsPortLayoutPath(std::string_view path) {
  if (!IsTreePath(path)) return false;
  const std::vector<std::string_view> parts = Split(path);
  if (parts.size() == 1) return parts[0] == kLevelIdentityMapName;
  // A cutscene's video and its audio beside it, or its audio of one language in that language's folder.
  if (parts[0] == "Cutscenes")
    return (parts.size() == 2 && (IsCutsceneName(parts[1], ".m2v") || IsCutsceneName(parts[1], ".wav"))) ||
           (parts.size() == 3 && IsCutsceneName(parts[2], ".wav"));
  if (parts[0] != "Worlds" || parts.size() < 3) return false;
  if (parts.size() == 3 && parts[1] == "Sound Banks")
    return std::find(kSoundBankNames.begin(), kSoundBankNames.end(), parts[2]) != kSoundBankNames.end();
  if (parts.size() == 3 && parts[1] == "Music") return IsMusicName(parts[2]);
  // Worlds/<level>/<slot>/... for the first levels, Worlds/<world>/<level>/<slot>/... for the rest.
  std::size_t level = 1;
  if (IsWorldTitle(parts[1])) level = 2;
  if (parts.size() < level + 3 || !IsLevelTitle(parts[level])) return false;
  return IsSlotFile(parts[level], std::vector<std::string_view>(parts.begin() + static_cast<std::ptrdiff_t>(level) + 2, parts.end()));
}

namespace {

// The deepest a name of the layout lies below the folder: Worlds/<world>/<level>/<slot>/<folder>/<file>.
constexpr int kDeepestLayoutName = 6;

// Appends the entries below `folder` (at `relative`, `depth` names below the root) that stand at
// a name the port's layout writes and that `ours` does not list: files, links and anything else
// a run's commit would replace. Only the layout's own folders are entered, never through a link
// or a mount point.
void FindOthersAtLayoutNames(const system::Folder& folder, const std::string& relative, int depth,
                             const std::set<std::string>& ours, std::vector<std::string>& found) {
  std::vector<system::FolderEntry> entries;
  if (!system::ListFolder(folder, entries)) return;
  std::sort(entries.begin(), entries.end(),
            [](const system::FolderEntry& a, const system::FolderEntry& b) { return a.name < b.name; });
  for (const system::FolderEntry& entry : entries) {
    const std::string name = PathToUtf8(std::filesystem::path(entry.name));
    const std::string path = relative.empty() ? name : relative + "/" + name;
    if (entry.kind != system::EntryKind::Folder) {
      if (IsPortLayoutPath(path) && !ours.contains(path)) found.push_back(path);
      continue;
    }
    const bool layoutFolder = depth > 0 || name == "Worlds" || name == "Cutscenes";
    if (!layoutFolder || depth + 1 >= kDeepestLayoutName) continue;
    system::Folder inner;
    if (system::OpenFolder(folder, entry.name, false, inner) == system::Outcome::Done)
      FindOthersAtLayoutNames(inner, path, depth + 1, ours, found);
  }
}

}  // namespace

PortRecord BeginPortRecord(const system::Folder& root) {
  const std::optional<RecordText> read = ReadRecord(root);
  // SHA256SUMS is the port's only when the record names its digest; anything else there (a file
  // that came with a download, one the user changed, a link, a folder) is someone else's.
  const std::optional<std::string> manifest = DigestOfNamed(root, kManifestName);
  if (manifest && (!read || read->manifest != *manifest)) FailNotAPortFolder(root, std::string("a ") + kManifestName);
  if (DigestOfNamed(root, kOlderUnfinishedName)) FailNotAPortFolder(root, std::string("a ") + kOlderUnfinishedName);

  PortRecord record;
  record.existed = read.has_value();
  if (read) {
    for (const ManifestEntry& entry : read->files) {
      if (IsPortLayoutPath(entry.path)) record.earlier.push_back(entry);
    }
  }
  std::sort(record.earlier.begin(), record.earlier.end(), [](const ManifestEntry& a, const ManifestEntry& b) {
    return a.path != b.path ? a.path < b.path : a.hash < b.hash;
  });
  record.earlier.erase(std::unique(record.earlier.begin(), record.earlier.end(),
                                   [](const ManifestEntry& a, const ManifestEntry& b) {
                                     return a.path == b.path && a.hash == b.hash;
                                   }),
                       record.earlier.end());
  // A file at a name the run writes, which no earlier run recorded, is the user's (a copy put
  // there, another program's output): the run would replace it, so the folder is refused before
  // anything in it changes.
  std::set<std::string> ours;
  for (const ManifestEntry& entry : record.earlier) ours.insert(entry.path);
  std::vector<std::string> others;
  FindOthersAtLayoutNames(root, {}, 0, ours, others);
  if (!others.empty()) {
    const std::size_t more = others.size() - 1;
    Fail(PathToUtf8(root.path), " holds ", more == 0 ? "a file" : "files", " that Wexley1Port did not write where it writes its own (",
         ShownName(others.front()), more == 0 ? std::string() : Message(" and ", more, " more"),
         "), and nothing in it was changed; move ", more == 0 ? "it" : "them", " out of the folder and run again, or port into an empty folder");
  }
  // The record is written before SHA256SUMS goes, still vouching for it: a run ended between the
  // two steps leaves a folder the next run recognises. Written even when empty: it tells verify
  // why the folder has no SHA256SUMS, and it is the record this run's files are added to.
  WriteRecord(root, record.earlier, read ? read->manifest : std::nullopt);
  if (manifest) Remove(root, kManifestName);
  return record;
}

RecordJournal::RecordJournal(const system::Folder& root) : shown_(PathToUtf8(root.path / kRecordName)) {
  if (system::OpenForAppend(root, PathFromUtf8(kRecordName).native(), file_) != system::Outcome::Done)
    FailWithSystemReason("Could not open " + shown_, system::LastError());
}

void RecordJournal::Add(const ManifestEntry& entry) {
  const std::string line = RecordLine(entry);
  const std::lock_guard lock(mutex_);
  ++added_;
  if (failure_ || !file_.IsOpen()) return;
  if (!system::Append(file_, reinterpret_cast<const std::uint8_t*>(line.data()), line.size()))
    failure_ = Message("Could not add to ", shown_, ": ", system::ErrorText(system::LastError()));
}

std::uint64_t RecordJournal::Added() const {
  const std::lock_guard lock(mutex_);
  return added_;
}

std::optional<std::string> RecordJournal::Close() {
  const std::lock_guard lock(mutex_);
  if (file_.IsOpen() && !file_.Close() && !failure_)
    failure_ = Message("Could not add to ", shown_, ": ", system::ErrorText(system::LastError()));
  return failure_;
}

void DropEmptyPortRecord(const system::Folder& root, const PortRecord& record) {
  if (record.existed) return;
  Remove(root, kRecordName);
}

FinishedRecord FinishPortRecord(const system::Folder& root, const PortRecord& record,
                                const std::vector<ManifestEntry>& written,
                                const std::optional<system::FileIdentity>& image,
                                const std::function<void(const std::string& line)>& note,
                                const std::vector<std::string>& damaged, const RunStamp& stamp) {
  std::vector<ManifestEntry> listed = written;
  std::set<std::string> current;
  for (const ManifestEntry& entry : written) current.insert(entry.path);

  FinishedRecord finished;
  std::vector<ManifestEntry> kept;
  std::set<std::string> done;
  std::set<std::string> emptied;  // folders a removed file was in
  {
    OpenedEntry opened;
    for (const ManifestEntry& entry : record.earlier) {
      if (current.contains(entry.path) || done.contains(entry.path)) continue;
      done.insert(entry.path);
      const EntryState state = OpenEntry(root, entry.path, opened);
      if (state == EntryState::Missing) continue;
      std::string why = "changed since an earlier run wrote it";
      system::FileIdentity identity;
      if (state == EntryState::Regular && image && system::IdentityOf(opened.file, identity) && identity == *image) {
        why = "it is the image being read";
      } else if (state == EntryState::Regular) {
        const std::optional<std::string> digest = HashOpenFile(opened.file, opened.size);
        // The same path may carry more than one earlier digest; any of them proves it ours.
        const bool ours = std::any_of(record.earlier.begin(), record.earlier.end(), [&](const ManifestEntry& other) {
          return other.path == entry.path && digest == other.hash;
        });
        if (ours && !damaged.empty()) {
          // Kept as it was, and listed with the earlier digest that proves it intact.
          listed.push_back({entry.path, *digest, opened.size});
          continue;
        }
        if (ours) {
          opened.file.Close();
          // Removed from the folder it was found in, which has stayed open since.
          if (system::RemoveInFolder(opened.Parent(root), opened.name)) {
            ++finished.removed;
            for (std::size_t cut = entry.path.rfind('/'); cut != std::string::npos; cut = entry.path.rfind('/', cut - 1)) {
              emptied.insert(entry.path.substr(0, cut));
              if (cut == 0) break;
            }
            continue;
          }
          why = "could not be removed: " + system::ErrorText(system::LastError());
        }
      } else {
        why = RefusalReason(state);
      }
      ++finished.kept;
      for (const ManifestEntry& other : record.earlier) {
        if (other.path == entry.path) kept.push_back(other);
      }
      note(Message("Kept: ", ShownName(entry.path), " (", why, ")"));
    }
  }
  // The folders those files leave empty, the deepest first; a folder that holds anything stays.
  std::vector<std::string> folders(emptied.begin(), emptied.end());
  std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    const auto depth = [](const std::string& path) { return std::count(path.begin(), path.end(), '/'); };
    return depth(a) != depth(b) ? depth(a) > depth(b) : a > b;
  });
  for (const std::string& folder : folders) RemoveFolderIfEmpty(root, folder);

  // The record first, vouching for the SHA256SUMS about to be written: a run ended between the two
  // leaves a folder without SHA256SUMS that the next run recognises.
  std::sort(listed.begin(), listed.end(),
            [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
  const std::string manifest = ManifestText(listed, damaged);
  std::vector<ManifestEntry> files = listed;
  files.insert(files.end(), kept.begin(), kept.end());
  WriteRecord(root, files, Digest(manifest), &stamp);
  WriteTextInFolder(root, kManifestName, manifest);
  return finished;
}

}  // namespace lumo::port
