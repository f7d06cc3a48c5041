#pragma once

#include "http/IdEntityHeaderInfo.h"
#include "http/IdServerCookies.h"
#include "net/IdStack.h"
#include "platform/Classes.h"

#include <memory>
#include <string>
#include <vector>

namespace vorbel {

class TIdHTTPSession;

// A request line holds no space.
class EIdHTTPErrorParsingCommand : public EIdException {
public:
    EIdHTTPErrorParsingCommand() : EIdException("Error in parsing command.") {}
};

// The request methods the engine tells apart; every other method is Unknown.
enum class TIdCommandType { Unknown, Head, Get, Post, Delete, Put, Trace, Options };

// The header fields of a request.
class TIdRequestHeaderInfo : public TIdEntityHeaderInfo {
public:
    TIdRequestHeaderInfo();

    // Reads the entity fields, then the request fields, from RawHeaders.
    void ParseRawHeaders() override;
    // Clears the fields, giving Accept and UserAgent their defaults for an outgoing request.
    void ResetFields() override;

    std::string Accept;
    std::string AcceptCharSet;
    std::string AcceptEncoding;
    std::string AcceptLanguage;
    std::string From;
    std::string Password;
    std::string Referer;
    std::string UserAgent;
    std::string Username;
    std::string Host;
    std::string ProxyConnection;
    std::string Range;  // the text after "=" of "Range": "0-99" for "bytes=0-99"
    bool BasicAuthentication = false;
};

// The three parts of a request line.
struct TIdRequestLine {
    std::string Command;  // as sent
    std::string Target;
    std::string Version;
};

// Splits a request line at its last space into the version behind it and, before it, the command
// and the target (empty when there is no second space). Throws EIdHTTPErrorParsingCommand when
// the line holds no space.
TIdRequestLine SplitRequestLine(const std::string& Line);

// One HTTP request as the request handler sees it.
class TIdHTTPRequestInfo : public TIdRequestHeaderInfo {
public:
    // Fills RawHTTPCommand, Command (upper-cased), Version and CommandType.
    void SetRequestLine(const std::string& Line, const TIdRequestLine& Parts);
    // Derives what needs the headers and the body in PostStream: FormParams, UnparsedParams,
    // QueryParams, Params (when ParseParams), Cookies, Document, Host from an absolute target,
    // and the Basic credentials (those of another scheme are left alone). Leaves PostStream at
    // position 0.
    void DecodeRequest(const std::string& Target, bool ParseParams);
    // Replaces Params by the "&"-separated pieces of Text, "+" read as a blank and percent-decoded.
    virtual void DecodeParams(const std::string& Text);

    bool AuthExists = false;
    TIdServerCookies Cookies;
    TStringList Params;
    std::unique_ptr<TStream> PostStream;
    std::string RawHTTPCommand;
    std::string RemoteIP;
    TIdHTTPSession* Session = nullptr;  // borrowed from the server's session list
    std::string Document;
    std::string Command;
    std::string Version;
    std::string AuthUsername;
    std::string AuthPassword;
    std::string UnparsedParams;
    std::string QueryParams;
    std::string FormParams;
    TIdCommandType CommandType = TIdCommandType::Unknown;

private:
    void DecodeCookies();
    void DecodeDocument(const std::string& Target);
    void DecodeAuthorization();
};

// Builds a request record from text alone, by the steps the connection loop takes: the request
// line, the header lines (without line ends), then Body as the request body. Throws as
// SplitRequestLine does.
std::unique_ptr<TIdHTTPRequestInfo> ParseRequest(const std::string& RequestLine,
                                                 const std::vector<std::string>& HeaderLines,
                                                 const std::string& Body = {}, bool ParseParams = true);

}  // namespace vorbel
