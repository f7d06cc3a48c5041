/*
 * Defines the English texts and the masked address of the English web page, the pair that
 * SelectEnglish copies into the current language.
 */
#include "lang/TextEng.h"

namespace vorbel {

// Initialized at run time, since its members are std::string, so it is ready only after this
// unit's static initialization. Selecting English from another unit's static initializer is not
// ordered after that. The placeholders stay literal so that WithPort, WithWatchLimit and Filled
// can find them.
const TTextRecord EnglishText = {
    .ProductName = "Vorbel",
    .RunningState = "(running)",
    .StoppedState = "(stopped)",
    .StartCaption = "Start",
    .StopCaption = "Stop",
    .StartHint = "Run web-server",
    .StopHint = "Stop web-server",
    .PathNotFound = "Path not found to root site",
    .RootMissing = "{path} does not exist",
    .RootNotFolder = "{path} is not a folder",
    .RootUnreadable = "{path} cannot be read",
    .RootIsFileSystemRoot = "{path} is the file system's root, not a site's folder",
    .RootNotSaved = "no site root saved yet: choose a folder, or give -r DIR",
    .FeedbackSubject = "Program feedback",
    .FeedbackBody = "Write your feedback here...",
    .VersionPrefix = "Version ",
    .Description = "For debugging and publishing HTML sites. Not visible when minimized and the first run "
                   "with a parameter -h",
    .PathLabel = "The path to the root of the site:",
    .BrowseCaption = "Browse...",
    .BrowseHint = "Choose the path to the site root",
    .MailHint = "Write a review of this program",
    .SiteHint = "Visit the program website",
    .LogCaption = "Save query history",
    .LogHint = "Save queries to file vorbel.log",
    .PortBusy = "Port {port} is currently busy in another program (possibly Skype)",
    .LogFileBusy = "File vorbel.log is currently busy in another program",
    .PortDenied = "Port {port} needs root: use setcap, or -p with a port over 1023",
    .QrHint = "QR code of the address, for a phone on this network",
    .QrTitle = "Open on a phone",
    .LiveReloadCaption = "Reload pages on save",
    .LiveReloadHint = "Reload the site's pages in the browser when a file of the site is saved",
    .NotFound = "Not found:",
    .WatchLimit = "{count} folders not watched for changes; to watch them: sudo sysctl "
                  "fs.inotify.max_user_watches={limit}",
    .SwitchNotNumber = "vorbel.cfg: {setting} is no number (0 is off, 1 is on); the default is used",
};

namespace {

// MaskText runs at compile time and drops the literal's terminating zero, so the array has one
// byte per character.
constexpr auto MaskedPageAddress = MaskText("https://vorbel.example.org/en/");

}  // namespace

// Copied into a vector so that each language's address has the type of CurrentPageAddress; its
// length is the address's length, with no trailing zero byte.
const std::vector<std::uint8_t> EnglishPageAddress(MaskedPageAddress.begin(), MaskedPageAddress.end());

}  // namespace vorbel
