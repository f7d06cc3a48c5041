/*
 * Maps file extensions to content types. The constructor reads the system list first and then
 * writes the built-in pairs over it, so for the extensions both name, the built-in type is the one
 * kept. Every extension key is stored lower-cased, and lookups lower-case their argument too; the
 * type text is kept as given. A system file that cannot be opened leaves only the built-in types,
 * because the first getline already fails.
 */
#include "http/IdMimeTable.h"

#include "platform/Paths.h"
#include "platform/SysUtils.h"

#include <fstream>
#include <sstream>

namespace vorbel {

namespace {

// What browsers need to get right: documents, scripts (RFC 9239), styles, images, fonts, media.
const std::pair<const char*, const char*> BuiltInTypes[] = {
    {".html", "text/html"},       {".htm", "text/html"},       {".css", "text/css"},
    {".js", "text/javascript"},   {".mjs", "text/javascript"}, {".json", "application/json"},
    {".map", "application/json"}, {".svg", "image/svg+xml"},   {".wasm", "application/wasm"},
    {".png", "image/png"},        {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},        {".webp", "image/webp"},     {".avif", "image/avif"},
    {".ico", "image/x-icon"},     {".woff", "font/woff"},      {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},         {".otf", "font/otf"},        {".txt", "text/plain"},
    {".xml", "application/xml"},  {".pdf", "application/pdf"}, {".mp4", "video/mp4"},
    {".webm", "video/webm"},      {".mp3", "audio/mpeg"},      {".ogg", "audio/ogg"},
    {".wav", "audio/wav"},        {".zip", "application/zip"},
};

}  // namespace

TIdMimeTable::TIdMimeTable(const std::string& SystemTypesFile)
{
    LoadTypesFile(SystemTypesFile);
    // AddMimeType assigns, so these overwrite whatever the system file gave the same extension;
    // that is why they come after LoadTypesFile.
    for (const auto& [extension, type] : BuiltInTypes)
        AddMimeType(extension, type);
}

std::string TIdMimeTable::GetMIMEType(const std::string& Extension) const
{
    const auto found = Types.find(LowerCase(Extension));
    return found == Types.end() ? std::string() : found->second;
}

std::string TIdMimeTable::GetFileMIMEType(const std::string& FileName) const
{
    return GetMIMEType(ExtractFileExt(FileName));
}

void TIdMimeTable::AddMimeType(const std::string& Extension, const std::string& MIMEType)
{
    Types[LowerCase(Extension)] = MIMEType;
}

void TIdMimeTable::LoadTypesFile(const std::string& FileName)
{
    std::ifstream file(FileName);
    std::string line;
    while (std::getline(file, line)) {
        // Cuts everything from a "#" on, so "text/plain txt # note" keeps only "text/plain txt ".
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string type;
        std::string extension;
        // A blank or comment-only line has no first word and is skipped.
        if (!(words >> type))
            continue;
        // The first type that names an extension keeps it, as in the file's own reading order.
        while (words >> extension)
            Types.emplace('.' + LowerCase(extension), type);
    }
}

}  // namespace vorbel
