#include "net/IdConnectionBound.h"

#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace vorbel {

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
    return std::string(bytes, 8) + '6';
}

TIdConnectionBound::TPlace::TPlace(TPlace&& Other) noexcept
    : Bound(std::exchange(Other.Bound, nullptr)), Client(std::move(Other.Client))
{
}

TIdConnectionBound::TPlace& TIdConnectionBound::TPlace::operator=(TPlace&& Other) noexcept
{
    if (this != &Other) {
        Release();
        Bound = std::exchange(Other.Bound, nullptr);
        Client = std::move(Other.Client);
    }
    return *this;
}

void TIdConnectionBound::TPlace::Release() noexcept
{
    if (Bound)
        std::exchange(Bound, nullptr)->GiveBack(Client);
}

void TIdConnectionBound::SetLimits(int AMaxTotal, int AMaxPerClient)
{
    std::lock_guard lock(Lock);
    MaxTotal = AMaxTotal;
    MaxPerClient = AMaxPerClient;
}

TIdConnectionBound::TAdmission TIdConnectionBound::Admit(const std::string& Client, TPlace& Place,
                                                         bool Beyond)
{
    std::lock_guard lock(Lock);
    if (MaxPerClient > 0) {
        const auto held = PerClient.find(Client);
        if (held != PerClient.end() && held->second >= MaxPerClient)
            return TAdmission::ShareHeld;
    }
    if (!Beyond && MaxTotal > 0 && Total >= MaxTotal)
        return TAdmission::Full;
    ++Total;
    if (MaxPerClient > 0)
        ++PerClient[Client];
    Place = TPlace(this, Client);
    return TAdmission::Admitted;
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
    --Total;
    const auto held = PerClient.find(Client);
    if (held != PerClient.end() && --held->second <= 0)
        PerClient.erase(held);
}

}  // namespace vorbel
