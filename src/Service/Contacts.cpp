/*
 * Opens web addresses, files and new mails through the desktop's opener, with address text kept
 * masked in byte vectors until it is used. Every launch goes through ShellLauncher, so replacing
 * it stops all of them.
 */
#include "Service/Contacts.h"

#include "platform/Process.h"

namespace vorbel {

namespace {

bool StartDesktopOpener(const std::string& Target)
{
    // Starts xdg-open with Target as its one argument and returns without waiting for it to
    // finish.
    return StartDetached("xdg-open", {Target});
}

}  // namespace

std::function<bool(const std::string& Target)> ShellLauncher = StartDesktopOpener;

void ShellOpen(const std::string& Target)
{
    ShellLauncher(Target);
}

std::string UnmaskText(const std::vector<std::uint8_t>& Bytes)
{
    std::string text(Bytes.size(), '\0');
    for (std::size_t i = 0; i < Bytes.size(); ++i)
        text[i] = static_cast<char>(Bytes[i] ^ static_cast<std::uint8_t>(i + 1));
    return text;
}

void OpenMaskedLink(const std::vector<std::uint8_t>& Bytes, const std::string& Suffix)
{
    ShellOpen(UnmaskText(Bytes) + Suffix);
}

std::string EscapeMailText(const std::string& Text)
{
    std::string escaped;
    escaped.reserve(Text.size());
    for (const char c : Text) {
        // Only these three characters are escaped, so "a b\r\n" becomes "a%20b%0D%0A".
        if (c == ' ')
            escaped += "%20";
        else if (c == '\r')
            escaped += "%0D";
        else if (c == '\n')
            escaped += "%0A";
        else
            escaped += c;
    }
    return escaped;
}

bool SendMail(const std::vector<std::uint8_t>& AddressBytes, const std::string& Subject,
              const std::string& Body)
{
    return ShellLauncher("mailto:" + UnmaskText(AddressBytes) + "?subject=" + EscapeMailText(Subject) +
                         "&body=" + EscapeMailText(Body));
}

}  // namespace vorbel
