#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorbel {

// Hands Target to the desktop's opener (xdg-open) without waiting for it; true when the opener
// could be started. Tests put their own function here so that nothing is launched.
extern std::function<bool(const std::string& Target)> ShellLauncher;

// Opens Target (a web address, a "mailto:" address, a file) with the desktop's opener. A failure
// to start it is not reported.
void ShellOpen(const std::string& Target);

// The text held masked in Bytes: character i is byte i combined by exclusive-or with (i + 1)
// modulo 256. Masking is the same operation.
std::string UnmaskText(const std::vector<std::uint8_t>& Bytes);

// Opens the unmasked Bytes followed by Suffix with the desktop's opener.
void OpenMaskedLink(const std::vector<std::uint8_t>& Bytes, const std::string& Suffix);

// Text with each blank, CR and LF written as "%20", "%0D" and "%0A"; all else stays as it is.
std::string EscapeMailText(const std::string& Text);

// Starts a new mail to the masked address with Subject and Body in the user's mail program.
// Returns true when the opener could be started.
bool SendMail(const std::vector<std::uint8_t>& AddressBytes, const std::string& Subject,
              const std::string& Body);

}  // namespace vorbel
