#include "Service/WindowsVersion.h"

namespace vorbel {

TWindowsVersionClass CurrentWindowsVersion = wvOther;

TWindowsVersionClass GetWindowsVersionClass(unsigned Major, unsigned Minor)
{
    struct Known {
        unsigned Major, Minor;
        TWindowsVersionClass Class;
    };
    static constexpr Known Versions[] = {
        {5, 0, wvWin2000}, {5, 1, wvWinXP}, {6, 0, wvWinVista}, {6, 1, wvWin7},
        {6, 2, wvWin8},    {6, 3, wvWin81}, {10, 0, wvWin10},
    };
    for (const auto& known : Versions)
        if (known.Major == Major && known.Minor == Minor)
            return known.Class;
    return wvOther;
}

void InitWindowsVersion()
{
    // Linux reports no Windows version, so the system is "other", the newest class.
    CurrentWindowsVersion = wvOther;
}

}  // namespace vorbel
