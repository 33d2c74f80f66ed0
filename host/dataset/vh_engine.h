// vh_engine.h - the stand-in host's data set engine: what tests and tools
// see of it (docs/engine.md describes the engine).
//
//  * Data sets and views are the member files of host/vh_dsfile.h; every
//    open maps its own file, so handles share nothing while they read.
//  * Open and close bookkeeping (handles, SET bindings, parsed option sets)
//    is guarded by one mutex; reads through a handle touch only that handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/core/vh_host.h"

namespace vh {

// Trace and failure-injection identity of the calls that do not go through a
// vector: entry 0 and 1 of an engine handle's method table, entry 2 the
// direct copy routine of a SET binding.
inline constexpr int32_t kTraceEngineMethod = -7;

// Statuses of the engine.
inline constexpr int32_t kStatusDsMissing = static_cast<int32_t>(0x8000380Fu);
inline constexpr int32_t kStatusDsUnreadable = static_cast<int32_t>(0x80003875u);  // file, why
inline constexpr int32_t kStatusDsExplained = static_cast<int32_t>(0x8000387Bu);   // one text
inline constexpr int32_t kStatusDsLibrary = static_cast<int32_t>(0x80403806u);     // libref
inline constexpr int32_t kStatusEndOfData = 0x801;
inline constexpr int32_t kStatusDeletedObs = static_cast<int32_t>(0x80003877u);
inline constexpr int32_t kStatusNotByNumber = static_cast<int32_t>(0x80003878u);
inline constexpr int32_t kStatusNoLastDataSet = static_cast<int32_t>(0x80003879u);
inline constexpr int32_t kStatusOptionUnknown = static_cast<int32_t>(0x80001017u);
inline constexpr int32_t kStatusOptionValue = static_cast<int32_t>(0x80001018u);
inline constexpr int32_t kStatusNoSuchVariable = static_cast<int32_t>(0x8001F82Du);
inline constexpr int32_t kStatusNoNote = static_cast<int32_t>(0x8001F84Bu);
inline constexpr int32_t kStatusNoRecord = static_cast<int32_t>(0x8001D84Bu);
inline constexpr int32_t kStatusNoRewind = static_cast<int32_t>(0x8001D84Du);
inline constexpr int32_t kStatusNoBackward = static_cast<int32_t>(0x8001F86Du);
inline constexpr int32_t kStatusBadOpenMode = static_cast<int32_t>(0x8000100Fu);

// Engine attribute values the module relies on.
inline constexpr int32_t kEngineNoteSize = 16;                 // attribute 9, LRID
inline constexpr uint32_t kCapRewind = 0x800000;               // attribute 15
inline constexpr uint32_t kCapRestartRelative = 0x1000000;
inline constexpr uint32_t kCapBackward = 0x4000000;
inline constexpr uint32_t kFurtherNotAbsolute = 0x100;         // attribute 32

struct Host::EngineState {
    EngineState();
    virtual ~EngineState();
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;

    // Open data set handles, live SET bindings, option sets attached to open
    // requests and not yet released.
    size_t OpenDataSets() const;
    size_t LiveBindings() const;
    size_t LiveOptionSets() const;

    // The data set an open of an empty member name opens ("_LAST_").
    void SetLast(std::string_view libref, std::string_view member);
    void ClearLast();
    bool Last(std::string* libref, std::string* member) const;

    // SET bindings of data sets offer a direct copy routine unless withdrawn
    // here (bindings finished afterwards); views never offer one.
    void SetDirectCopy(bool offered);
    bool directCopy() const;

    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Closes every data set the task with this context still has open (newest
// first), committing output as a good close does; reports a NOTE naming each
// through Host::Report, and an ERROR where a close fails.
void CloseTaskDataSets(Host& host, const void* taskContext);

}  // namespace vh
