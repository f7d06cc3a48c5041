/*
 * Thin wrappers over dlopen, dlclose and dlsym that turn away null handles. Loading resolves every
 * undefined symbol at once and keeps the library's symbols from libraries loaded later.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace vorbel {

TLibHandle LoadLibrary(const std::string& FileName)
{
    return ::dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void FreeLibrary(TLibHandle Library)
{
    if (Library != nullptr)
        ::dlclose(Library);
}

void* GetProcAddress(TLibHandle Library, const std::string& Name)
{
    if (Library == nullptr)
        return nullptr;
    return ::dlsym(Library, Name.c_str());
}

void* GetProcAddress(TLibHandle Library, unsigned Ordinal)
{
    return GetProcAddress(Library, "Ordinal" + std::to_string(Ordinal));
}

}  // namespace vorbel
