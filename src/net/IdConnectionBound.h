#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorbel {

// The client a connection counts against: its IPv4 address, or its whole IPv6 address (a /128).
// Empty for text that is no address.
std::string IdClientKey(const std::string& RemoteIP);
// The group a client belongs to: an IPv4 address is a group of its own; an IPv6 address belongs to
// its /64, which every host of one network shares, and of which one host may use any address.
std::string IdClientGroup(const std::string& ClientKey);

// Counts the connections a server holds, in all, per client and per group of clients, so that the
// accept can tell a full bound, a client that holds its share and whom to take room from. Fair
// under pressure: each client may hold MaxPerClient, an IPv6 /64 as a whole half the bound, and at
// a full bound a client holding its fair share (the bound shared among the clients present, at
// least the least fair share) takes room only from itself. Thread-safe.
class TIdConnectionBound {
public:
    // One connection's place under the bound; destroying or releasing it gives the place back.
    // Release may be called from any thread, once or more; only the first gives the place back.
    class TPlace {
    public:
        TPlace() = default;
        TPlace(TPlace&& Other) noexcept;
        TPlace& operator=(TPlace&& Other) noexcept;
        ~TPlace() { Release(); }

        void Release() noexcept;
        explicit operator bool() const { return Bound.load() != nullptr; }
        // The client the place counts against; set before the place is shared between threads.
        const std::string& Client() const { return Key; }

    private:
        friend class TIdConnectionBound;
        TPlace(TIdConnectionBound* ABound, std::string AKey) : Bound(ABound), Key(std::move(AKey)) {}

        std::atomic<TIdConnectionBound*> Bound = nullptr;
        std::string Key;
    };

    enum class TAdmission {
        Admitted,
        Full,       // the bound is full: room may be made, from RoomOrder
        ShareHeld,  // the client holds its share, or its /64 half the bound
        FairShare,  // the bound is full and the client holds its fair share of it
    };

    // At most MaxTotal places (0: no bound) and MaxPerClient per client (0: no share); at a full
    // bound a client's fair share is at least MinFairShare, however many clients share it.
    void SetLimits(int MaxTotal, int MaxPerClient, int MinFairShare = 16);
    // A place for Client in Place, or why there is none.
    TAdmission Admit(const std::string& Client, TPlace& Place);
    // Moves the place of From, a connection closed to make room, to Client's new one in Into,
    // whatever the limits, so that no other connection takes it first; false when From had no
    // place (any more).
    bool PassOn(TPlace& From, const std::string& Client, TPlace& Into);
    // The clients to take room from, the first first: the group holding the most, and within it
    // the client holding the most, then the rest of that group, then the next group.
    std::vector<std::string> RoomOrder() const;
    int Count() const;
    int CountOf(const std::string& Client) const;

private:
    void GiveBack(const std::string& Client) noexcept;
    // Caller holds Lock, as for the next two.
    void Count(const std::string& Client);
    void Uncount(const std::string& Client) noexcept;
    int FairShare(const std::string& Client) const;

    mutable std::mutex Lock;
    int MaxTotal = 0;
    int MaxPerClient = 0;
    int MinFairShare = 16;
    int Total = 0;
    std::unordered_map<std::string, int> PerClient;
    std::unordered_map<std::string, int> PerGroup;
};

}  // namespace vorbel
