#pragma once

#include "http/IdCustomHTTPServer.h"

namespace vorbel {

// The HTTP server a program creates: the custom server with its request handler and its body
// stream event open to the caller.
class TIdHTTPServer : public TIdCustomHTTPServer {
public:
    using TIdCustomHTTPServer::OnCommandGet;
    using TIdCustomHTTPServer::OnCreatePostStream;
};

}  // namespace vorbel
