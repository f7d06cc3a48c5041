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

// The largest header block a request may carry, read through one header's value: 1024
// continuation lines of 16000 bytes after "Accept".
void UnfoldMaximalHeader(benchmark::State& State)
{
    std::vector<std::string> headers = {"Accept: x"};
    headers.resize(1025, " " + std::string(16000, 'a'));
    TIdHeaderList list;
    for (const std::string& line : headers)
        list.Add(line);
    for (auto _ : State) {
        std::string value = list.HeaderValue("Accept");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(UnfoldMaximalHeader)->Unit(benchmark::kMillisecond);

// A request whose "Cookie" header runs over 64 continuation lines of 8000 empty cookies each.
void ParseManyCookies(benchmark::State& State)
{
    std::string cookies;
    for (int i = 0; i < 8000; ++i)
        cookies += "a;";
    std::vector<std::string> headers = {"Cookie: " + cookies};
    headers.resize(65, " " + cookies);
    for (auto _ : State) {
        auto request = ParseRequest("GET / HTTP/1.1", headers);
        benchmark::DoNotOptimize(request->Cookies.Count());
    }
}
BENCHMARK(ParseManyCookies)->Unit(benchmark::kMillisecond);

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
