#include "server/HomeServer.h"

#include "http/IdHTTPServer.h"
#include "lang/TextIntface.h"
#include "support/GatedIOHandler.h"
#include "support/HttpClient.h"
#include "support/Loopback.h"
#include "support/ReadFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace vorbel {
namespace {

using test::TempDir;

// A site under a fresh folder and a THomeServer for it that records the files it serves.
class HomeServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SelectEnglish();
        Tmp.Write("site/index.html", "<p>home</p>");
        Tmp.Write("site/style.css", "p {}");
        Tmp.Write("site/data.unknownext", "?");
        Tmp.Write("site/docs/index.html", "<p>docs</p>");
        Tmp.Write("site/my docs/index.html", "<p>spaced</p>");
        Tmp.MakeDir("site/bare");
        Tmp.Write("secret.txt", "TOP-SECRET");
        Server = std::make_unique<THomeServer>(Tmp.Path + "/vorbel.log");
        Server->SetSiteRoot(Tmp.Path + "/site");
        Server->SetOnFileServed([this](const std::string& FileName) {
            std::lock_guard lock(ServedLock);
            Served.push_back(FileName);
        });
    }
    void TearDown() override
    {
        Gate.Open();
        Server.reset();
    }

    TempDir Tmp;
    test::GatedIOHandler Gate;  // outlives the server that may use it
    std::unique_ptr<THomeServer> Server;
    std::mutex ServedLock;  // files are served on connection threads
    std::vector<std::string> Served;
};

TEST_F(HomeServerTest, TheHandlerAnswersEachDocumentByTheFileItMapsTo)
{
    struct Case {
        const char* Document;
        int Status;
        const char* File;  // under the site root; "" when none is served
        const char* ContentType;
        const char* Location;
    };
    const Case cases[] = {
        {"/", 200, "index.html", "text/html; charset=utf-8", ""},
        {"/style.css", 200, "style.css", "text/css; charset=utf-8", ""},
        {"/data.unknownext", 200, "data.unknownext", "application/octet-stream", ""},
        {"/docs/", 200, "docs/index.html", "text/html; charset=utf-8", ""},
        {"/docs", 301, "", "text/html", "/docs/"},
        {"/my docs", 301, "", "text/html", "/my%20docs/"},
        {"/missing.html", 404, "", "text/html", ""},
        {"/bare/", 404, "", "text/html", ""},
        {"/../secret.txt", 404, "", "text/html", ""},
    };
    // The root is taken when serving starts.
    test::ServeOnLoopback(*Server);
    TIdContext context(nullptr, nullptr, nullptr);
    for (const Case& c : cases) {
        Served.clear();
        TIdHTTPRequestInfo request;
        request.Document = c.Document;
        TIdHTTPResponseInfo response(nullptr, &Server->GetServer());
        Server->HandleCommandGet(context, request, response);
        EXPECT_EQ(c.Status, response.GetResponseNo()) << c.Document;
        EXPECT_EQ(c.ContentType, response.ContentType) << c.Document;
        EXPECT_EQ(c.Location, response.Location) << c.Document;
        const std::string file = *c.File ? Tmp.Path + "/site/" + c.File : "";
        EXPECT_EQ(!file.empty(), response.GetContentStream() != nullptr) << c.Document;
        EXPECT_EQ(file.empty() ? std::vector<std::string>{} : std::vector<std::string>{file}, Served)
            << c.Document;
    }
}

TEST_F(HomeServerTest, DestroyingTheServerStopsServingAndClosesTheLogWithItsLines)
{
    Server->SetLogEnabled(true);
    const int port = test::ServeOnLoopback(*Server);
    Server.reset();

    test::TestSocket refused;
    EXPECT_FALSE(refused.Connect(port));
    const std::string log = test::ReadFile(Tmp.Path + "/vorbel.log");
    EXPECT_NE(std::string::npos, log.find("--- SERVER STOP ---- ")) << log;
    EXPECT_EQ(log.size() - 4, log.rfind("\r\n\r\n")) << log;  // the stop marker's empty line ends it
    // The log's lock went with it.
    THomeServer next(Tmp.Path + "/vorbel.log");
    EXPECT_NO_THROW(next.SetLogEnabled(true));
}

// Connects to 127.0.0.1 at Port and sends Request, giving up the connect after half a second;
// answers the socket, or -1.
int ConnectAndSend(int Port, const std::string& Request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{0, 500000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(Port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, Request.data(), Request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(Request.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(HomeServerTest, ABurstOfClientsWaitsInTheQueueWhileTheListenerIsBusy)
{
    // The listener accepts nothing until the gate opens: every client of the burst must still
    // get its connection at once, instead of having its connect dropped and tried again later.
    Server->GetServer().SetIOHandler(&Gate);
    const int port = test::ServeOnLoopback(*Server);
    std::vector<int> clients;
    for (int i = 0; i < 64; ++i)
        clients.push_back(
            ConnectAndSend(port, "GET /style.css HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    Gate.Open();
    for (int fd : clients) {
        ASSERT_GE(fd, 0);
        test::TestSocket client;
        client.Fd = fd;
        const test::TReply reply = test::ParseReply(client.ReadAll());
        EXPECT_EQ(200, reply.Status());
        EXPECT_EQ("text/css; charset=utf-8", reply.Field("Content-Type"));
        EXPECT_EQ("p {}", reply.Body);
    }
}

}  // namespace
}  // namespace vorbel
