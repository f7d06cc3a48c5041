// The INI reader on any file content, then a save and a second read, then one value written.
//
// Invariants: whatever a file holds, the document saved from it reads back to the same document
// (parse, save, parse gives the same text); a value written under a plain section and key reads
// back the same, before and after a save. Plain: no line end or zero byte, no blank or control at
// either end, a key without "=" that does not start like a comment or a section.

#include "CfgFile/MemIniFile.h"
#include "FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace vorbel::fuzz {
namespace {

std::string Folder;    // a fresh temporary folder
std::string FileName;  // the INI file in it

void RemoveFolder()
{
    unlink(FileName.c_str());
    rmdir(Folder.c_str());
}

// Every save syncs its file, so the file lives in memory where the system has such a folder.
void MakeFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string parent = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp && *tmp ? tmp : "/tmp";
    std::string pattern = parent + "/vorbel-ini-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        Fail("cannot make a temporary folder");
    Folder = pattern;
    FileName = Folder + "/fuzz.cfg";
    std::atexit(RemoveFolder);
}

bool IsPlain(const std::string& Text)
{
    return Text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos && Trim(Text) == Text;
}

bool IsPlainKey(const std::string& Ident)
{
    return !Ident.empty() && IsPlain(Ident) && Ident.find('=') == std::string::npos && Ident[0] != ';' &&
           Ident[0] != '[';
}

void CheckRoundTrip(const std::string& Content)
{
    std::ofstream(FileName, std::ios::binary | std::ios::trunc) << Content;
    const TMemIniFile first(FileName);
    const std::string text = first.GetText();
    first.UpdateFile();
    const TMemIniFile second(FileName);
    if (second.GetText() != text)
        Fail("the saved document " + Shown(text) + " reads back as " + Shown(second.GetText()));
}

void CheckWrite(const std::string& Section, const std::string& Ident, const std::string& Value)
{
    TMemIniFile ini(FileName);
    ini.WriteString(Section, Ident, Value);
    const std::string missing("\x01missing", 8);
    const std::string what = "[" + Shown(Section) + "] " + Shown(Ident) + "=" + Shown(Value);
    if (ini.ReadString(Section, Ident, missing) != Value)
        Fail(what + " reads back as " + Shown(ini.ReadString(Section, Ident, missing)));
    ini.UpdateFile();
    const TMemIniFile saved(FileName);
    if (saved.ReadString(Section, Ident, missing) != Value)
        Fail(what + " reads back after a save as " + Shown(saved.ReadString(Section, Ident, missing)));
    if (saved.GetText() != ini.GetText())
        Fail(what + " changes the document on its way through the file: " + Shown(saved.GetText()));
}

}  // namespace
}  // namespace vorbel::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vorbel::fuzz::MakeFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    FuzzedDataProvider data(Data, Size);
    const std::string section = data.ConsumeRandomLengthString(24);
    const std::string ident = data.ConsumeRandomLengthString(24);
    const std::string value = data.ConsumeRandomLengthString(64);
    vorbel::fuzz::CheckRoundTrip(data.ConsumeRemainingBytesAsString());
    if (vorbel::fuzz::IsPlain(section) && vorbel::fuzz::IsPlainKey(ident) && vorbel::fuzz::IsPlain(value))
        vorbel::fuzz::CheckWrite(section, ident, value);
    return 0;
}
