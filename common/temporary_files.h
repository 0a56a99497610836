#pragma once
// The temporary files a process is writing, for the interrupt handler: a run ended by an
// interrupt, a termination request or a hang-up (a console's Ctrl+C, close, log-off or
// shut-down on Windows) removes them before it ends. Also the temporary name's pattern, so that
// a run that owns a folder can remove what killed runs left there.
//
// A temporary file is named "." + final name (cut to 200 units) + "." + 16 lower-case hex digits
// + ".tmp", beside its final name.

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
// slot, or -1 when the name is too long or every slot is in use: such a file is written all the
// same, it is only left behind by an interrupt.
int RegisterTemporary(const system::Folder& folder, const system::NativeString& name);
void UnregisterTemporary(int slot);

}  // namespace lumo
