/*
 * Builds "Set-Cookie" text from a cookie's fields and splits "name=value" text into new cookies
 * held in insertion order.
 */
#include "http/IdServerCookies.h"

#include "http/IdHeaderList.h"

namespace vorbel {

std::string TIdCookie::GetServerCookie() const
{
    std::string text = CookieName + '=' + Value;
    if (!Path.empty())
        text += "; Path=" + Path;
    // Max-Age is written when it is 0 or more; 0 gives "Max-Age=0".
    if (MaxAge >= 0)
        text += "; Max-Age=" + std::to_string(MaxAge);
    return text;
}

TIdCookie& TIdServerCookies::AddCookie(const std::string& Text)
{
    std::string rest = Text;
    TIdCookie& cookie = Add();
    // Splits at the first "=", so "a=b=c" gives name "a" and value "b=c".
    cookie.CookieName = FetchToken(rest, "=");
    cookie.Value = rest;
    return cookie;
}

TIdCookie& TIdServerCookies::Add()
{
    return Items.emplace_back();
}

}  // namespace vorbel
