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
    return "[" + Address.IP + (Address.LinkLocal ? "%25" + Address.Interface : "") + "]";
}

// The interface addresses one socket serves: all of its family, or the one it is bound to.
std::vector<TInterfaceAddress> Served(const std::vector<TInterfaceAddress>& Interfaces,
                                      const TListeningSocket& Socket)
{
    if (!EveryAddress(Socket.IP)) {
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

}  // namespace

TSiteAddresses SiteAddresses(const std::vector<TInterfaceAddress>& Interfaces,
                             const std::vector<TListeningSocket>& Listening)
{
    TSiteAddresses addresses;
    if (Listening.empty())
        return addresses;
    std::vector<TListeningSocket> sockets = Listening;
    std::stable_partition(sockets.begin(), sockets.end(),
                          [](const TListeningSocket& Socket) { return !Socket.IPv6; });
    for (const TListeningSocket& socket : sockets) {
        for (const TInterfaceAddress& address : Served(Interfaces, socket)) {
            if (addresses.Open.empty() && !address.IPv6 && !address.Loopback)
                addresses.Open = Url(address.IP, socket.Port);
            const std::string url = Url(HostOf(address), socket.Port);
            if (std::find(addresses.All.begin(), addresses.All.end(), url) == addresses.All.end())
                addresses.All.push_back(url);
        }
    }
    if (addresses.Open.empty())
        addresses.Open = Url("localhost", sockets.front().Port);
    return addresses;
}

std::vector<TListeningSocket> ListeningSockets(TIdCustomTCPServer& Server)
{
    std::vector<TListeningSocket> sockets;
    if (!Server.GetActive())
        return sockets;
    for (int i = 0; i < Server.Bindings().Count(); ++i) {
        const TIdSocketHandle& binding = Server.Bindings()[i];
        sockets.push_back({binding.GetIPVersion() == Id_IPv6, binding.IP, binding.Port});
    }
    return sockets;
}

}  // namespace vorbel
