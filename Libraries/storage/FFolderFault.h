#pragma once

// A write that failed because of the folder it writes in, as the system told it and the
// folder's own state bears out: no room left, the folder gone from its place, or the folder
// no longer writable. Anything else is no fault of the folder's.

#include "FException.h"

enum class FFolderFault : int { kNone = 0, kNoRoom = 1, kGone = 2, kReadOnly = 3 };

// Carried by the exceptions below, whatever their family.
class FFolderFaultMark
{
public:
    explicit FFolderFaultMark(FFolderFault fault) : m_eFault(fault) {}
    virtual ~FFolderFaultMark() = default;
    FFolderFault GetFolderFault() const { return m_eFault; }

private:
    FFolderFault m_eFault;
};

// The file could not be made (or its folder held) for the folder's fault.
class FExceptionFolderOpenFault : public FExceptionFileOpen, public FFolderFaultMark
{
public:
    FExceptionFolderOpenFault(const char* message, FFolderFault fault)
        : FExceptionFileOpen(message), FFolderFaultMark(fault)
    {
    }
};

// The file could not be written or put in place for the folder's fault.
class FExceptionFolderWriteFault : public FExceptionFileWrite, public FFolderFaultMark
{
public:
    FExceptionFolderWriteFault(const char* message, FFolderFault fault)
        : FExceptionFileWrite(message), FFolderFaultMark(fault)
    {
    }
};

// The folder's fault an exception carries; kNone for any other.
inline FFolderFault FolderFaultOf(const FException& e)
{
    const auto* mark = dynamic_cast<const FFolderFaultMark*>(&e);
    return mark ? mark->GetFolderFault() : FFolderFault::kNone;
}
