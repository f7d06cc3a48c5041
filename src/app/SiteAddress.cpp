/*
 * Works out the URLs at which a listening server can be reached, from its bound sockets and this
 * machine's interface addresses. Each socket expands into the interface addresses it covers, each
 * paired with an http URL. Reachable narrows these into All. A separate filter, ordered default
 * route first, gives Phone. Open is the first IPv4 URL of Phone, or localhost.
 */
#include "app/SiteAddress.h"

#include "net/IdCustomTCPServer.h"

#include <algorithm>

namespace vorbel {

std::function<std::vector<TInterfaceAddress>()> InterfaceLister = InterfaceAddresses;

namespace {

constexpr int HttpPort = 80;

bool EveryAddress(const std::string& IP)
{
    return IP.find_first_not_of("0.:") == std::string::npos;
}

std::string Url(const std::string& Host, int Port)
{
    return "http://" + Host + (Port == HttpPort ? "" : ":" + std::to_string(Port));
}

// An IPv6 address in brackets; a link-local one with its interface as the zone (RFC 6874).
std::string HostOf(const TInterfaceAddress& Address)
{
    if (!Address.IPv6)
        return Address.IP;
    // "%25" is the encoded "%": fe80::1 on eth0 becomes "[fe80::1%25eth0]".
    return "[" + Address.IP + (Address.LinkLocal ? "%25" + Address.Interface : "") + "]";
}

// The interface addresses one socket serves: all of its family, or the one it is bound to.
std::vector<TInterfaceAddress> Served(const std::vector<TInterfaceAddress>& Interfaces,
                                      const TListeningSocket& Socket)
{
    if (!EveryAddress(Socket.IP)) {
        const auto known =
            std::find_if(Interfaces.begin(), Interfaces.end(), [&Socket](const TInterfaceAddress& Address) {
                return Address.IPv6 == Socket.IPv6 && Address.IP == Socket.IP;
            });
        // A bound address found among the interfaces keeps its interface name and flags. Otherwise
        // a bare entry is built: no interface, not link-local, and loopback judged from the text.
        if (known != Interfaces.end())
            return {*known};
        TInterfaceAddress bound;
        bound.IPv6 = Socket.IPv6;
        bound.IP = Socket.IP;
        bound.Loopback = Socket.IP.starts_with("127.") || Socket.IP == "::1";
        return {bound};
    }
    std::vector<TInterfaceAddress> served;
    std::copy_if(Interfaces.begin(), Interfaces.end(), std::back_inserter(served),
                 [&Socket](const TInterfaceAddress& Address) { return Address.IPv6 == Socket.IPv6; });
    return served;
}

// One address served, with the address to type for it.
struct TServed {
    TInterfaceAddress Address;
    std::string Url;
};

// What other machines can reach of Served: neither loopback nor link-local; failing that, the
// link-local addresses; failing that, all.
std::vector<TServed> Reachable(const std::vector<TServed>& Served)
{
    // Two filters in turn: first neither loopback nor link-local, then link-local only; the first
    // that keeps anything wins.
    for (const auto& reachable :
         {std::function<bool(const TInterfaceAddress&)>(
              [](const TInterfaceAddress& Address) { return !Address.Loopback && !Address.LinkLocal; }),
          std::function<bool(const TInterfaceAddress&)>(
              [](const TInterfaceAddress& Address) { return Address.LinkLocal; })}) {
        std::vector<TServed> kept;
        std::copy_if(Served.begin(), Served.end(), std::back_inserter(kept),
                     [&reachable](const TServed& Entry) { return reachable(Entry.Address); });
        if (!kept.empty())
            return kept;
    }
    return Served;
}

// The addresses of Served, each once, in their order.
std::vector<std::string> Urls(const std::vector<TServed>& Served)
{
    std::vector<std::string> urls;
    for (const TServed& entry : Served)
        if (std::find(urls.begin(), urls.end(), entry.Url) == urls.end())
            urls.push_back(entry.Url);
    return urls;
}

}  // namespace

bool VirtualBridge(const std::string& Interface)
{
    return Interface == "docker0" || Interface.starts_with("br-") || Interface.starts_with("virbr") ||
           Interface.starts_with("veth");
}

TSiteAddresses SiteAddresses(const std::vector<TInterfaceAddress>& Interfaces,
                             const std::vector<TListeningSocket>& Listening)
{
    TSiteAddresses addresses;
    // With no sockets every field stays empty, Open included.
    if (Listening.empty())
        return addresses;
    std::vector<TListeningSocket> sockets = Listening;
    // IPv4 sockets move first, each family keeping its order, so IPv4 URLs precede IPv6 ones in
    // All and Phone.
    std::stable_partition(sockets.begin(), sockets.end(),
                          [](const TListeningSocket& Socket) { return !Socket.IPv6; });
    std::vector<TServed> served;
    for (const TListeningSocket& socket : sockets)
        for (const TInterfaceAddress& address : Served(Interfaces, socket))
            served.push_back({address, Url(HostOf(address), socket.Port)});
    addresses.All = Urls(Reachable(served));
    std::vector<TServed> phone;
    // Phone filters the full served list, not Reachable's result, so it stays empty rather than
    // falling back to loopback or link-local addresses.
    std::copy_if(served.begin(), served.end(), std::back_inserter(phone), [](const TServed& Served) {
        return !Served.Address.Loopback && !Served.Address.LinkLocal &&
               !VirtualBridge(Served.Address.Interface);
    });
    // Interfaces carrying the default route come first, keeping the interface order within each
    // group.
    std::stable_partition(phone.begin(), phone.end(),
                          [](const TServed& Served) { return Served.Address.DefaultRoute; });
    addresses.Phone = Urls(phone);
    const auto open =
        std::find_if(phone.begin(), phone.end(), [](const TServed& Served) { return !Served.Address.IPv6; });
    // The fallback uses the port of the first socket after the partition, which is an IPv4 one
    // whenever there is any.
    addresses.Open = open != phone.end() ? open->Url : Url("localhost", sockets.front().Port);
    return addresses;
}

std::vector<TListeningSocket> ListeningSockets(TIdCustomTCPServer& Server)
{
    std::vector<TListeningSocket> sockets;
    // An inactive server gives no sockets, which SiteAddresses turns into empty addresses.
    if (!Server.GetActive())
        return sockets;
    for (int i = 0; i < Server.Bindings().Count(); ++i) {
        const TIdSocketHandle& binding = Server.Bindings()[i];
        sockets.push_back({binding.GetIPVersion() == Id_IPv6, binding.IP, binding.Port});
    }
    return sockets;
}

}  // namespace vorbel
