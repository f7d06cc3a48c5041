/*
 * Loads the composition library on demand and shares it by reference count: AcquireDwm takes a
 * reference and loads it, ReleaseDwm drops one, and the last drop unloads it and clears the entry
 * points. The handle, count, entry points and file name are touched only under DwmLock, so the
 * functions may be called from any thread. InitDwmApi resets the state at module start and
 * DoneDwmApi drops what remains.
 */
#include "Service/DwmApi.h"

#include "Service/WindowsVersion.h"
#include "platform/SharedLibrary.h"

#include <mutex>

namespace vorbel {

namespace {

std::mutex DwmLock;
TLibHandle DwmLibrary = nullptr;
int DwmUserCount = 0;
TDwmEntryPoints Entries;
std::string DwmLibraryFile = DwmLibraryName;

bool CompositionPossible()
{
    return CurrentWindowsVersion > wvWinVista;
}

// Caller holds DwmLock.
void LoadDwmLibrary()
{
    // A failed load leaves DwmLibrary and every entry point null, so DwmReady reads false and the
    // next AcquireDwm tries again.
    DwmLibrary = LoadLibrary(DwmLibraryFile);
    if (DwmLibrary == nullptr)
        return;
    Entries.IsCompositionEnabled =
        reinterpret_cast<TDwmIsCompositionEnabled>(GetProcAddress(DwmLibrary, "DwmIsCompositionEnabled"));
    Entries.ExtendFrameIntoClientArea = reinterpret_cast<TDwmExtendFrameIntoClientArea>(
        GetProcAddress(DwmLibrary, "DwmExtendFrameIntoClientArea"));
    Entries.GetColorizationColor = GetProcAddress(DwmLibrary, "DwmGetColorizationColor");
    Entries.OrdinalEntry = GetProcAddress(DwmLibrary, DwmOrdinalEntry);
    Entries.GetWindowAttribute = GetProcAddress(DwmLibrary, "DwmGetWindowAttribute");
    Entries.SetWindowAttribute = GetProcAddress(DwmLibrary, "DwmSetWindowAttribute");
}

// Caller holds DwmLock.
void ReleaseOne()
{
    // The count stops at 0, so extra releases do nothing; with two references, one release keeps
    // the library loaded and the second unloads it.
    if (DwmUserCount > 0)
        --DwmUserCount;
    if (DwmLibrary != nullptr && DwmUserCount == 0) {
        FreeLibrary(DwmLibrary);
        DwmLibrary = nullptr;
        Entries = TDwmEntryPoints();
    }
}

}  // namespace

void InitDwmApi()
{
    const std::lock_guard lock(DwmLock);
    DwmLibrary = nullptr;
    DwmUserCount = 0;
    Entries = TDwmEntryPoints();
}

void DoneDwmApi()
{
    const std::lock_guard lock(DwmLock);
    while (DwmUserCount > 0)
        ReleaseOne();
}

void AcquireDwm()
{
    const std::lock_guard lock(DwmLock);
    if (!CompositionPossible())
        return;
    // The reference counts even when the load below fails, so each call here still needs its
    // ReleaseDwm.
    ++DwmUserCount;
    if (DwmLibrary == nullptr)
        LoadDwmLibrary();
}

void ReleaseDwm()
{
    const std::lock_guard lock(DwmLock);
    ReleaseOne();
}

bool DwmReady()
{
    const std::lock_guard lock(DwmLock);
    return CompositionPossible() && DwmLibrary != nullptr && Entries.IsCompositionEnabled != nullptr &&
           Entries.ExtendFrameIntoClientArea != nullptr && Entries.GetColorizationColor != nullptr &&
           Entries.OrdinalEntry != nullptr && Entries.GetWindowAttribute != nullptr &&
           Entries.SetWindowAttribute != nullptr;
}

TDwmEntryPoints DwmEntryPoints()
{
    const std::lock_guard lock(DwmLock);
    return Entries;
}

int DwmUsers()
{
    const std::lock_guard lock(DwmLock);
    return DwmUserCount;
}

void SetDwmLibraryFile(const std::string& FileName)
{
    const std::lock_guard lock(DwmLock);
    DwmLibraryFile = FileName;
}

}  // namespace vorbel
