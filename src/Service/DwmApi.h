#pragma once

#include <cstdint>
#include <string>

namespace vorbel {

// The composition library the loader looks for. None exists on Linux, so composition reads as off.
inline constexpr const char* DwmLibraryName = "libdwmapi.so";

// The number under which the library exports the fourth entry point.
inline constexpr unsigned DwmOrdinalEntry = 127;

// Widths of the frame extended into a window's client area.
struct TMargins {
    std::int32_t Left, Right, Top, Bottom;
};

// A native window handle as the composition library takes it.
using TDwmWindow = std::uintptr_t;

// Entry points that are called; both return a result code that the callers do not look at.
using TDwmIsCompositionEnabled = std::int32_t (*)(std::int32_t* Enabled);
using TDwmExtendFrameIntoClientArea = std::int32_t (*)(TDwmWindow Window, const TMargins* Margins);

// The six entry points of the loaded library, in lookup order; each is null while the library is
// not loaded or does not export it. The last four are only looked up, never called.
struct TDwmEntryPoints {
    TDwmIsCompositionEnabled IsCompositionEnabled = nullptr;
    TDwmExtendFrameIntoClientArea ExtendFrameIntoClientArea = nullptr;
    void* GetColorizationColor = nullptr;
    void* OrdinalEntry = nullptr;
    void* GetWindowAttribute = nullptr;
    void* SetWindowAttribute = nullptr;
};

// Module start: nothing loaded, no users.
void InitDwmApi();
// Module end: drops every remaining reference, so the library is unloaded.
void DoneDwmApi();

// Takes one reference and loads the library when it is not loaded yet; a failed load is tried
// again by the next call. Does nothing on Windows Vista and earlier. Any thread.
void AcquireDwm();
// Drops one reference (none below 0); the last one unloads the library. Any thread.
void ReleaseDwm();
// True when the system is newer than Vista and the library is loaded with all six entry points.
bool DwmReady();

// The entry points as they stand now (a copy taken under the loader's lock).
TDwmEntryPoints DwmEntryPoints();
// The number of references taken and not yet dropped.
int DwmUsers();

// The file the loader opens, DwmLibraryName unless set; tests point it at a library of their own.
void SetDwmLibraryFile(const std::string& FileName);

}  // namespace vorbel
