// The console window on Windows: its facts, its title, and Explorer for the output folder.

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "common/system_error.h"
#include "common/text.h"

#include "port/console_window.h"

namespace lumo::port {

ConsoleFacts QuerySystemConsole() {
  ConsoleFacts facts;
  DWORD processes[2];
  facts.processesOnConsole = GetConsoleProcessList(processes, 2);
  DWORD mode = 0;
  facts.inputIsConsole = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
  return facts;
}

bool CanOpenFolders() { return true; }

void OpenFolder(const std::filesystem::path& folder) {
  // The shell may use COM for the folder's view; an apartment of our own for the call.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"explore";
  info.lpFile = folder.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool opened = ShellExecuteExW(&info) != FALSE;
  const DWORD error = GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (!opened) FailWithSystemReason("Explorer did not open the folder", error);
}

namespace {

// The title the window had before the run, kept by the first change.
struct SavedTitle {
  bool saved = false;
  std::wstring text;
};

SavedTitle& Saved() {
  static SavedTitle title;
  return title;
}

}  // namespace

void SetWindowTitle(std::string_view utf8) {
  if (GetConsoleWindow() == nullptr) return;
  SavedTitle& saved = Saved();
  if (!saved.saved) {
    wchar_t text[1024] = {};
    GetConsoleTitleW(text, static_cast<DWORD>(std::size(text)));
    saved.text = text;
    saved.saved = true;
  }
  SetConsoleTitleW(PathFromUtf8(utf8).c_str());
}

void RestoreWindowTitle() {
  SavedTitle& saved = Saved();
  if (saved.saved) SetConsoleTitleW(saved.text.c_str());
  saved.saved = false;
}

}  // namespace lumo::port
