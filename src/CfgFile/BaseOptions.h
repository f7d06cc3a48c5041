#pragma once

#include "CfgFile/MemIniFile.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vorbel {

class TParam;

// How often and how far apart opening an options file is tried before it counts as failed.
inline constexpr int OpenAttempts = 20;
inline constexpr std::chrono::milliseconds OpenRetryInterval{150};

// An options object bound to one INI file: the file is read once when the object is created, and
// written whole each time one of its parameters is saved. A subclass declares its parameters as
// fields, creates them in its constructor and frees them in its destructor. Main thread only.
class TCfgOptions {
public:
    // Reads FileName into IniFile; a missing file gives an empty document. While the file cannot
    // be opened (another process holds it exclusively, it cannot be read) opening is tried again
    // RetryInterval later, OpenAttempts times in all; then throws Exception
    // "Error while open <FileName>".
    explicit TCfgOptions(const std::string& FileName,
                         std::chrono::milliseconds RetryInterval = OpenRetryInterval);
    // Frees the document; nothing is saved.
    virtual ~TCfgOptions() = default;
    TCfgOptions(const TCfgOptions&) = delete;
    TCfgOptions& operator=(const TCfgOptions&) = delete;

    // Moves Param's value from the document into Param. Throws when the stored text is not valid.
    virtual void LoadParam(TParam& Param);
    // Moves Param's value into the document, then writes the whole document to the file. Throws
    // when the file cannot be written; the document keeps the new value.
    virtual void SaveParam(TParam& Param);

    std::unique_ptr<TMemIniFile> IniFile;
};

// The pair of callbacks through which the options move one parameter's value between the
// parameter and the INI document.
class ICfgReader {
public:
    virtual ~ICfgReader() = default;

    std::function<void(TMemIniFile&)> OnRead;   // reads the value from the document into the parameter
    std::function<void(TMemIniFile&)> OnWrite;  // writes the parameter's value into the document
};

// One typed option, bound to a section and a key of its owner's file. Its value is read from the
// document while it is empty and written through to the file each time it is set; neither ever
// raises, a failure only clears the value.
class TParam {
public:
    // Throws EAssertionFailed when AOwner is null or a name is empty.
    TParam(TCfgOptions* AOwner, const std::string& AscName, const std::string& AprName);
    virtual ~TParam() = default;
    TParam(const TParam&) = delete;
    TParam& operator=(const TParam&) = delete;

    virtual bool IsEmpty() const = 0;
    virtual void Clear() = 0;

    // Reads the value from the owner's document when it is empty; a failure clears it.
    void Load();
    // Writes the value to the owner's document and file; a failure clears it (the document keeps
    // the value, so the next read finds it there again).
    void Save();

    TCfgOptions* Owner;
    std::string scName;  // the section
    std::string prName;  // the key
    std::unique_ptr<ICfgReader> Reader;
};

}  // namespace vorbel
