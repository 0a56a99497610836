#pragma once
// File helpers the tests share: a whole file's bytes, a file planted with the folders above it,
// the paths below a folder, and a folder link where the system will make one.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

namespace lumo::test {

// The file's bytes; empty when it cannot be read.
inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `text` to `path`, creating the folders above it.
inline void Plant(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every path below `folder` (links not followed), relative, with forward slashes.
inline std::set<std::string> Tree(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::recursive_directory_iterator(); ++it)
    names.insert(it->path().lexically_relative(folder).generic_string());
  return names;
}

// A folder link at `link` to `target`, or false where the system will not make one (Wine
// without the privilege).
inline bool MakeFolderLink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code error;
  std::filesystem::create_directory_symlink(target, link, error);
  return !error;
}

// A file link at `link` to `target`, or false where the system will not make one.
inline bool MakeFileLink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code error;
  std::filesystem::create_symlink(target, link, error);
  return !error;
}

}  // namespace lumo::test
