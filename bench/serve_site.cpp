// Serves one folder with the site server until SIGINT or SIGTERM: the benchmarks' Vorbel, without
// the window.  Usage: serve_site <site root> [port, default 80] [request log, default none]
#include "http/IdHTTPServer.h"
#include "lang/TextIntface.h"
#include "platform/UserFiles.h"
#include "server/HomeServer.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <string>

#include <pthread.h>

int main(int argc, char** argv)
{
    using namespace vorbel;
    if (argc < 2) {
        std::fprintf(stderr, "usage: serve_site <site root> [port] [request log]\n");
        return 2;
    }
    std::setlocale(LC_ALL, "");
    // Blocked before any thread exists, so every thread inherits the mask and sigwait gets them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    SelectEnglish();
    THomeServer server(argc > 3 ? std::string(argv[3]) : UserFileName("vorbel.log", TUserFileKind::State));
    if (argc > 2)
        server.GetServer().SetDefaultPort(std::stoi(argv[2]));
    server.SetSiteRoot(argv[1]);
    try {
        if (argc > 3)
            server.SetLogEnabled(true);
        server.SetActive(true);
    } catch (const Exception& e) {
        std::fprintf(stderr, "serve_site: %s\n", e.Message.c_str());
        return 1;
    }
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.SetActive(false);
    return 0;
}
