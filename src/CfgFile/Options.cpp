#include "CfgFile/Options.h"

#include "platform/Paths.h"
#include "platform/SysUtils.h"

namespace vorbel {

namespace {

// Stores Value trimmed, unless the stored text already equals the trimmed value.
void StoreTrimmed(TStringParam& Param, const std::string& Value)
{
    const std::string trimmed = Trim(Value);
    if (Param.GetValue() != trimmed)
        Param.SetValue(trimmed);
}

void StoreChanged(TCardinalParam& Param, std::uint32_t Value)
{
    if (Param.GetValue() != Value)
        Param.SetValue(Value);
}

}  // namespace

TVorbelOptions::TVorbelOptions(const std::string& FileName)
    : TCfgOptions(FileName),
      Site(std::make_unique<TStringParam>(this, "Path", "Site")),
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
      UseLog(std::make_unique<TCardinalParam>(this, "Native", "UseLog"))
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
    return static_cast<std::int32_t>(Top->GetValue());
}

void TVorbelOptions::SetTop(std::int32_t v)
{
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

std::unique_ptr<TVorbelOptions> VorbelOptions;

std::string VorbelOptionsFileName()
{
    return ExecutableFolder() + "vorbel.cfg";
}

void InitVorbelOptions(const std::string& FileName)
{
    VorbelOptions = std::make_unique<TVorbelOptions>(FileName);
}

void FreeVorbelOptions()
{
    VorbelOptions.reset();
}

}  // namespace vorbel
