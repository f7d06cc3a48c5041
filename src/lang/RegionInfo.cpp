/*
 * Offers the Cyrillic languages only under code page 1251 or UTF-8.
 */
#include "lang/RegionInfo.h"

namespace vorbel {

bool CyrillicLanguagesOffered()
{
    const int codePage = AnsiCodePage();
    return codePage == 1251 || codePage == 65001;
}

}  // namespace vorbel
