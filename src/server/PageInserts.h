#pragma once

#include "http/IdHTTPResponseInfo.h"
#include "platform/Classes.h"
#include "server/PageScanner.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

namespace vorbel {

// The texts that go into one version of a page, at their offsets in its file.
struct TPageInserts {
    TIdContentInserts List;
    // A short mark of every offset and text, for the entity tag of the page with them.
    std::string Mark;
    // The bytes they add to the file's.
    std::int64_t Added = 0;
};

// Finds what goes into each page served, scanning a page once per version of its file: the
// inserts of recent versions are kept by file identity. Safe for any thread.
class TPageInsertCache {
public:
    // Element: the element every page gets, as HTML and as XHTML.
    TPageInsertCache(std::string AHtmlElement, std::string AXhtmlElement);

    // The inserts of the page in File, which it leaves at its start; null for a page that takes
    // none (UTF-16).
    std::shared_ptr<const TPageInserts> InsertsFor(TFileStream& File, bool Xhtml);

    // The versions kept; the oldest goes first.
    static constexpr std::size_t MaxPages = 256;

private:
    struct TKey {
        std::uint64_t Inode;
        std::int64_t Size;
        std::int64_t Seconds;
        std::int64_t Nanoseconds;
        bool Xhtml;
        auto operator<=>(const TKey&) const = default;
    };

    std::shared_ptr<const TPageInserts> Build(const TPageMarks& Marks, bool Xhtml) const;

    const std::string HtmlElement;
    const std::string XhtmlElement;
    std::mutex Lock;
    std::map<TKey, std::shared_ptr<const TPageInserts>> Pages;  // guarded by Lock
    std::deque<TKey> Order;                                     // guarded by Lock; the oldest first
};

}  // namespace vorbel
