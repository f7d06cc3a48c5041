#include "app/Exceptions.h"

#include "app/MainForm.h"
#include "platform/SysUtils.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace vorbel {

std::unique_ptr<TExceptHandler> ExceptHandler;

namespace {

// The class name without its namespace, as the program's own exceptions name themselves.
std::string ClassNameOf(const std::exception& E)
{
    if (const auto* own = dynamic_cast<const Exception*>(&E))
        return own->ClassName();
    const char* mangled = typeid(E).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    const std::string name = status == 0 && demangled ? demangled.get() : mangled;
    const auto scope = name.rfind("::");
    return scope == std::string::npos ? name : name.substr(scope + 2);
}

// Eight digits, as the report has always shown them; a 64-bit address keeps its low half.
std::string AddressText(const void* Address)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08" PRIX32,
                  static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(Address)));
    return text;
}

}  // namespace

std::string ExceptionReport(const std::exception& E)
{
    std::string text = std::string(E.what()) + " ";
    if (std::current_exception())
        text += ClassNameOf(E) + " :" + AddressText(&E);
    return text;
}

void TExceptHandler::ReportException(QObject*, const std::exception& E)
{
    if (FormVorbel668 != nullptr && FormVorbel668->LbBillboard != nullptr)
        FormVorbel668->ShowBillboardText(ExceptionReport(E), true);
}

void InitExceptHandler()
{
    ExceptHandler = std::make_unique<TExceptHandler>();
}

void DoneExceptHandler()
{
    ExceptHandler.reset();
}

}  // namespace vorbel
