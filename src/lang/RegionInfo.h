#pragma once

// The code page query itself, AnsiCodePage(), belongs to the platform layer.
#include "platform/Locale.h"

namespace vorbel {

// True when the locale's character set can show the Russian and Ukrainian texts, that is UTF-8
// (65001) or the Cyrillic code page 1251; only then are those languages offered for a click.
bool CyrillicLanguagesOffered();

}  // namespace vorbel
