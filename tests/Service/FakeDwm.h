#pragma once

#include "Service/DwmApi.h"
#include "Service/WindowsVersion.h"

#include <cstdint>

#include <dlfcn.h>

namespace vorbel::test {

// The stand-ins for the composition library that the tests build.
inline constexpr const char* FakeDwmFile = FAKE_DWMAPI_FILE;
inline constexpr const char* FakeDwmWithoutOrdinalFile = FAKE_DWMAPI_NO_ORDINAL_FILE;

// Points the composition loader at FileName on a system of class Version for one test; afterwards
// drops every reference and puts the loader's file and the version class back.
class ScopedDwm {
public:
    ScopedDwm(const char* FileName, TWindowsVersionClass Version) : SavedVersion(CurrentWindowsVersion)
    {
        InitDwmApi();
        SetDwmLibraryFile(FileName);
        CurrentWindowsVersion = Version;
    }
    ~ScopedDwm()
    {
        DoneDwmApi();
        SetDwmLibraryFile(DwmLibraryName);
        CurrentWindowsVersion = SavedVersion;
    }
    ScopedDwm(const ScopedDwm&) = delete;
    ScopedDwm& operator=(const ScopedDwm&) = delete;

private:
    TWindowsVersionClass SavedVersion;
};

// True while the library at FileName is loaded in this process.
inline bool LibraryLoaded(const char* FileName)
{
    void* library = ::dlopen(FileName, RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr)
        ::dlclose(library);
    return library != nullptr;
}

// The fake's controls; the fake at FileName must be loaded.
template <typename Control> Control FakeControl(const char* FileName, const char* Name)
{
    void* library = ::dlopen(FileName, RTLD_NOW | RTLD_NOLOAD);
    auto control = reinterpret_cast<Control>(::dlsym(library, Name));
    ::dlclose(library);
    return control;
}

inline void SetFakeComposition(const char* FileName, bool Enabled)
{
    FakeControl<void (*)(std::int32_t)>(FileName, "FakeDwmSetCompositionEnabled")(Enabled ? 1 : 0);
}

// The window and margins of the fake's last DwmExtendFrameIntoClientArea call.
inline void FakeLastExtend(TDwmWindow& Window, TMargins& Margins)
{
    FakeControl<void (*)(TDwmWindow*, TMargins*)>(FakeDwmFile, "FakeDwmLastExtend")(&Window, &Margins);
}

}  // namespace vorbel::test
