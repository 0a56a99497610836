#include "port/manifest.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "common/atomic_file.h"
#include "common/message.h"
#include "common/text.h"
#include "port/sha256.h"

namespace lumo::port {

std::string ManifestPath(const std::filesystem::path& root, const std::filesystem::path& file) {
  const std::filesystem::path relative = file.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return {};
  std::string path;
  for (const std::filesystem::path& part : relative) {
    if (part == ".") continue;
    if (!path.empty()) path += '/';
    path += PathToUtf8(part);
  }
  return path;
}

void WriteManifest(const std::filesystem::path& root, const std::vector<ManifestEntry>& entries) {
  const std::string name = PathToUtf8(root / kManifestName);
  WriteFileAtomically(root / kManifestName, {"Could not create " + name, "Could not write " + name},
                      [&](std::ostream& out) {
                        for (const ManifestEntry& entry : entries) out << entry.hash << "  " << entry.path << '\n';
                      });
}

namespace {

std::optional<std::string> HashFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Sha256 hash;
  std::vector<std::uint8_t> piece(std::size_t{1} << 20);
  while (in) {
    in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    const auto count = static_cast<std::size_t>(in.gcount());
    if (count == 0) break;
    hash.Update({piece.data(), count});
  }
  if (in.bad()) return std::nullopt;
  return hash.FinalHex();
}

bool IsDigest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

VerifyResult VerifyManifest(const std::filesystem::path& root,
                            const std::function<void(const std::string& path, bool missing)>& problem) {
  const std::filesystem::path manifestPath = root / kManifestName;
  std::ifstream manifest(manifestPath, std::ios::binary);
  if (!manifest) Fail("Could not read ", PathToUtf8(manifestPath));

  VerifyResult result;
  std::string line;
  std::uint64_t number = 0;
  while (std::getline(manifest, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "hash  path"; sha256sum also writes "hash *path" for files it read in binary mode.
    if (line.size() < 67 || !IsDigest(std::string_view(line).substr(0, 64)) || line[64] != ' ' ||
        (line[65] != ' ' && line[65] != '*'))
      Fail(PathToUtf8(manifestPath), " line ", number, " is not a checksum line");
    const std::string path = line.substr(66);
    ++result.checked;
    const std::filesystem::path file = root / PathFromUtf8(path);
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
      result.missing.push_back(path);
      problem(path, true);
      continue;
    }
    const std::optional<std::string> hash = HashFile(file);
    if (!hash || *hash != line.substr(0, 64)) {
      result.differing.push_back(path);
      problem(path, false);
    }
  }
  if (number == 0) Fail(PathToUtf8(manifestPath), " lists no files");
  return result;
}

}  // namespace lumo::port
