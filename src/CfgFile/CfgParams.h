#pragma once

#include "CfgFile/BaseOptions.h"

#include <cstdint>
#include <string>

namespace vorbel {

class TCardinalParam;
class TStringParam;

// The reader of a cardinal parameter: installs its parameter's hexadecimal reading and writing.
class ICfgCardinalReader : public ICfgReader {
public:
    // Throws EAssertionFailed when Parent is null.
    explicit ICfgCardinalReader(TCardinalParam* Parent);
};

// The reader of a string parameter: installs its parameter's reading and writing of plain text.
class ICfgStringReader : public ICfgReader {
public:
    // Throws EAssertionFailed when Parent is null.
    explicit ICfgStringReader(TStringParam* Parent);
};

// An unsigned 32-bit option, stored as exactly eight upper-case hexadecimal digits.
class TCardinalParam : public TParam {
public:
    TCardinalParam(TCfgOptions* AOwner, const std::string& AscName, const std::string& AprName);

    bool IsEmpty() const override { return Value == 0; }
    void Clear() override { Value = 0; }

    std::uint32_t GetValue();
    // Stores v and writes the file at once, even when v equals the stored value.
    void SetValue(std::uint32_t v);

    // Takes the key's text (a missing key counts as "0") as a hexadecimal 64-bit number and keeps
    // its low 32 bits. Throws Exception when the text is not hexadecimal.
    void ReadFrom(TMemIniFile& Ini);
    void WriteTo(TMemIniFile& Ini) const;

    std::uint32_t Value = 0;
};

// A text option, stored unchanged.
class TStringParam : public TParam {
public:
    TStringParam(TCfgOptions* AOwner, const std::string& AscName, const std::string& AprName);

    bool IsEmpty() const override { return Value.empty(); }
    void Clear() override { Value.clear(); }

    std::string GetValue();
    // Stores s and writes the file at once, even when s equals the stored value.
    void SetValue(const std::string& s);

    // Takes the key's text; a missing key reads empty.
    void ReadFrom(TMemIniFile& Ini);
    void WriteTo(TMemIniFile& Ini) const;

    std::string Value;
};

}  // namespace vorbel
