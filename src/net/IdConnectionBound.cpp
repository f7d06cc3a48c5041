/*
 * Counts the connections held in total, per client key and per group of keys, and admits a new
 * connection only within the limits. A TPlace returned by Admit or PassOn holds one counted
 * connection and gives it back once, on Release, through GiveBack. The atomic Bound ensures it is
 * given back only once. All counts change under Lock.
 */
#include "net/IdConnectionBound.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace vorbel {

namespace {

// An IPv6 key: the 16 bytes of the address and a mark that no IPv4 key (4 bytes) carries.
constexpr std::size_t IPv6KeySize = 17;

}  // namespace

// Turns a textual address into a binary key: 4 bytes for IPv4 or for an IPv4-mapped IPv6 address,
// so a mapped address and its IPv4 form share one key, and 17 bytes for other IPv6. Text that
// inet_pton rejects gives an empty key.
std::string IdClientKey(const std::string& RemoteIP)
{
    in_addr v4{};
    if (::inet_pton(AF_INET, RemoteIP.c_str(), &v4) == 1)
        return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, RemoteIP.c_str(), &v6) != 1)
        return {};
    const auto* bytes = reinterpret_cast<const char*>(v6.s6_addr);
    // A mapped IPv4 address is that IPv4 client.
    if (IN6_IS_ADDR_V4MAPPED(&v6))
        return std::string(bytes + 12, 4);
    return std::string(bytes, 16) + '6';
}

// Groups an IPv6 key by its first 8 bytes, the /64 prefix, plus the text "/64". Those 11 bytes
// never equal a 4-byte or 17-byte key, and any other key is its own group.
std::string IdClientGroup(const std::string& ClientKey)
{
    if (ClientKey.size() != IPv6KeySize)
        return ClientKey;
    return ClientKey.substr(0, 8) + "/64";
}

// Taking Other's Bound with exchange leaves Other holding nothing, so only one of the two gives
// the place back.
TIdConnectionBound::TPlace::TPlace(TPlace&& Other) noexcept
    : Bound(Other.Bound.exchange(nullptr)), Key(std::move(Other.Key))
{
}

TIdConnectionBound::TPlace& TIdConnectionBound::TPlace::operator=(TPlace&& Other) noexcept
{
    if (this != &Other) {
        Release();
        Bound = Other.Bound.exchange(nullptr);
        Key = std::move(Other.Key);
    }
    return *this;
}

void TIdConnectionBound::TPlace::Release() noexcept
{
    if (TIdConnectionBound* bound = Bound.exchange(nullptr))
        bound->GiveBack(Key);
}

void TIdConnectionBound::SetLimits(int AMaxTotal, int AMaxPerClient, int AMinFairShare)
{
    std::lock_guard lock(Lock);
    MaxTotal = AMaxTotal;
    MaxPerClient = AMaxPerClient;
    MinFairShare = AMinFairShare;
}

// Counts Client as present even before it holds a place. Example: MaxTotal 100 with 3 other
// clients holding places gives 100 / 4 = 25, unless MinFairShare is larger. Called with Lock held.
int TIdConnectionBound::FairShare(const std::string& Client) const
{
    const auto present = static_cast<int>(PerClient.size() + (PerClient.contains(Client) ? 0 : 1));
    return std::max(MaxTotal / present, MinFairShare);
}

TIdConnectionBound::TAdmission TIdConnectionBound::Admit(const std::string& Client, TPlace& Place)
{
    const std::string group = IdClientGroup(Client);
    std::lock_guard lock(Lock);
    const auto held = PerClient.find(Client);
    const int clientHolds = held == PerClient.end() ? 0 : held->second;
    const auto groupHeld = PerGroup.find(group);
    const int groupHolds = groupHeld == PerGroup.end() ? 0 : groupHeld->second;
    // Only an IPv6 /64 groups several clients; an IPv4 address is its own group.
    const int groupCap = group != Client && MaxTotal > 0 ? std::max(MaxTotal / 2, 1) : 0;
    if ((MaxPerClient > 0 && clientHolds >= MaxPerClient) || (groupCap > 0 && groupHolds >= groupCap))
        return TAdmission::ShareHeld;
    if (MaxTotal > 0 && Total >= MaxTotal)
        return clientHolds >= FairShare(Client) ? TAdmission::FairShare : TAdmission::Full;
    Count(Client);
    Place = TPlace(this, Client);
    return TAdmission::Admitted;
}

bool TIdConnectionBound::PassOn(TPlace& From, const std::string& Client, TPlace& Into)
{
    // The exchange claims From's count, so a From already given back passes nothing on. The move
    // from the old key to the new one happens under one lock and leaves Total unchanged.
    if (From.Bound.exchange(nullptr) == nullptr)
        return false;
    {
        std::lock_guard lock(Lock);
        Uncount(From.Key);
        Count(Client);
    }
    Into = TPlace(this, Client);
    return true;
}

void TIdConnectionBound::Count(const std::string& Client)
{
    ++Total;
    ++PerClient[Client];
    ++PerGroup[IdClientGroup(Client)];
}

void TIdConnectionBound::Uncount(const std::string& Client) noexcept
{
    --Total;
    // Entries are erased at zero, so PerClient.size() is the number of clients holding places, as
    // FairShare needs.
    const auto forget = [](std::unordered_map<std::string, int>& Counts, const std::string& Key) {
        const auto held = Counts.find(Key);
        if (held != Counts.end() && --held->second <= 0)
            Counts.erase(held);
    };
    forget(PerClient, Client);
    forget(PerGroup, IdClientGroup(Client));
}

std::vector<std::string> TIdConnectionBound::RoomOrder() const
{
    std::vector<std::tuple<int, std::string, int, std::string>> ranked;  // group's count, group, client's
    {
        std::lock_guard lock(Lock);
        ranked.reserve(PerClient.size());
        for (const auto& [client, count] : PerClient) {
            std::string group = IdClientGroup(client);
            // at() finds the group because Count and Uncount change a client's entry and its
            // group's entry together.
            const int groupCount = PerGroup.at(group);
            ranked.emplace_back(groupCount, std::move(group), count, client);
        }
    }
    // Sorts in descending order: clients of the largest group first, then by group key, then the
    // client holding the most.
    std::sort(ranked.begin(), ranked.end(), std::greater<>());
    std::vector<std::string> order;
    order.reserve(ranked.size());
    for (auto& entry : ranked)
        order.push_back(std::move(std::get<3>(entry)));
    return order;
}

int TIdConnectionBound::Count() const
{
    std::lock_guard lock(Lock);
    return Total;
}

int TIdConnectionBound::CountOf(const std::string& Client) const
{
    std::lock_guard lock(Lock);
    const auto held = PerClient.find(Client);
    return held == PerClient.end() ? 0 : held->second;
}

void TIdConnectionBound::GiveBack(const std::string& Client) noexcept
{
    std::lock_guard lock(Lock);
    Uncount(Client);
}

}  // namespace vorbel
