/*
 * Checks how server cookies are parsed and rendered. AddCookie splits a name=value text at its
 * first equals sign. A cookie writes its Set-Cookie text with Path and Max-Age appended only once
 * they are set.
 */
#include "http/IdServerCookies.h"

#include <gtest/gtest.h>

namespace vorbel {
namespace {

TEST(IdServerCookiesTest, AddCookieSplitsAtTheFirstEquals)
{
    TIdServerCookies cookies;
    cookies.AddCookie("a=1");
    cookies.AddCookie("b=x=y");
    // With no equals sign the whole text becomes the name and the value stays empty.
    cookies.AddCookie("lone");
    ASSERT_EQ(3, cookies.Count());
    EXPECT_EQ("a", cookies[0].CookieName);
    EXPECT_EQ("1", cookies[0].Value);
    EXPECT_EQ("b", cookies[1].CookieName);
    EXPECT_EQ("x=y", cookies[1].Value);
    EXPECT_EQ("lone", cookies[2].CookieName);
    EXPECT_EQ("", cookies[2].Value);
}

TEST(IdServerCookiesTest, SetCookieTextCarriesPathAndMaxAgeWhenSet)
{
    TIdCookie cookie;
    cookie.CookieName = "IDHTTPSESSIONID";
    cookie.Value = "abc";
    EXPECT_EQ("IDHTTPSESSIONID=abc", cookie.GetServerCookie());
    cookie.Path = "/";
    EXPECT_EQ("IDHTTPSESSIONID=abc; Path=/", cookie.GetServerCookie());
    // A Max-Age of 0 is still written, so an unset Max-Age is distinct from zero.
    cookie.MaxAge = 0;
    EXPECT_EQ("IDHTTPSESSIONID=abc; Path=/; Max-Age=0", cookie.GetServerCookie());
}

}  // namespace
}  // namespace vorbel
