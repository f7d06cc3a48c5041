// The engine's per-request work that needs no socket: turning a browser's request into a
// request record, and a response record into its header block.

#include "http/IdHTTPRequestInfo.h"
#include "http/IdHTTPResponseInfo.h"

#include <benchmark/benchmark.h>

namespace vorbel {
namespace {

const std::string RequestLine = "GET /css/site.css?v=3 HTTP/1.1";
const std::vector<std::string> BrowserHeaders = {
    "Host: localhost",
    "Connection: keep-alive",
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36",
    "Accept: text/css,*/*;q=0.1",
    "Sec-Fetch-Site: same-origin",
    "Sec-Fetch-Mode: no-cors",
    "Sec-Fetch-Dest: style",
    "Referer: http://localhost/index.html",
    "Accept-Encoding: gzip, deflate, br",
    "Accept-Language: en-GB,en;q=0.9",
};

void ParseBrowserRequest(benchmark::State& State)
{
    for (auto _ : State) {
        auto request = ParseRequest(RequestLine, BrowserHeaders);
        benchmark::DoNotOptimize(request->Document);
    }
}
BENCHMARK(ParseBrowserRequest);

// The response to a served file: status line, "Connection", "Content-Length", "Server".
void BuildFileResponseHeader(benchmark::State& State)
{
    for (auto _ : State) {
        TIdHTTPResponseInfo response(nullptr, nullptr);
        response.SetCloseAfterResponse(true);
        response.ContentType.clear();
        response.SetContentLength(48213);
        response.BuildRawHeaders();
        std::string block = "HTTP/1.1 " + std::to_string(response.GetResponseNo()) + ' ' +
                            response.ResponseText + "\r\n" + response.RawHeaders.GetText() + "\r\n";
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(BuildFileResponseHeader);

}  // namespace
}  // namespace vorbel

BENCHMARK_MAIN();
