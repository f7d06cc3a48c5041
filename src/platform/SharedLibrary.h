#pragma once

#include <string>

namespace vorbel {

// A loaded shared library; null stands for none.
using TLibHandle = void*;

// Loads the shared library at FileName (a bare name is searched on the library path). Returns
// null when it cannot be loaded. Each successful load takes one reference, dropped by FreeLibrary.
TLibHandle LoadLibrary(const std::string& FileName);

// Drops one reference on Library; the last one unloads it. Null is ignored.
void FreeLibrary(TLibHandle Library);

// The address of the entry Library exports under Name, or null when it has none.
void* GetProcAddress(TLibHandle Library, const std::string& Name);

// The address of the entry Library exports under the number Ordinal, or null when it has none.
// Shared libraries here export by name only, so an entry numbered N carries the name "OrdinalN".
void* GetProcAddress(TLibHandle Library, unsigned Ordinal);

}  // namespace vorbel
