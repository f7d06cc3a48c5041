/*
 * Gives the two parameter kinds their reading and writing. Each kind's reader installs callbacks
 * that call back into its parameter; getters load before returning and setters save at once.
 * Cardinal values travel as hexadecimal text, strings unchanged.
 */
#include "CfgFile/CfgParams.h"

#include "platform/SysUtils.h"

#include <charconv>
#include <cstdio>

namespace vorbel {

namespace {

constexpr const char* SourceFile = "CfgFile/CfgParams.cpp";

// Hexadecimal digits only, no sign and no prefix, and no more than 64 bits' worth of value.
std::uint64_t HexToUInt64(const std::string& Text)
{
    std::uint64_t value = 0;
    const char* end = Text.data() + Text.size();
    // from_chars takes digits in either case and stops before a sign or an "0x" prefix, which
    // fails the end check; a value beyond 64 bits gives result_out_of_range. Example: "1F90" gives
    // 8080.
    const auto [stop, error] = std::from_chars(Text.data(), end, value, 16);
    if (Text.empty() || error != std::errc() || stop != end)
        throw Exception("'$" + Text + "' is not a valid integer value");
    return value;
}

}  // namespace

ICfgCardinalReader::ICfgCardinalReader(TCardinalParam* Parent)
{
    Assert(Parent != nullptr, "Not Assigned parent param", SourceFile, __LINE__);
    // The lambdas hold a raw pointer to the parameter, which owns this reader through Reader, so
    // they never outlive it.
    OnRead = [Parent](TMemIniFile& Ini) { Parent->ReadFrom(Ini); };
    OnWrite = [Parent](TMemIniFile& Ini) { Parent->WriteTo(Ini); };
}

ICfgStringReader::ICfgStringReader(TStringParam* Parent)
{
    Assert(Parent != nullptr, "Not Assigned parent param", SourceFile, __LINE__);
    OnRead = [Parent](TMemIniFile& Ini) { Parent->ReadFrom(Ini); };
    OnWrite = [Parent](TMemIniFile& Ini) { Parent->WriteTo(Ini); };
}

// ---- TCardinalParam

TCardinalParam::TCardinalParam(TCfgOptions* AOwner, const std::string& AscName, const std::string& AprName)
    : TParam(AOwner, AscName, AprName)
{
    Reader = std::make_unique<ICfgCardinalReader>(this);
}

std::uint32_t TCardinalParam::GetValue()
{
    Load();
    return Value;
}

void TCardinalParam::SetValue(std::uint32_t v)
{
    Value = v;
    Save();
}

void TCardinalParam::ReadFrom(TMemIniFile& Ini)
{
    // Example: "1FFFFFFFF" reads as 0x1FFFFFFFF and keeps 0xFFFFFFFF.
    Value = static_cast<std::uint32_t>(HexToUInt64(Ini.ReadString(scName, prName, "0")));
}

void TCardinalParam::WriteTo(TMemIniFile& Ini) const
{
    // Room for eight digits and the terminator; a 32-bit value never needs more digits, so nothing
    // is cut off: 8080 is written "00001F90".
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(Value));
    Ini.WriteString(scName, prName, digits);
}

// ---- TStringParam

TStringParam::TStringParam(TCfgOptions* AOwner, const std::string& AscName, const std::string& AprName)
    : TParam(AOwner, AscName, AprName)
{
    Reader = std::make_unique<ICfgStringReader>(this);
}

std::string TStringParam::GetValue()
{
    Load();
    return Value;
}

void TStringParam::SetValue(const std::string& s)
{
    Value = s;
    Save();
}

void TStringParam::ReadFrom(TMemIniFile& Ini)
{
    Value = Ini.ReadString(scName, prName, "");
}

void TStringParam::WriteTo(TMemIniFile& Ini) const
{
    Ini.WriteString(scName, prName, Value);
}

}  // namespace vorbel
