#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vorbel {

// The texts the program shows that change with the language; one constant record per language.
// RunningState and StoppedState carry their own parentheses; VersionPrefix ends with a blank.
// "{port}" in a text stands for the port being served (see WithPort), "{path}" for a folder and
// "{setting}" for a line of the options file (see Filled).
struct TTextRecord {
    std::string ProductName;
    std::string RunningState;
    std::string StoppedState;
    std::string StartCaption;
    std::string StopCaption;
    std::string StartHint;
    std::string StopHint;
    std::string PathNotFound;
    // Why the site root cannot be served, each put after PathNotFound and a colon.
    std::string RootMissing;
    std::string RootNotFolder;
    std::string RootUnreadable;
    std::string RootIsFileSystemRoot;
    std::string RootNotSaved;
    std::string FeedbackSubject;
    std::string FeedbackBody;
    std::string VersionPrefix;
    std::string Description;
    std::string PathLabel;
    std::string BrowseCaption;
    std::string BrowseHint;
    std::string MailHint;
    std::string SiteHint;
    std::string LogCaption;
    std::string LogHint;
    std::string PortBusy;
    std::string LogFileBusy;
    // The start failed because the port needs root or the capability to bind it; says what to do.
    std::string PortDenied;
    // The QR code of the address for a phone: the button's tooltip and the title of the window
    // that shows it.
    std::string QrHint;
    std::string QrTitle;
    // The live reload switch: its caption and hint.
    std::string LiveReloadCaption;
    std::string LiveReloadHint;
    // Put before the document of a request answered 404 on the billboard.
    std::string NotFound;
    // The system's limit on watched folders was reached; says what to do.
    std::string WatchLimit;
    // A switch of the options file holds no number; its default is used.
    std::string SwitchNotNumber;

    bool operator==(const TTextRecord&) const = default;
};

// The masked form of Text as UnmaskText takes it: byte i combined by exclusive-or with (i + 1)
// modulo 256. The compiler computes it, so the plain text never reaches the program.
template <std::size_t N> consteval std::array<std::uint8_t, N - 1> MaskText(const char (&Text)[N])
{
    std::array<std::uint8_t, N - 1> bytes{};
    for (std::size_t i = 0; i + 1 < N; ++i)
        bytes[i] =
            static_cast<std::uint8_t>(static_cast<std::uint8_t>(Text[i]) ^ static_cast<std::uint8_t>(i + 1));
    return bytes;
}

}  // namespace vorbel
