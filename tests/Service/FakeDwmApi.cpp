// A stand-in for the composition library: the five named entry points, the numbered one unless
// FAKE_DWM_WITHOUT_ORDINAL is defined, and controls through which tests set and read its state.
#include <cstdint>

namespace {

struct Margins {
    std::int32_t Left, Right, Top, Bottom;
};

std::int32_t CompositionEnabled = 0;
std::uintptr_t LastWindow = 0;
Margins LastMargins{-1, -1, -1, -1};

// The result a failing call gives: the loader's users do not look at it.
constexpr std::int32_t Failed = static_cast<std::int32_t>(0x80004005u);

}  // namespace

extern "C" {

std::int32_t DwmIsCompositionEnabled(std::int32_t* Enabled)
{
    *Enabled = CompositionEnabled;
    return Failed;
}

std::int32_t DwmExtendFrameIntoClientArea(std::uintptr_t Window, const Margins* AMargins)
{
    LastWindow = Window;
    LastMargins = *AMargins;
    return 0;
}

std::int32_t DwmGetColorizationColor(std::uint32_t*, std::int32_t*)
{
    return Failed;
}

#ifndef FAKE_DWM_WITHOUT_ORDINAL
// The entry numbered 127, under the name the loader looks for it by.
std::int32_t Ordinal127(void*)
{
    return Failed;
}
#endif

std::int32_t DwmGetWindowAttribute(std::uintptr_t, std::uint32_t, void*, std::uint32_t)
{
    return Failed;
}

std::int32_t DwmSetWindowAttribute(std::uintptr_t, std::uint32_t, const void*, std::uint32_t)
{
    return Failed;
}

void FakeDwmSetCompositionEnabled(std::int32_t Enabled)
{
    CompositionEnabled = Enabled;
}

void FakeDwmLastExtend(std::uintptr_t* Window, Margins* AMargins)
{
    *Window = LastWindow;
    *AMargins = LastMargins;
}

}  // extern "C"
