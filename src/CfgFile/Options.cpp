/*
 * Defines the application's options on one file: each field binds a section and key, and the
 * getters and setters wrap them with trimming, defaults and range checks. Setters go through
 * StoreTrimmed or StoreChanged, which load the stored value first and write the file only when the
 * value differs. One instance lives in VorbelOptions between InitVorbelOptions and
 * FreeVorbelOptions.
 */
#include "CfgFile/Options.h"

#include "platform/Paths.h"
#include "platform/SysUtils.h"
#include "platform/UserFiles.h"

namespace vorbel {

namespace {

// Stores Value trimmed, unless the stored text already equals the trimmed value.
void StoreTrimmed(TStringParam& Param, const std::string& Value)
{
    const std::string trimmed = Trim(Value);
    // GetValue loads from the document while the parameter is empty, so the comparison sees the
    // stored text; an unchanged value saves no file.
    if (Param.GetValue() != trimmed)
        Param.SetValue(trimmed);
}

// A port as people write it ("8080"), or in the eight hexadecimal digits the file holds its other
// numbers in ("00001F90"); 0 for anything else.
std::uint32_t PortNumber(const std::string& Text)
{
    constexpr std::uint32_t Highest = 65535;
    constexpr std::size_t StoredDigits = 8;
    // Exactly eight characters mark the stored hexadecimal form, shorter texts are decimal: "8080"
    // and "00001F90" both give 8080.
    if (Text.empty() || Text.size() > StoredDigits)
        return 0;
    const bool hexadecimal = Text.size() == StoredDigits;
    const std::uint32_t base = hexadecimal ? 16 : 10;
    std::uint32_t value = 0;
    for (const char c : Text) {
        const int digit = c >= '0' && c <= '9'                  ? c - '0'
                          : hexadecimal && c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : hexadecimal && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                : -1;
        if (digit < 0)
            return 0;
        value = value * base + static_cast<std::uint32_t>(digit);
        // Checked after every digit, the value never exceeds 65535 * 16 + 15 before it is
        // rejected, so it cannot overflow; "65536" gives 0.
        if (value > Highest)
            return 0;
    }
    return value;
}

// Whether a switch's text is a number: the file writes its numbers in hexadecimal digits.
bool IsSwitchNumber(const std::string& Text)
{
    // An empty text counts as a number, since find_first_not_of finds nothing in it.
    return Text.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

void StoreChanged(TCardinalParam& Param, std::uint32_t Value)
{
    if (Param.GetValue() != Value)
        Param.SetValue(Value);
}

}  // namespace

TVorbelOptions::TVorbelOptions(const std::string& FileName)
    : TCfgOptions(FileName), Site(std::make_unique<TStringParam>(this, "Path", "Site")),
      Top(std::make_unique<TCardinalParam>(this, "Position", "Top")),
      Left(std::make_unique<TCardinalParam>(this, "Position", "Left")),
      TestDate(std::make_unique<TCardinalParam>(this, "Updates", "TestDate")),
      LastVersion(std::make_unique<TStringParam>(this, "Updates", "LastVersion")),
      Hist{std::make_unique<TStringParam>(this, "Path", "Hist1"),
           std::make_unique<TStringParam>(this, "Path", "Hist2"),
           std::make_unique<TStringParam>(this, "Path", "Hist3"),
           std::make_unique<TStringParam>(this, "Path", "Hist4"),
           std::make_unique<TStringParam>(this, "Path", "Hist5")},
      Lang(std::make_unique<TStringParam>(this, "Native", "Lang")),
      UseLog(std::make_unique<TCardinalParam>(this, "Native", "UseLog")),
      Port(std::make_unique<TStringParam>(this, "Native", "Port")),
      KeepAlive(std::make_unique<TStringParam>(this, "Native", "KeepAlive")),
      LiveReload(std::make_unique<TCardinalParam>(this, "Native", "LiveReload"))
{
}

// The parameters go before the document they are bound to (they are members, the document is a base).
TVorbelOptions::~TVorbelOptions() = default;

std::string TVorbelOptions::GetSite()
{
    return Trim(Site->GetValue());
}

void TVorbelOptions::SetSite(const std::string& s)
{
    StoreTrimmed(*Site, s);
}

std::string TVorbelOptions::GetHist(std::size_t Index)
{
    return Trim(Hist[Index]->GetValue());
}

void TVorbelOptions::SetHist(std::size_t Index, const std::string& s)
{
    StoreTrimmed(*Hist[Index], s);
}

std::int32_t TVorbelOptions::GetTop()
{
    // A stored 0 counts as empty, so each read of it goes back to the document.
    return static_cast<std::int32_t>(Top->GetValue());
}

void TVorbelOptions::SetTop(std::int32_t v)
{
    // A negative position survives its stored form: -1 is written "FFFFFFFF", read back as
    // 0xFFFFFFFF and cast back to -1.
    StoreChanged(*Top, static_cast<std::uint32_t>(v));
}

std::int32_t TVorbelOptions::GetLeft()
{
    return static_cast<std::int32_t>(Left->GetValue());
}

void TVorbelOptions::SetLeft(std::int32_t v)
{
    StoreChanged(*Left, static_cast<std::uint32_t>(v));
}

std::string TVorbelOptions::GetLang()
{
    const std::string lang = Trim(Lang->GetValue());
    // The comparison is case-sensitive and made after trimming: " RUS " gives "RUS", while "rus"
    // or an empty value gives "ENG".
    return lang == "RUS" || lang == "UKR" || lang == "ENG" ? lang : "ENG";
}

void TVorbelOptions::SetLang(const std::string& s)
{
    StoreTrimmed(*Lang, s);
}

bool TVorbelOptions::GetUseLog()
{
    return UseLog->GetValue() != 0;
}

void TVorbelOptions::SetUseLog(bool b)
{
    StoreChanged(*UseLog, b ? 1 : 0);
}

bool TVorbelOptions::GetLiveReload()
{
    return LiveReload->GetValue() != 0;
}

void TVorbelOptions::SetLiveReload(bool b)
{
    StoreChanged(*LiveReload, b ? 1 : 0);
}

std::uint16_t TVorbelOptions::GetPort()
{
    constexpr std::uint16_t DefaultPort = 80;
    const std::uint32_t port = PortNumber(Trim(Port->GetValue()));
    // A missing, malformed or out-of-range port, and 0 itself, gives port 80.
    return port == 0 ? DefaultPort : static_cast<std::uint16_t>(port);
}

bool TVorbelOptions::GetKeepAlive()
{
    const std::string value = Trim(KeepAlive->GetValue());
    // Only a text of zeros turns keep-alive off: "" and "1" give true, "0" and "00000000" give
    // false, and any other text, such as "no", gives true.
    return value.empty() || value.find_first_not_of('0') != std::string::npos;
}

std::vector<std::string> TVorbelOptions::SwitchesNotNumbers()
{
    std::vector<std::string> faults;
    const std::array<const TParam*, 3> switches = {UseLog.get(), KeepAlive.get(), LiveReload.get()};
    for (const TParam* param : switches) {
        // Reads the document directly rather than the parameter, so the text is checked as the
        // document holds it; a fault is listed as, for example, "UseLog=abc".
        const std::string text = Trim(IniFile->ReadString(param->scName, param->prName, ""));
        if (!IsSwitchNumber(text))
            faults.push_back(param->prName + "=" + text);
    }
    return faults;
}

std::unique_ptr<TVorbelOptions> VorbelOptions;

std::string VorbelOptionsFileName()
{
    return UserFileName("vorbel.cfg", TUserFileKind::Config);
}

void InitVorbelOptions(const std::string& FileName)
{
    // When the constructor throws, the assignment never happens and any earlier instance stays in
    // place; otherwise the earlier instance is destroyed and replaced.
    VorbelOptions = std::make_unique<TVorbelOptions>(FileName);
}

void FreeVorbelOptions()
{
    VorbelOptions.reset();
}

}  // namespace vorbel
