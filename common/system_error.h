#pragma once
// A failure the operating system gave a reason for. Its message (what()) is the text the
// programs have always printed; the system's reason ("No space left on device", "Permission
// denied", "File name too long") travels beside it, so that the specified programs keep their
// texts exactly while the whole-job program can say why.

#include <exception>
#include <stdexcept>
#include <string>

#include "common/file_system.h"

namespace lumo {

class SystemError : public std::runtime_error {
 public:
  SystemError(const std::string& message, std::string reason)
      : std::runtime_error(message), reason_(std::move(reason)) {}
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// A failure of the output itself (a file or folder of the output that cannot be created or
// written, a full disk), as opposed to a failure of the data being written. A run that goes on
// past damaged input still ends at one of these: the next item would meet the same disk.
class OutputError : public SystemError {
 public:
  using SystemError::SystemError;
};

// Throws a SystemError with the text of the system's code `code`.
[[noreturn]] inline void FailWithSystemReason(const std::string& message, system::ErrorCode code) {
  throw SystemError(message, system::ErrorText(code));
}

// Opens (with `create`, first makes) the folder the user named as a run's output, or fails:
// "<path> is not a folder" when something else is there, "Could not create <path>: <above> is
// not a folder" when a file stands where a folder of the way goes, otherwise "Could not create
// <path>" with the system's reason.
void OpenOutputRoot(const std::filesystem::path& path, bool create, system::Folder& folder);

// The failure's message followed by ": " and the system's reason when it carries one.
inline std::string WithReason(const std::exception& error) {
  const auto* system = dynamic_cast<const SystemError*>(&error);
  if (system == nullptr || system->Reason().empty()) return error.what();
  return std::string(error.what()) + ": " + system->Reason();
}

}  // namespace lumo
