#include "common/system_error.h"

#include <system_error>

#include "common/message.h"
#include "common/text.h"

namespace lumo {

void OpenOutputRoot(const std::filesystem::path& path, bool create, system::Folder& folder) {
  const system::Outcome outcome = system::OpenRoot(path, create, folder);
  if (outcome == system::Outcome::Done) return;
  const system::ErrorCode error = system::LastError();
  // The nearest part of the way that exists decides: a file there is the reason, which the
  // systems word as "not a directory" (Linux) or "path not found" (Windows).
  for (std::filesystem::path above = path; !above.empty(); above = above.parent_path()) {
    std::error_code missing;
    const std::filesystem::file_status status = std::filesystem::status(above, missing);
    if (std::filesystem::exists(status)) {
      if (std::filesystem::is_directory(status)) break;
      if (above == path) Fail(PathToUtf8(path), " is not a folder");
      Fail("Could not create ", PathToUtf8(path), ": ", PathToUtf8(above), " is not a folder");
    }
    if (above == above.parent_path()) break;
  }
  if (outcome == system::Outcome::WrongKind) Fail(PathToUtf8(path), " is not a folder");
  FailWithSystemReason("Could not create " + PathToUtf8(path), error);
}

}  // namespace lumo
