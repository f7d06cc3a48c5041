#include "http/IdDecoderMIME.h"

#include <gtest/gtest.h>

namespace vorbel {
namespace {

TEST(IdDecoderMIMETest, DecodesWholeGroupsUpToTheFirstFill)
{
    struct Case {
        const char* Text;
        std::string Decoded;
    };
    const Case cases[] = {
        {"dXNlcjpwYXNz", "user:pass"},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QUJDRA", "ABC"},  // a partial group at the end is ignored
        {"QQ==QUJD", "A"},  // nothing after a group with fill is read
        {"dXNl cjpw\r\nYXNz", "user:pass"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"AAAA", std::string(3, '\0')},
        {"", ""},
        {"====", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Decoded, TIdDecoderMIME().DecodeString(c.Text)) << c.Text;
}

}  // namespace
}  // namespace vorbel
