#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <clocale>
#include <stdlib.h>

namespace vorbel::test {

// A fresh folder under the temp folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorbel-test-XXXXXX").string();
        Path = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Writes Content to the file at Relative (folders created as needed); returns its full path.
    std::string Write(const std::string& Relative, const std::string& Content = "x") const
    {
        const auto file = std::filesystem::path(Path) / Relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << Content;
        return file.string();
    }

    std::string MakeDir(const std::string& Relative) const
    {
        const auto folder = std::filesystem::path(Path) / Relative;
        std::filesystem::create_directories(folder);
        return folder.string();
    }

    std::string Path;
};

// Sets the process locale (all categories) for a test, and restores the old one after it.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* Name) : Saved(::setlocale(LC_ALL, nullptr))
    {
        Active = ::setlocale(LC_ALL, Name) != nullptr;
    }
    ~ScopedLocale() { ::setlocale(LC_ALL, Saved.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    bool Active = false;

private:
    std::string Saved;
};

}  // namespace vorbel::test
