#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace vorbel::test {

// The whole content of a file as bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace vorbel::test
