#pragma once

#include "CfgFile/CfgParams.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorbel {

// The program's own options: the site root last served and the five before it, the main window's
// position, the user-interface language, the request log and live reload switches and the port.
// Each setter writes the file only when the stored value changes. Main thread only.
class TVorbelOptions : public TCfgOptions {
public:
    // Opens FileName as TCfgOptions does (and throws as it does), then declares the parameters.
    explicit TVorbelOptions(const std::string& FileName);
    // Frees the parameters, then the document; nothing is written.
    ~TVorbelOptions() override;

    // The stored text trimmed of blanks and control characters.
    std::string GetSite();
    // Stores s trimmed, when that differs from the stored text.
    void SetSite(const std::string& s);
    std::string GetHist1() { return GetHist(0); }
    std::string GetHist2() { return GetHist(1); }
    std::string GetHist3() { return GetHist(2); }
    std::string GetHist4() { return GetHist(3); }
    std::string GetHist5() { return GetHist(4); }
    void SetHist1(const std::string& s) { SetHist(0, s); }
    void SetHist2(const std::string& s) { SetHist(1, s); }
    void SetHist3(const std::string& s) { SetHist(2, s); }
    void SetHist4(const std::string& s) { SetHist(3, s); }
    void SetHist5(const std::string& s) { SetHist(4, s); }

    // The window's edges, signed, stored as their unsigned 32-bit patterns.
    std::int32_t GetTop();
    void SetTop(std::int32_t v);
    std::int32_t GetLeft();
    void SetLeft(std::int32_t v);

    // "ENG", "RUS" or "UKR" as stored (trimmed, letter case counts); any other text reads "ENG".
    std::string GetLang();
    // Stores any text, trimmed, as SetSite does.
    void SetLang(const std::string& s);

    // True when the stored value is not 0.
    bool GetUseLog();
    // Stores 1 or 0.
    void SetUseLog(bool b);

    // Whether pages reload on save: true when the stored value is not 0 (off when missing).
    bool GetLiveReload();
    // Stores 1 or 0.
    void SetLiveReload(bool b);

    // The port to serve on, 1 to 65535; 80 when the key is missing or holds anything else.
    std::uint16_t GetPort();
    // Whether connections carry several requests each: false only when the key holds 0 (in any
    // number of zeros, as the file writes its numbers), true when it is missing or holds anything else.
    bool GetKeepAlive();

    // The switches (UseLog, LiveReload, KeepAlive) whose stored text is no number, each as
    // "Key=text" in the file's order; their getters answer the default for them. Empty or missing
    // keys are no fault.
    std::vector<std::string> SwitchesNotNumbers();

private:
    std::string GetHist(std::size_t Index);
    void SetHist(std::size_t Index, const std::string& s);

    // The parameters in the order the file's keys are declared.
    std::unique_ptr<TStringParam> Site;
    std::unique_ptr<TCardinalParam> Top;
    std::unique_ptr<TCardinalParam> Left;
    // Carried for the files that have them; nothing in the program reads or writes them.
    std::unique_ptr<TCardinalParam> TestDate;
    std::unique_ptr<TStringParam> LastVersion;
    std::array<std::unique_ptr<TStringParam>, 5> Hist;
    std::unique_ptr<TStringParam> Lang;
    std::unique_ptr<TCardinalParam> UseLog;
    // Held as text: people write a port in decimal, the program never writes it.
    std::unique_ptr<TStringParam> Port;
    // Held as text, since a missing key means on; the program never writes it.
    std::unique_ptr<TStringParam> KeepAlive;
    std::unique_ptr<TCardinalParam> LiveReload;
};

// The program's one option set, between InitVorbelOptions and FreeVorbelOptions.
extern std::unique_ptr<TVorbelOptions> VorbelOptions;

// The program's options file "vorbel.cfg": beside the executable, or in the user's configuration
// folder when the executable's folder is not the user's to write (see UserFileName).
std::string VorbelOptionsFileName();

// Start-up step: creates VorbelOptions bound to FileName. Throws Exception
// "Error while open <FileName>" when the file cannot be opened.
void InitVorbelOptions(const std::string& FileName = VorbelOptionsFileName());
// Shut-down step: frees VorbelOptions; nothing is written.
void FreeVorbelOptions();

}  // namespace vorbel
