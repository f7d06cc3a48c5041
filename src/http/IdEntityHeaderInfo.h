#pragma once

#include "http/IdHeaderList.h"
#include "platform/DateUtils.h"

#include <cstdint>
#include <string>

namespace vorbel {

// The header fields that requests and responses share, read from or written to RawHeaders.
class TIdEntityHeaderInfo {
public:
    TIdEntityHeaderInfo();
    TIdEntityHeaderInfo(const TIdEntityHeaderInfo&) = delete;
    TIdEntityHeaderInfo& operator=(const TIdEntityHeaderInfo&) = delete;
    virtual ~TIdEntityHeaderInfo() = default;

    // Overwrites every field it covers from RawHeaders; an absent header leaves "", -1 or 0.
    virtual void ParseRawHeaders();
    // Rebuilds RawHeaders from the fields, then appends CustomHeaders.
    virtual void BuildRawHeaders();
    // Clears the fields and empties RawHeaders.
    virtual void ResetFields();

    std::int64_t GetContentLength() const { return ContentLength; }
    // Also sets HasContentLength to whether Value is not negative.
    void SetContentLength(std::int64_t Value);
    bool GetHasContentLength() const { return HasContentLength; }

    std::string CacheControl;
    TIdHeaderList RawHeaders;
    std::string Connection;
    std::string ContentEncoding;
    std::string ContentLanguage;
    std::int64_t ContentRangeEnd = 0;
    std::int64_t ContentRangeStart = 0;
    std::int64_t ContentRangeInstanceLength = 0;
    std::string ContentType;
    std::string ContentVersion;
    TIdHeaderList CustomHeaders;
    TDateTime Date = 0;
    TDateTime Expires = 0;
    TDateTime LastModified = 0;
    std::string Pragma;

private:
    std::int64_t ContentLength = -1;
    bool HasContentLength = false;
};

}  // namespace vorbel
