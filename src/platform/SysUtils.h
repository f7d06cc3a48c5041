#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>

namespace vorbel {

// The root of every failure the program raises: an exception that carries a message text.
class Exception : public std::exception {
public:
    explicit Exception(std::string AMessage);
    ~Exception() override = default;

    const char* what() const noexcept override { return Message.c_str(); }
    // The name of the most derived class, for reports that name the exception's kind.
    std::string ClassName() const;

    std::string Message;
};

// The name of the class Type, without its namespace (std::out_of_range is "out_of_range").
std::string ClassNameOf(const std::type_info& Type);

// A failed assertion; its message reads "<text> (<source>, line <n>)".
class EAssertionFailed : public Exception {
public:
    EAssertionFailed(const std::string& Text, const std::string& Source, int Line);
};

// Throws EAssertionFailed when Condition is false. The text becomes a string only then, so that a
// check on a hot path costs no allocation.
void Assert(bool Condition, std::string_view Text, const char* Source, int Line);

// An input/output failure of a file, carrying the operating system's error code.
class EInOutError : public Exception {
public:
    EInOutError(int AErrorCode, std::string AMessage);
    int ErrorCode;
};

// The error code of an open refused because another process holds the file.
inline constexpr int ErrorSharingViolation = 32;

// An EInOutError for an errno value, with the system's text for it.
EInOutError InOutErrorFromErrno(int ErrorNumber);

// The system's text for an errno value.
std::string SysErrorMessage(int ErrorNumber);

// ASCII-only case folding and comparison, for protocol tokens and names.
std::string LowerCase(std::string Text);
std::string UpperCase(std::string Text);
bool SameText(const std::string& A, const std::string& B);

// Removes blanks and control characters (bytes up to 32) from the ends.
std::string Trim(const std::string& Text);
std::string TrimLeft(const std::string& Text);
std::string TrimRight(const std::string& Text);

}  // namespace vorbel
