#pragma once
// The record of what a run wrote: the list of files with their digests (manifest_recorder.h
// makes it as the files are written) becomes the folder's SHA256SUMS, in the form sha256sum -c
// reads. Verification reads the files again and compares.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lumo::port {

inline constexpr const char* kManifestName = "SHA256SUMS";

struct ManifestEntry {
  std::string path;  // relative to the output folder, forward slashes, UTF-8
  std::string hash;  // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
};

// The relative path of a file below `root` as a manifest names it, or empty when the file is
// not below `root`.
std::string ManifestPath(const std::filesystem::path& root, const std::filesystem::path& file);

// Writes `root`/SHA256SUMS through the atomic writer: one "hash  path" line per entry.
void WriteManifest(const std::filesystem::path& root, const std::vector<ManifestEntry>& entries);

struct VerifyResult {
  std::uint64_t checked = 0;
  std::vector<std::string> missing;
  std::vector<std::string> differing;
  bool Passed() const { return missing.empty() && differing.empty(); }
};

// Reads `root`/SHA256SUMS and hashes every file it names; `problem` is told each missing or
// differing file as it is found. Fails when the manifest cannot be read or a line is malformed.
VerifyResult VerifyManifest(const std::filesystem::path& root,
                            const std::function<void(const std::string& path, bool missing)>& problem);

}  // namespace lumo::port
