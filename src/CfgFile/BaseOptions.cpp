/*
 * Opens one INI document, retrying when needed, and moves parameter values between it and TParam
 * objects through each parameter's Reader callbacks. A parameter's Load or Save calls its owner's
 * LoadParam or SaveParam, which runs OnRead or OnWrite on IniFile; saving then rewrites the whole
 * file. Every failure stops at the parameter, which clears its value.
 */
#include "CfgFile/BaseOptions.h"

#include "platform/SysUtils.h"

#include <thread>

namespace vorbel {

namespace {

constexpr const char* SourceFile = "CfgFile/BaseOptions.cpp";

}  // namespace

TCfgOptions::TCfgOptions(const std::string& FileName, std::chrono::milliseconds RetryInterval)
{
    // With the defaults the constructor waits through at most 19 pauses of 150 ms, 2850 ms in all,
    // since no pause follows the last attempt.
    for (int attempt = 1; attempt <= OpenAttempts; ++attempt) {
        try {
            IniFile = std::make_unique<TMemIniFile>(FileName);
            return;
        } catch (const std::exception&) {
            // Another process may be writing the file just now: give it time to finish.
            if (attempt < OpenAttempts)
                std::this_thread::sleep_for(RetryInterval);
        }
    }
    throw Exception("Error while open " + FileName);
}

void TCfgOptions::LoadParam(TParam& Param)
{
    Param.Reader->OnRead(*IniFile);
}

void TCfgOptions::SaveParam(TParam& Param)
{
    Param.Reader->OnWrite(*IniFile);
    IniFile->UpdateFile();
}

TParam::TParam(TCfgOptions* AOwner, const std::string& AscName, const std::string& AprName)
    : Owner(AOwner), scName(AscName), prName(AprName)
{
    Assert(Owner != nullptr, "Not assigned owner param of constructor", SourceFile, __LINE__);
    Assert(!scName.empty(), "Empty scName parameter of constructor", SourceFile, __LINE__);
    Assert(!prName.empty(), "Empty prName parameter of constructor", SourceFile, __LINE__);
}

void TParam::Load()
{
    // A value that is not empty is never read again, so a later change to the document does not
    // reach it.
    if (!IsEmpty())
        return;
    try {
        Owner->LoadParam(*this);
    } catch (...) {
        Clear();
    }
}

void TParam::Save()
{
    try {
        Owner->SaveParam(*this);
    } catch (...) {
        Clear();
    }
}

}  // namespace vorbel
