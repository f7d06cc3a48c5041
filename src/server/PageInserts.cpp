/*
 * Decides once per version of a page file, and per HTML or XHTML reading, what text is added to it
 * and where. InsertsFor keys the cache by inode, size, modification time and the Xhtml flag. On a
 * miss it scans the file with ScanPage, and Build turns the marks into one insert of the
 * configured element, or null for an untouchable page. Entries leave oldest first once there are
 * more than MaxPages.
 */
#include "server/PageInserts.h"

#include "server/FileAnswer.h"

#include <utility>

namespace vorbel {

TPageInsertCache::TPageInsertCache(std::string AHtmlElement, std::string AXhtmlElement)
    : HtmlElement(std::move(AHtmlElement)), XhtmlElement(std::move(AXhtmlElement))
{
}

std::shared_ptr<const TPageInserts> TPageInsertCache::InsertsFor(TFileStream& File, bool Xhtml)
{
    const TFileIdentity identity = File.Identity();
    const TKey key{identity.Inode, identity.Size, identity.ModifiedSeconds, identity.ModifiedNanoseconds,
                   Xhtml};
    {
        std::lock_guard lock(Lock);
        if (const auto known = Pages.find(key); known != Pages.end())
            return known->second;
    }
    // Scanned outside the lock, so that a large page holds up no other answer.
    std::shared_ptr<const TPageInserts> inserts = Build(ScanPage(File, Xhtml), Xhtml);
    std::lock_guard lock(Lock);
    // When two threads scan one version at once, the later emplace fails and leaves Pages and
    // Order as they are, so each key enters Order only once.
    if (Pages.emplace(key, inserts).second) {
        Order.push_back(key);
        if (Order.size() > MaxPages) {
            Pages.erase(Order.front());
            Order.pop_front();
        }
    }
    return inserts;
}

std::shared_ptr<const TPageInserts> TPageInsertCache::Build(const TPageMarks& Marks, bool Xhtml) const
{
    if (Marks.Untouchable)
        return nullptr;
    auto inserts = std::make_shared<TPageInserts>();
    inserts->List.push_back({Marks.ElementAt, Xhtml ? XhtmlElement : HtmlElement});
    std::string described;
    for (const TIdContentInsert& insert : inserts->List) {
        described += std::to_string(insert.At) + ':' + insert.Text + '\n';
        inserts->Added += static_cast<std::int64_t>(insert.Text.size());
    }
    // The text's entity tag without its quotes.
    const std::string tag = EntityTagOfText(described);
    inserts->Mark = tag.substr(1, tag.size() - 2);
    return inserts;
}

}  // namespace vorbel
