#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorbel {

// One cookie: received in a "Cookie" header, or to be sent in a "Set-Cookie" line.
struct TIdCookie {
    // The "Set-Cookie" text: "name=value", then "; Path=..." and "; Max-Age=..." when set.
    std::string GetServerCookie() const;

    std::string CookieName;
    std::string Value;
    std::string Path;
    std::int64_t MaxAge = -1;  // -1: none, the cookie lasts as long as the browser session
};

// The cookies of one request or response, in the order they were added.
class TIdServerCookies {
public:
    // Adds a cookie from "name=value": the name is the text before the first "=", the value the
    // text after it (a text without "=" is all name).
    TIdCookie& AddCookie(const std::string& Text);
    // Adds an empty cookie for the caller to fill.
    TIdCookie& Add();

    int Count() const { return static_cast<int>(Items.size()); }
    const TIdCookie& operator[](int Index) const { return Items.at(static_cast<std::size_t>(Index)); }
    std::vector<TIdCookie>::const_iterator begin() const { return Items.begin(); }
    std::vector<TIdCookie>::const_iterator end() const { return Items.end(); }
    void Clear() { Items.clear(); }

private:
    std::vector<TIdCookie> Items;
};

}  // namespace vorbel
