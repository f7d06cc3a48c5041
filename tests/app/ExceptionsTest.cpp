/*
 * Checks the text ExceptionReport makes of an exception, which is its message, its class name and
 * eight hex digits taken from the exception object's address, and where ExceptHandler shows it:
 * nowhere when no main window exists, and held on the window's billboard when a click handler
 * throws.
 */
#include "app/Exceptions.h"

#include "FormFixture.h"
#include "platform/SysUtils.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <regex>
#include <stdexcept>

namespace vorbel {
namespace {

using test::ShellRecorder;

// Keeps the low 32 bits of the address as eight upper-case, zero-padded hex digits, the form the
// report ends with; an address ending in 0x00AB12CD gives "00AB12CD".
std::string LowHalfOfAddress(const void* Address)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08" PRIX32,
                  static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(Address)));
    return text;
}

TEST(ExceptionsTest, TheReportNamesMessageClassAndAddress)
{
    struct Case {
        std::function<void()> Throw;
        std::string Expected;  // the report before the address
    };
    const Case cases[] = {
        {[] { throw EInOutError(28, "Disk full"); }, "Disk full EInOutError :"},
        {[] { throw Exception("x"); }, "x Exception :"},
        {[] { throw std::out_of_range("bad index"); }, "bad index out_of_range :"},
    };
    for (const auto& c : cases) {
        std::string report;
        std::string address;
        try {
            c.Throw();
        } catch (const std::exception& e) {
            report = ExceptionReport(e);
            // Taken from the caught object itself, while it is still alive inside the handler,
            // since the report reads that same object's address.
            address = LowHalfOfAddress(&e);
        }
        EXPECT_EQ(c.Expected + address, report);
        EXPECT_TRUE(std::regex_match(report, std::regex(c.Expected + "[0-9A-F]{8}"))) << report;
    }
}

TEST(ExceptionsTest, OutsideAHandlerOnlyTheMessageIsReported)
{
    EXPECT_EQ("plain ", ExceptionReport(Exception("plain")));
}

TEST(ExceptionsTest, WithoutAMainWindowNothingIsShown)
{
    ASSERT_EQ(nullptr, FormVorbel668);
    ExceptHandler->ReportException(nullptr, Exception("nowhere to show"));
}

class ExceptionsFormTest : public test::FormFixture {};

TEST_F(ExceptionsFormTest, AnExceptionOutOfAClickHandlerIsHeldOnTheBillboard)
{
    ShellRecorder shell;
    // The site label's click calls the opener, so this throw leaves the click handler and reaches
    // ExceptHandler through the OnException that CreateForm sets.
    ShellLauncher = [](const std::string&) -> bool { throw Exception("No desktop opener"); };
    CreateForm();
    QTest::mouseClick(Form->LbSite, Qt::LeftButton);
    EXPECT_TRUE(std::regex_match(Billboard(), std::regex("No desktop opener Exception :[0-9A-F]{8}")))
        << Billboard();
    EXPECT_TRUE(Form->BillboardHold);
    EXPECT_EQ(2500, Form->Timer->interval());
    // A hint arriving while the report is held must not replace it.
    Form->AppHintChanged("a hint");
    EXPECT_TRUE(std::regex_match(Billboard(), std::regex("No desktop opener Exception :[0-9A-F]{8}")));
}

}  // namespace
}  // namespace vorbel
