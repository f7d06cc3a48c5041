/*
 * Implements the exception classes and text helpers declared in SysUtils.h. Each exception keeps a
 * message, and ClassName reports the most derived class through run-time type information and
 * demangling. Assertion and input/output failures build their text from a source position or from
 * the system's text for an errno value. Case folding and trimming work byte by byte on ASCII and
 * return new strings.
 */
#include "platform/SysUtils.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

namespace vorbel {

Exception::Exception(std::string AMessage) : Message(std::move(AMessage)) {}

std::string Exception::ClassName() const
{
    // typeid on *this, a polymorphic object, gives the dynamic type, so a caught EInOutError
    // reports "EInOutError" rather than "Exception".
    return ClassNameOf(typeid(*this));
}

std::string ClassNameOf(const std::type_info& Type)
{
    const char* mangled = Type.name();
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free as the deleter; when it fails, status
    // is nonzero and the mangled name is used as is.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    // Classes are known by their own name, as the user sees them; the namespace adds nothing.
    const auto scope = name.rfind("::");
    // Example: "vorbel::EThread" has "::" at index 6, so substr(8) gives "EThread".
    return scope == std::string::npos ? name : name.substr(scope + 2);
}

EAssertionFailed::EAssertionFailed(const std::string& Text, const std::string& Source, int Line)
    : Exception(Text + " (" + Source + ", line " + std::to_string(Line) + ")")
{
}

void Assert(bool Condition, std::string_view Text, const char* Source, int Line)
{
    if (!Condition)
        throw EAssertionFailed(std::string(Text), Source, Line);
}

EInOutError::EInOutError(int AErrorCode, std::string AMessage)
    : Exception(std::move(AMessage)), ErrorCode(AErrorCode)
{
}

std::string SysErrorMessage(int ErrorNumber)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not live in the buffer.
    return strerror_r(ErrorNumber, buffer, sizeof buffer);
}

EInOutError InOutErrorFromErrno(int ErrorNumber)
{
    return EInOutError(ErrorNumber, SysErrorMessage(ErrorNumber));
}

std::string LowerCase(std::string Text)
{
    for (char& c : Text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return Text;
}

std::string UpperCase(std::string Text)
{
    for (char& c : Text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return Text;
}

bool SameText(const std::string& A, const std::string& B)
{
    // Folding keeps the length, so unequal sizes already mean unequal text and skip both copies.
    return A.size() == B.size() && LowerCase(A) == LowerCase(B);
}

namespace {

bool IsTrimmed(char c)
{
    // The unsigned cast keeps bytes 128 to 255, such as UTF-8 sequences, out of the trimmed range;
    // as signed char they would be negative and be trimmed.
    return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

std::string TrimLeft(const std::string& Text)
{
    std::size_t first = 0;
    while (first < Text.size() && IsTrimmed(Text[first]))
        ++first;
    return Text.substr(first);
}

std::string TrimRight(const std::string& Text)
{
    std::size_t end = Text.size();
    while (end > 0 && IsTrimmed(Text[end - 1]))
        --end;
    return Text.substr(0, end);
}

std::string Trim(const std::string& Text)
{
    return TrimLeft(TrimRight(Text));
}

}  // namespace vorbel
