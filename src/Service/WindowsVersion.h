#pragma once

#include <cstdint>

namespace vorbel {

// The class of the running Windows version; the appearance code compares against it by order.
enum TWindowsVersionClass : std::uint8_t {
    wvWin2000 = 0,
    wvWinXP = 1,
    wvWinVista = 2,
    wvWin7 = 3,
    wvWin8 = 4,
    wvWin81 = 5,
    wvWin10 = 6,
    wvOther = 7,
};

// Classifies a reported major.minor version; anything not a known Windows version is wvOther.
TWindowsVersionClass GetWindowsVersionClass(unsigned Major, unsigned Minor);

// The running system's class: wvOther until InitWindowsVersion runs at start-up, and also after it
// on Linux, which reports no Windows version.
extern TWindowsVersionClass CurrentWindowsVersion;

// Start-up step: classifies the running system once.
void InitWindowsVersion();

}  // namespace vorbel
