#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

namespace vorbel {

// The client a connection counts against: its IPv4 address, or the /64 prefix of its IPv6
// address, since one IPv6 host may use any address of its prefix. Empty for text that is no
// address.
std::string IdClientKey(const std::string& RemoteIP);

// Counts the connections a server holds, in all and per client, so that the accept can tell a full
// bound and a client that holds its share already. Thread-safe.
class TIdConnectionBound {
public:
    // One connection's place under the bound; destroying or releasing it gives the place back.
    class TPlace {
    public:
        TPlace() = default;
        TPlace(TPlace&& Other) noexcept;
        TPlace& operator=(TPlace&& Other) noexcept;
        ~TPlace() { Release(); }

        void Release() noexcept;
        explicit operator bool() const { return Bound != nullptr; }

    private:
        friend class TIdConnectionBound;
        TPlace(TIdConnectionBound* ABound, std::string AClient) : Bound(ABound), Client(std::move(AClient)) {}

        TIdConnectionBound* Bound = nullptr;
        std::string Client;
    };

    enum class TAdmission { Admitted, Full, ShareHeld };

    // At most MaxTotal places (0: no bound) and MaxPerClient per client (0: no share).
    void SetLimits(int MaxTotal, int MaxPerClient);
    // A place for Client in Place, unless Client holds its share (ShareHeld) or the bound is full
    // (Full); ignoring the bound, with Beyond, for a connection that has been given room.
    TAdmission Admit(const std::string& Client, TPlace& Place, bool Beyond = false);
    int Count() const;
    int CountOf(const std::string& Client) const;

private:
    void GiveBack(const std::string& Client) noexcept;

    mutable std::mutex Lock;
    int MaxTotal = 0;
    int MaxPerClient = 0;
    int Total = 0;
    std::unordered_map<std::string, int> PerClient;
};

}  // namespace vorbel
