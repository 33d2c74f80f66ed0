// ds_library.cpp - LIBREF and LIBNAME: library references; CEXIST: catalogs.
#include <algorithm>
#include <cstring>

#include "dataset/ds_host.h"
#include "dataset/ds_options.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "frame/fn_text.h"

namespace vak {
namespace {

// Answers three questions about libraries and catalogs: whether a library reference is assigned
// and opens, whether one can be assigned or cleared, and whether a catalog or an entry in it
// exists. Each function sets its numeric result to 0 first, so an early return reads as "no".
// FnLibref searches the host's list, then tries an open; FnLibname hands its arguments to the
// host; FnCexist parses a name and opens the catalog it names. Library names travel as 8-byte,
// blank-padded fields without a terminator, so their width is always passed or implied.
constexpr uint32_t kStatusMask = 0x803FFFFFu;
constexpr uint32_t kEndOfList = 0x801;
constexpr uint32_t kOpenedWithoutCheck = 0x8000080Bu;  // assigned, not openable for checking: fine
constexpr int32_t kStatusNotAssigned = static_cast<int32_t>(0x80403806u);
constexpr int32_t kStatusMissingArg = static_cast<int32_t>(0x8001C803u);
constexpr int32_t kStatusLibrefTooLong = static_cast<int32_t>(0x8001F857u);
constexpr int32_t kStatusAssignedWithWarnings = 0x0401F941;
constexpr uint32_t kCatalogLocked = 0x8000381Fu;
constexpr uint32_t kCatalogInUse = 0x80003819u;
constexpr int32_t kGroupArgTooLong = 744;
constexpr int32_t kMsgArgTooLong = 221;
constexpr int32_t kLibrefWidth = 8;

// The library record of the list and lookup services.
struct LibraryRecord {
    char libref[8];
    uint8_t host8[28];
    uint8_t flags;  // kConcatenation
    uint8_t host37[19];
    uint32_t members;
    uint8_t host60[196];
};
// The host fills this record through an untyped pointer, so its size and offsets are a binary
// contract: 8 + 28 puts flags at 36, 36 + 1 + 19 puts members at 56, and 60 + 196 makes 256.
static_assert(sizeof(LibraryRecord) == 256);
static_assert(offsetof(LibraryRecord, flags) == 36);
static_assert(offsetof(LibraryRecord, members) == 56);
constexpr uint8_t kConcatenation = 0x1;

// The mask drops bits 22 to 30 and keeps the sign bit, so 0x8040080B matches kOpenedWithoutCheck
// (0x8000080B). A code that has any dropped bit set can never match.
bool Masked(int32_t status, uint32_t code) { return (static_cast<uint32_t>(status) & kStatusMask) == code; }

// Argument k copied into an 8-character field and upper-cased.
void Libref8(const CallFrame* frame, int32_t k, char* field) {
    TextArg arg = CharArg(frame, k);
    CopyPadded(arg.text, arg.length, field, kLibrefWidth);
    UpperInPlace(field, kLibrefWidth);
}

// Opens and closes a library (member 0) or a member of a concatenation;
// the open's status.
int32_t TryOpen(const char* lib8, int64_t member) {
    void* library = nullptr;
    const int32_t status = HostLibraryOpen(lib8, &library, member);
    // Only a status of exactly 0 leads to the close. Other values go back unchanged, which lets
    // FnLibref recognize kOpenedWithoutCheck.
    if (status == 0) HostLibraryClose(lib8, library, member);
    return status;
}

// Finds the assigned library; false when the list ends first.
bool FindLibrary(const char* lib8, LibraryRecord* record) {
    uint64_t iterator = 0;
    for (;;) {
        // Remembers the cursor so that a failing call can be judged: if the cursor moved, that
        // entry is skipped and the search goes on; if it did not, repeating the call could loop
        // forever.
        const uint64_t before = iterator;
        const int32_t status = HostLibraryNext(&iterator, record);
        if (Masked(status, kEndOfList)) return false;
        if (status != 0) {
            if (iterator == before) return false;  // a list that stops moving ends here
            continue;
        }
        // All eight bytes are compared, so lib8 must be blank-padded and upper-cased as Libref8
        // leaves it. On a match the record keeps the entry for CheckLibrary.
        if (std::memcmp(record->libref, lib8, kLibrefWidth) == 0) return true;
    }
}

// Refreshes the record, then judges the library by one open. For a concatenation that is the first
// member the host can deliver: if the first fetch fails and the second succeeds, the second
// member's open status is the answer and later members are not tried.
int32_t CheckLibrary(LibraryRecord* record) {
    if (int32_t status = HostLibraryLookup(record); status != 0) return status;
    if (!(record->flags & kConcatenation)) return TryOpen(record->libref, 0);
    // A concatenation without members has nothing to open and counts as success.
    if (record->members == 0) return 0;
    uint64_t member = 0;
    int32_t status = 0;
    for (uint32_t k = 0; k < record->members; ++k) {
        status = HostLibraryNextMember(&member, record);
        // The cursor value left by the successful fetch doubles as the member number for the open.
        if (status == 0) return TryOpen(record->libref, static_cast<int64_t>(member));
    }
    // Reached only when every fetch failed; the last failure is reported.
    return status;
}

}  // namespace

int32_t FnLibref(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    SetNumResult(result, 0);
    TextArg arg = CharArg(frame, 0);
    const int32_t lead = arg.length > 0 ? SkipChar(arg.text, arg.length, ' ') : -1;
    // Measures the name without blanks on either side: "  MYLIB " gives lead 2 and length 5. An
    // empty or all-blank argument gives 0 and so never triggers the length message.
    const int32_t measured = lead < 0 ? 0 : static_cast<int32_t>(TrimmedLength(arg.text + lead, arg.length - lead));
    if (measured > kLibrefWidth)
        HostGroupMessage(task, kGroupArgTooLong, kMsgArgTooLong, "LIBREF", measured > 32767 ? 32767 : measured,
                         arg.text + lead, kLibrefWidth);

    char libref[kLibrefWidth];
    Libref8(frame, 0, libref);

    LibraryRecord record{};
    int32_t outcome = 0;
    if (!FindLibrary(libref, &record)) {
        // The field has no terminator, so its width goes along with the pointer. The insert is
        // handed over before ResultFromStatus receives the status.
        HostMsgInserts(1, static_cast<const void*>(libref), kLibrefWidth);
        outcome = kStatusNotAssigned;
    } else {
        outcome = CheckLibrary(&record);
    }
    if (Masked(outcome, kOpenedWithoutCheck)) outcome = 0;
    return ResultFromStatus(frame, result, outcome);
}

// The number of arguments selects the action: a lone reference, or one with an empty second
// argument, clears it; everything else assigns. The length check comes before both, so an overlong
// name neither clears nor assigns anything.
int32_t FnLibname(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    SetNumResult(result, 0);
    if (!ArgPresent(frame, 0)) {
        SetStatus(task, kStatusMissingArg);
        return kStatusOk;
    }

    char libref[kLibrefWidth];
    Libref8(frame, 0, libref);
    const TextArg name = TrimmedArg(frame, 0);
    if (name.length > kLibrefWidth) {
        HostMsgInserts(2, static_cast<const void*>(&name.length), 4, static_cast<const void*>(name.text),
                       static_cast<int>(name.length));
        return ResultFromStatus(frame, result, kStatusLibrefTooLong);
    }

    const int32_t count = ArgCount(frame);
    // An empty path clears only when it is the last argument. With three or four arguments the
    // call goes on to the assignment, with the empty path passed along.
    if (count == 1 || (count == 2 && !CharArgGiven(frame, 1)))
        return ResultFromStatus(frame, result, HostLibraryClear(libref));

    char engine[kLibrefWidth];
    // Without a third argument the engine stays all blanks.
    std::memset(engine, ' ', sizeof engine);
    if (count >= 3 && ArgPresent(frame, 2)) Libref8(frame, 2, engine);

    // The scanner stays null unless a fourth argument is present, and HostLibraryAssign accepts
    // null as "no options".
    OptionScan options{nullptr, nullptr};
    if (count == 4 && ArgPresent(frame, 3)) {
        const TextArg text = CharArg(frame, 3);
        if (int32_t status = StartOptionScan(task, text.text, text.length, &options); status != 0)
            return ResultFromStatus(frame, result, status);
    }

    const TextArg path = TrimmedArg(frame, 1);
    const int32_t first = path.length > 0 ? SkipChar(path.text, path.length, ' ') : -1;
    // Leading blanks do not hide the parenthesis: "  ('a' 'b')" gives first 2 and flag 1.
    const int32_t parenFlag = first >= 0 && path.text[first] == '(' ? 1 : 0;
    int32_t status = HostLibraryAssign(libref, engine, path.text, path.length, parenFlag, options.scanner);
    // The scan may end only after the assignment, because the host reads the options from the
    // scanner during that call.
    EndOptionScan(task, &options);

    if (status == kStatusAssignedWithWarnings) status = 0;
    return ResultFromStatus(frame, result, status);
}

int32_t FnCexist(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    SetNumResult(result, 0);
    bool update = false;
    if (ArgCount(frame) >= 2 && ArgPresent(frame, 1)) {
        const TextArg access = CharArg(frame, 1);
        // One letter, in either case, asks for update access; any other text is refused before the
        // name is even parsed.
        update = ComparePadded(access.text, access.length, "u", 1) == 0 ||
                 ComparePadded(access.text, access.length, "U", 1) == 0;
        if (!update) {
            SetStatus(task, kStatusMissingArg);
            return kStatusOk;
        }
    }
    if (!ArgPresent(frame, 0)) {
        SetStatus(task, kStatusMissingArg);
        return kStatusOk;
    }

    const TextArg name = CharArg(frame, 0);
    NamePart parts[4] = {};
    int32_t count = 0;
    int32_t status = HostParseName(name.text, name.length, &count, parts);
    if (status != 0 || count < 1 || count > 4) {
        SetOwnMessage(task, CurrentServiceHandle(), "%1zInvalid data set or catalog name %*s.",
                      name.length > 32767 ? 32767 : name.length, name.text);
        return kStatusOk;
    }

    // Library, catalog, entry and type by the number of parts.
    static const NamePart kBlank = {0, {}};
    static const NamePart kProgram = {7, {'P', 'R', 'O', 'G', 'R', 'A', 'M'}};
    // The parser's slots depend on the count. "CAT" sits in parts[2] and gets a blank library;
    // "LIB.CAT" fills parts[2] and parts[3]; with three or four names the parts run in order from
    // parts[0]. With three names the type defaults to PROGRAM.
    const NamePart* library = count == 1 ? &kBlank : count == 2 ? &parts[2] : &parts[0];
    const NamePart* catalogName = count == 1 ? &parts[2] : count == 2 ? &parts[3] : &parts[1];
    const NamePart* entryName = count >= 3 ? &parts[2] : nullptr;
    const NamePart* entryType = count == 4 ? &parts[3] : &kProgram;
    if (count == 4) UpperInPlace(parts[3].text, std::clamp<int32_t>(parts[3].length, 0, 32));

    CatalogRequest request{};
    CopyPadded(library->text, std::clamp<int32_t>(library->length, 0, 32), request.library, kLibrefWidth);
    request.catalogLength = catalogName->length;
    std::memcpy(request.catalog, catalogName->text, sizeof request.catalog);
    request.access = kCatalogRead;
    request.task = task;
    void* catalog = nullptr;
    status = HostCatalogOpen(&request, &catalog);
    if (status == 0 && update) {
        // Update access is tried only after a read open worked, and the read handle is closed
        // first so that the two opens never overlap.
        HostCatalogClose(catalog);
        catalog = nullptr;
        request.access = kCatalogUpdate;
        status = HostCatalogOpen(&request, &catalog);
    }
    // Keeps the cleanup at the end from closing a handle that a failed open may have left behind.
    if (status != 0) catalog = nullptr;

    if (status == 0) {
        if (!entryName) {
            SetNumResult(result, 1);
        } else {
            EntryRequest entry{};
            entry.catalog = catalog;
            entry.entryLength = entryName->length;
            std::memcpy(entry.entry, entryName->text, sizeof entry.entry);
            CopyPadded(entryType->text, std::clamp<int32_t>(entryType->length, 0, 32), entry.entryType,
                       sizeof entry.entryType);
            status = HostEntryLookup(&entry);
            if (status == 0) SetNumResult(result, 1);
        }
    }
    // A locked or busy catalog exists: enough when reading is all that is asked.
    if (!update && (Masked(status, kCatalogLocked) || Masked(status, kCatalogInUse))) {
        // Clearing the status as well makes SetStatus record success next to the result 1.
        SetNumResult(result, 1);
        status = 0;
    }

    if (catalog) HostCatalogClose(catalog);
    SetStatus(task, status);
    return kStatusOk;
}

}  // namespace vak
