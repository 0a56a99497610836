#pragma once
// The temporary files a process is writing, for the interrupt handler: a run ended by an
// interrupt, a termination request or a hang-up (a console's Ctrl+C, close, log-off or
// shut-down on Windows) is cancelled: it removes them, says so where the program asked it to,
// and ends as the signal ends a program. Also the temporary name's pattern, so that
// a run that owns a folder can remove what killed runs left there.
//
// A temporary file is named "." + final name (cut to 200 units) + "." + 16 lower-case hex digits
// + ".tmp", beside its final name.

#include <functional>
#include <string_view>

#include "common/file_system.h"

namespace lumo {

// Installs the interrupt handler once per process; the writer calls it before its first file.
void EnsureInterruptHandlers();

// Readies the process's signals at a program's start: a closed standard output or the file-size
// limit makes writes fail instead of ending the process, and the interrupt handler is in place.
void PrepareProcessSignals();

// A fresh temporary name for `finalName`.
system::NativeString TemporaryName(const system::NativeString& finalName);

// Whether `name` has the temporary name's pattern.
bool IsTemporaryName(const system::NativeString& name);

// A registered file is removed by the interrupt handler until it is unregistered. Returns the
// slot (waiting for one while every slot is in use), or -1 when the name is too long for a slot:
// such a file is written all the same, it is only left behind by an interrupt. Register and
// create the file inside a CreationGate.
int RegisterTemporary(const system::Folder& folder, const system::NativeString& name);
void UnregisterTemporary(int slot);

// Held while a temporary file is registered and created. Once the process is being cancelled
// it is never given again: a writer that comes to it waits there for the process to end.
class CreationGate {
 public:
  CreationGate();
  ~CreationGate();
  CreationGate(const CreationGate&) = delete;
  CreationGate& operator=(const CreationGate&) = delete;
};

// Whether the process is being cancelled (its temporary files removed, the end on its way).
bool Cancelling();
// Waits for the end when the process is being cancelled: a failure seen then is the cancel's
// own doing (a file removed under its writer) and is not to be reported.
void WaitIfCancelling();

// What the process says when it is cancelled, once its temporary files are gone and before it
// ends: set for the object's life, on the thread that cancels.
class CancelNotice {
 public:
  explicit CancelNotice(std::function<void()> notice);
  ~CancelNotice();
  CancelNotice(const CancelNotice&) = delete;
  CancelNotice& operator=(const CancelNotice&) = delete;
};

}  // namespace lumo
