/*
 * Builds the report text for an escaped exception and owns the one handler that puts it, held, on
 * the main window's billboard; InitExceptHandler creates the handler and DoneExceptHandler
 * destroys it.
 */
#include "app/Exceptions.h"

#include "app/MainForm.h"
#include "platform/SysUtils.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <typeinfo>

namespace vorbel {

std::unique_ptr<TExceptHandler> ExceptHandler;

namespace {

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
    // Outside an active handler the class name and address are left out, so the text ends with the
    // blank.
    if (std::current_exception())
        text += ClassNameOf(typeid(E)) + " :" + AddressText(&E);
    return text;
}

void TExceptHandler::ReportException(QObject*, const std::exception& E)
{
    // With no window or no billboard yet, the report is dropped.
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
