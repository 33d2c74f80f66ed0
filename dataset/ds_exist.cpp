// ds_exist.cpp - EXIST: members and catalog entries, without opening them.
#include <algorithm>
#include <cstring>

#include "dataset/ds_common.h"
#include "dataset/ds_host.h"
#include "dataset/ds_open.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "frame/fn_text.h"

namespace vak {
namespace {

// Answers whether a named member or catalog entry exists, giving 1 or 0. The name is split into
// parts: one or two lead to a member lookup through MemberExists, three or four to a catalog that
// is opened, searched for the entry and closed again. An absent object is not an error of the
// call: the function returns kStatusOk and the reason is left in the task's status. Only a
// generation argument that GenerationLookup refuses rejects the call.
constexpr int32_t kStatusBadName = static_cast<int32_t>(0x8041F811u);
constexpr int32_t kStatusLibraryTooLong = static_cast<int32_t>(0x8001F860u);
constexpr int32_t kStatusMemberMissing = static_cast<int32_t>(0x8000380Fu);
// The same condition as kStatusMemberMissing with severity bit 22 set. StatusClass removes that
// bit, so comparisons use the plain form and this one is what gets recorded.
constexpr int32_t kStatusMemberMissingMessage = static_cast<int32_t>(0x8040380Fu);
constexpr int32_t kStatusNotAvailable = 0x380D;

// Bounds a parsed length by the part's text, so the copies below cannot read past it.
int32_t PartLength(const NamePart& part) { return std::clamp<int32_t>(part.length, 0, sizeof part.text); }

void InsertRecord(const NameRecord* name) {
    HostMsgInserts(1, static_cast<const void*>(name), static_cast<int>(sizeof *name));
}

// 1 when the member exists; records the outcome.
double MemberExists(void* task, NameRecord* name) {
    const int32_t status = HostMemberLookup(name);
    if (status == 0) {
        SetStatus(task, 0);
        return 1;
    }
    if (StatusClass(status) == kStatusMemberMissing) {
        InsertRecord(name);
        SetStatus(task, kStatusMemberMissingMessage);
    } else if (StatusClass(status) == kStatusNotAvailable) {
        InsertRecord(name);
        SetStatus(task, kStatusNotAvailable);
    } else {
        SetStatus(task, status);
    }
    return 0;
}

}  // namespace

int32_t FnExist(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    const int32_t argc = ArgCount(frame);
    // Stored first, so that the paths that find nothing need not touch the result again.
    SetNumResult(result, 0);
    NameRecord name{};
    std::memcpy(name.memberType, "DATA    ", sizeof name.memberType);

    if (argc >= 2 && CharArgGiven(frame, 1)) {
        const TextArg type = CharArg(frame, 1);
        CopyPadded(type.text, type.length, name.memberType, sizeof name.memberType);
        UpperInPlace(name.memberType, sizeof name.memberType);
    }

    TextArg text = CharArg(frame, 0);
    // Without a name the lookup is for _LAST_, passed through the same parsing as a given name.
    if (argc == 0 || !CharArgGiven(frame, 0)) text = {"_LAST_", 6};

    NamePart parts[4] = {};
    int32_t count = 0;
    const int32_t status = HostParseName(text.text, text.length, &count, parts);
    if (status != 0 || count < 1 || count > 4) {
        // The type is saved around the memset because the message record is rebuilt from zero but
        // must still show the requested type. The unparsed text stands in as the member name, cut
        // to the field.
        char type[sizeof name.memberType];
        std::memcpy(type, name.memberType, sizeof type);
        std::memset(&name, 0, sizeof name);
        std::memcpy(name.memberType, type, sizeof type);
        DefaultLibrary(name.library);
        name.memberLength = static_cast<int16_t>(std::clamp<int32_t>(text.length, 0, sizeof name.member));
        CopyPadded(text.text, name.memberLength, name.member, sizeof name.member);
        InsertRecord(&name);
        SetStatus(task, kStatusBadName);
        return kStatusOk;
    }

    if (count <= 2) {
        // The parts of short names sit at the end of the array: a single name is in parts[2],
        // while a two-part name has its library in parts[2] and its member in parts[3].
        const NamePart& member = parts[3 - (count == 1 ? 1 : 0)];
        if (count == 1) {
            std::memset(name.library, ' ', sizeof name.library);
        } else {
            const NamePart& library = parts[2];
            // An overlong library is refused instead of cut, since the shortened text could name a
            // different library.
            if (library.length > static_cast<int16_t>(sizeof name.library)) {
                HostMsgInserts(1, static_cast<const void*>(library.text), static_cast<int>(PartLength(library)));
                SetStatus(task, kStatusLibraryTooLong);
                return kStatusOk;
            }
            CopyPadded(library.text, PartLength(library), name.library, sizeof name.library);
            UpperInPlace(name.library, sizeof name.library);
        }
        name.memberLength = static_cast<int16_t>(PartLength(member));
        CopyPadded(member.text, name.memberLength, name.member, sizeof name.member);

        if (argc == 3 && ArgPresent(frame, 2)) {
            // GenerationLookup reports the offending argument counted from 1, while RejectArg
            // counts from 0.
            if (int32_t k = GenerationLookup(frame, &name); k != 0)
                return RejectArg(frame, k - 1, kStatusBadIdentifier);
        }
        SetNumResult(result, MemberExists(task, &name));
        return kStatusOk;
    }

    // A catalog entry: library, catalog, entry and type.
    CatalogRequest catalog{};
    CopyPadded(parts[0].text, PartLength(parts[0]), catalog.library, sizeof catalog.library);
    catalog.catalogLength = static_cast<int16_t>(PartLength(parts[1]));
    std::memcpy(catalog.catalog, parts[1].text, sizeof catalog.catalog);
    catalog.access = kCatalogRead;
    catalog.task = task;
    void* handle = nullptr;
    int32_t last = HostCatalogOpen(&catalog, &handle);
    if (last == 0) {
        EntryRequest entry{};
        entry.catalog = handle;
        entry.entryLength = static_cast<int16_t>(PartLength(parts[2]));
        std::memcpy(entry.entry, parts[2].text, sizeof entry.entry);
        // A fourth part is the entry type; a three-part name is looked up as PROGRAM.
        if (count == 4)
            CopyPadded(parts[3].text, PartLength(parts[3]), entry.entryType, sizeof entry.entryType);
        else
            CopyPadded("PROGRAM", 7, entry.entryType, sizeof entry.entryType);
        last = HostEntryLookup(&entry);
        if (last == 0) SetNumResult(result, 1);
    } else {
        handle = nullptr;
    }
    // The catalog is closed whether or not the entry was found, and the status recorded afterwards
    // is that of the open or the lookup.
    if (handle) HostCatalogClose(handle);
    SetStatus(task, last);
    return kStatusOk;
}

}  // namespace vak
