/*
 * Checks the typed parameters built on TCfgOptions. TCardinalParam reads and writes its key as
 * hexadecimal, and TStringParam keeps its text exactly as given. Both reader classes refuse a null
 * parameter. Each case writes its file into its own temporary folder, so no case can see another
 * case's file.
 */
#include "CfgFile/CfgParams.h"

#include "support/ReadFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace vorbel {
namespace {

using test::ReadFile;
using test::TempDir;

TEST(CfgParamsTest, ACardinalReadsItsTextAsHexadecimal)
{
    struct Case {
        const char* File;
        std::uint32_t Value;
    };
    // There is no prefix, so "12" gives 1*16+2 = 18. A number of up to 64 bits keeps only its low
    // 32 bits, so "1FFFFFFFF" gives FFFFFFFF. A prefix, a sign, a blank inside, trailing text or a
    // missing value all read as 0. The key name and the blanks around '=' do not matter.
    const Case cases[] = {
        {"", 0},
        {"Top=0", 0},
        {"Top=12", 18},
        {"Top=ffffffff", 4294967295u},
        {"Top=FFFFFFF6", 4294967286u},
        {"top = 000000C8", 200},
        {"Top=0000000000000000000C8", 200},
        {"Top=100000000", 0},  // the low 32 bits of a wider number
        {"Top=1FFFFFFFF", 4294967295u},
        {"Top=FFFFFFFFFFFFFFFF", 4294967295u},
        {"Top=10000000000000000", 0},  // more than 64 bits: not a number
        {"Top=", 0},
        {"Top=-10", 0},
        {"Top=0x10", 0},
        {"Top=$10", 0},
        {"Top=12 px", 0},
        {"Top=xyz", 0},
        {"Top", 0},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        // The case's line follows a [Position] header, with CRLF endings. An empty case gives a
        // section that has no Top key at all.
        TCfgOptions options(tmp.Write("a.cfg", std::string("[Position]\r\n") + c.File + "\r\n"));
        TCardinalParam top(&options, "Position", "Top");
        EXPECT_EQ(c.Value, top.GetValue()) << c.File;
    }
}

TEST(CfgParamsTest, ACardinalIsStoredAsEightUpperCaseDigits)
{
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "00000000"},
        {0xABC, "00000ABC"},
        {static_cast<std::uint32_t>(-10), "FFFFFFF6"},
        {4294967295u, "FFFFFFFF"},
    };
    for (const auto& [value, text] : cases) {
        TempDir tmp;
        const std::string name = tmp.Path + "/a.cfg";
        {
            // The block ends these options before the file is read. The reopened file must then
            // give back the same value.
            TCfgOptions options(name);
            TCardinalParam top(&options, "Position", "Top");
            top.SetValue(value);
        }
        // A saved section is its header, its key line, and then one empty CRLF line.
        EXPECT_EQ(std::string("[Position]\r\nTop=") + text + "\r\n\r\n", ReadFile(name));
        TCfgOptions reopened(name);
        EXPECT_EQ(value, TCardinalParam(&reopened, "Position", "Top").GetValue()) << text;
    }
}

TEST(CfgParamsTest, AStringIsStoredUnchanged)
{
    TempDir tmp;
    const std::string name = tmp.Path + "/a.cfg";
    TCfgOptions options(name);
    TStringParam site(&options, "Path", "Site");
    EXPECT_EQ("", site.GetValue());
    // Leading and trailing blanks and a second '=' all survive, both in memory and in the file.
    site.SetValue(" D:\\sites\\a=b ");
    EXPECT_EQ(" D:\\sites\\a=b ", site.GetValue());
    EXPECT_EQ("[Path]\r\nSite= D:\\sites\\a=b \r\n\r\n", ReadFile(name));
}

TEST(CfgParamsTest, AReaderNeedsItsParameter)
{
    const std::string where = " (CfgFile/CfgParams.cpp, line ";
    try {
        ICfgCardinalReader reader(nullptr);
        FAIL() << "no exception";
    } catch (const EAssertionFailed& e) {
        // rfind with position 0 tests that the message starts with this text and the file name.
        // The line number that follows is not checked.
        EXPECT_EQ(0u, e.Message.rfind("Not Assigned parent param" + where, 0)) << e.Message;
    }
    EXPECT_THROW(ICfgStringReader(nullptr), EAssertionFailed);
}

}  // namespace
}  // namespace vorbel
