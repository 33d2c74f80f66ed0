// ef_rename.cpp - DCREATE, RENAME and MODEXIST.
#include <algorithm>
#include <cstring>

#include "contract/vc_dataset.h"
#include "contract/vc_files.h"
#include "dataset/ds_host.h"
#include "dataset/ds_options.h"
#include "extfile/ef_host.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "frame/fn_host.h"
#include "frame/fn_platform.h"
#include "frame/fn_text.h"

namespace vak {
namespace {

// Creates directories, renames library members, catalog entries or external files, and tests
// whether a module can be found. A rename branches early to the external-file call, or splits the
// old name into an OldName, reads the optional arguments, and then goes either to the catalog
// entry path (four levels) or to the member path (one or two levels). Failures go back through
// Fail or RejectArg, and successful calls record status 0 on the task. Names travel as
// blank-padded fields of 8 or 32 characters with a separate length, so lengths are clamped before
// a record is filled.
constexpr int32_t kPathMax = 260;
constexpr int32_t kWidth8 = 8;
constexpr int32_t kMemberWidth = 32;
constexpr int32_t kPasswordBuffer = 128;
// Passed to HostMemberRename when the call has no sixth argument.
constexpr int32_t kGenerationNone = -1000;
constexpr int32_t kStatusBadName = static_cast<int32_t>(0x8041F811u);
constexpr int32_t kStatusBadNewName = static_cast<int32_t>(0x801740E0u);
constexpr int32_t kStatusNewNameLevels = static_cast<int32_t>(0x801740E1u);
constexpr int32_t kStatusNotCatalog = static_cast<int32_t>(0x801740DFu);
constexpr int32_t kStatusBadExtension = static_cast<int32_t>(0x8017210Au);
constexpr int32_t kGroupArgTooLong = 744;
constexpr int32_t kMsgModuleTooLong = 226;

// Clears memory in a way the compiler may not drop as a dead store.
[[gnu::noinline]] void Wipe(void* block, size_t size) {
    // Writes through a volatile pointer count as observable, so the loop survives even when the
    // block is never read again.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(block);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

// Wipes a block when the scope ends, whichever way it ends.
class WipeOnExit {
public:
    // The guard keeps only a pointer and does not own the block. The block must be declared before
    // the guard: destructors run in reverse order, so the wipe then happens while the block is
    // still alive.
    WipeOnExit(void* block, size_t size) : block_(block), size_(size) {}
    ~WipeOnExit() { Wipe(block_, size_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    void* block_;
    size_t size_;
};

// Both sides are read for the full 8 characters, so a literal must be blank-padded to that width,
// as in "VIEW    ".
bool TypeIs(const char* type8, const char* literal8) {
    return ComparePaddedNoCase(type8, kWidth8, literal8, kWidth8, 0) == 0;
}

// Bounds a parsed length to the 32 characters a member field holds: -1 becomes 0 and 40 becomes
// 32.
int32_t PartLength(const NamePart& part) { return std::clamp<int32_t>(part.length, 0, kMemberWidth); }

// What the old name names.
struct OldName {
    int32_t levels = 0;
    char libref[kWidth8];
    NamePart catalog{};  // four levels
    NamePart member{};
    // Meaningful only when levels is 4; RenameEntry is its only reader, and it is called for that
    // case alone.
    char entryType[kWidth8];
};

// Parses a name with 2 part buffers (members) or 4 (anything else);
// false when the parser fails or the levels are not 1 or 2 (also 4 with
// four buffers).
bool ParseOld(const TextArg& name, bool dataOrView, OldName* out) {
    // Zeroed, so a part the parser leaves alone counts as length 0 and is copied out as blanks.
    NamePart parts[4] = {};
    int32_t levels = 0;
    int32_t status = 0;
    const NamePart* libref = nullptr;
    if (dataOrView) {
        status = HostParseName(name.text, name.length, &levels, &parts[0], &parts[1]);
        if (status != 0 || levels < 1 || levels > 2) return false;
        libref = &parts[0];
        out->member = parts[1];
    } else {
        status = HostParseName(name.text, name.length, &levels, parts);
        if (status != 0 || !(levels == 1 || levels == 2 || levels == 4)) return false;
        // With four buffers the place of a part depends on the level count. Two levels, as in A.B,
        // are read from the last pair, parts[2] and parts[3]; one or four levels have the libref
        // in parts[0] and the member or entry in parts[2].
        libref = levels == 2 ? &parts[2] : &parts[0];
        out->member = levels == 2 ? parts[3] : parts[2];
        out->catalog = parts[1];
        CopyPadded(parts[3].text, PartLength(parts[3]), out->entryType, kWidth8);
    }
    out->levels = levels;
    CopyPadded(libref->text, PartLength(*libref), out->libref, kWidth8);
    // The stored length is clamped here, so later code can use member.length as a copy count
    // without checking it again.
    out->member.length = static_cast<int16_t>(PartLength(out->member));
    return true;
}

// The member name of a one-level new name; 0, or the status to reject it with.
int32_t ParseNew(const TextArg& name, bool dataOrView, NamePart* member) {
    // The buffers must be passed just as in ParseOld, because a one-level name is picked from the
    // same slot: parts[1] of two, or parts[2] of four.
    NamePart parts[4] = {};
    int32_t levels = 0;
    const int32_t status = dataOrView ? HostParseName(name.text, name.length, &levels, &parts[0], &parts[1])
                                      : HostParseName(name.text, name.length, &levels, parts);
    if (status != 0 || levels < 1) return kStatusBadNewName;
    if (levels > 1) return kStatusNewNameLevels;
    *member = dataOrView ? parts[1] : parts[2];
    member->length = static_cast<int16_t>(PartLength(*member));
    return 0;
}

// The member length must already lie within 0 to 32, which ParseOld, ParseNew and RejectOldName
// each see to. The record is zeroed first so that fields not set here hold no stray bytes.
void FillNameRecord(NameRecord* record, const char* libref8, const NamePart& member, const char* type8) {
    std::memset(record, 0, sizeof *record);
    std::memcpy(record->library, libref8, kWidth8);
    record->memberLength = member.length;
    CopyPadded(member.text, member.length, record->member, kMemberWidth);
    std::memcpy(record->memberType, type8, kWidth8);
}

// The old name that does not split: the default libref, the name's first
// 32 characters and the member type go into the message.
int32_t RejectOldName(CallFrame* frame, const TextArg& name, const char* type8) {
    LibrefInfo library{};
    std::memset(library.name, ' ', kWidth8);
    // The fallback is written out to 8 characters because FillNameRecord copies exactly that many.
    const char* libref = HostLibraryLookup(&library) == 0 ? library.name : "WORK    ";
    NamePart member{};
    member.length = static_cast<int16_t>(std::clamp<int32_t>(name.length, 0, kMemberWidth));
    if (member.length > 0) std::memcpy(member.text, name.text, static_cast<size_t>(member.length));
    NameRecord record;
    FillNameRecord(&record, libref, member, type8);
    HostMsgInserts(1, static_cast<const void*>(&record), static_cast<int>(sizeof record));
    return RejectArg(frame, 0, kStatusBadName);
}

// Passes the password through the host's extension, when there is one,
// and puts its first 8 characters into the record.  0, or kStatusNoMemory.
// Every copy of the text is wiped before this returns.
int32_t PreparePassword(void* task, const TextArg& value, PasswordRecord* record) {
    char local[kPasswordBuffer];
    // The buffer is never smaller than 128 bytes, so the 8 characters copied into the record at
    // the end always exist. A 10-character value uses the local array, a 200-character one a pool
    // block of 200.
    const int32_t capacity = value.length > kPasswordBuffer ? value.length : kPasswordBuffer;
    char* buffer = local;
    if (value.length > kPasswordBuffer) {
        buffer = static_cast<char*>(PoolAlloc(TaskPool(task), capacity, kPoolRaw));
        if (!buffer) return kStatusNoMemory;
    }
    CopyPadded(value.text, value.length, buffer, capacity);
    int32_t length = value.length;

    ExtensionRecord loader{};
    if (void* extension = PlatformLoadExtension(&loader, "ZVAKDEC")) {
        char* text = nullptr;
        int32_t textLength = 0;
        int32_t status = HostPasswordText(extension, buffer, length, &text, &textLength);
        if (status == -1) status = kStatusBadExtension;
        if (status == 0 && text && textLength > 0) {
            // The whole buffer is cleared before the new text goes in, since a shorter text would
            // otherwise leave the tail of the old one behind.
            Wipe(buffer, static_cast<size_t>(capacity));
            length = std::min(textLength, capacity);  // never past the buffer
            std::memcpy(buffer, text, static_cast<size_t>(length));
            // The record takes 8 characters whatever the length, and the wipe left zeros there. A
            // 5-character text therefore gets blanks at positions 5 to 7.
            if (length < kWidth8) std::memset(buffer + length, ' ', static_cast<size_t>(kWidth8 - length));
        }
        // The text came from the extension, so it is handed back before the extension itself is
        // released.
        if (text) ExtensionFree(extension, text);
        ExtensionRelease(extension);
    }

    record->given = 1;
    std::memcpy(record->text, buffer, kWidth8);
    // Must come before PoolFree, as the block may not be touched once it is back in the pool.
    Wipe(buffer, static_cast<size_t>(capacity));
    if (buffer != local) PoolFree(TaskPool(task), buffer, 0, kPoolFreeNoSize);
    return 0;
}

// Renames an entry of a catalog: the catalog's libref and name, the old
// and new entry names and the entry type; the first failing status.
int32_t RenameEntry(void* task, const OldName& old, const NamePart& newMember, const Description& description) {
    CatalogRequest catalogRequest{};
    std::memcpy(catalogRequest.library, old.libref, kWidth8);
    catalogRequest.catalogLength = static_cast<int16_t>(PartLength(old.catalog));
    std::memcpy(catalogRequest.catalog, old.catalog.text, kMemberWidth);
    catalogRequest.access = kCatalogUpdate;
    catalogRequest.task = task;
    void* catalog = nullptr;
    int32_t status = HostCatalogOpen(&catalogRequest, &catalog);
    if (status != 0) return status;

    EntryRequest newEntry{};
    newEntry.catalog = catalog;
    newEntry.entryLength = newMember.length;
    std::memcpy(newEntry.entry, newMember.text, kMemberWidth);
    std::memcpy(newEntry.entryType, old.entryType, kWidth8);
    // Names that differ only in case count as the same. The rename is then skipped, which lets a
    // call change just the description of an entry.
    const bool same = newMember.length == old.member.length &&
                      ComparePaddedNoCase(newMember.text, newMember.length, old.member.text, old.member.length,
                                          0) == 0;
    if (!same) {
        EntryRequest oldEntry{};
        oldEntry.catalog = catalog;
        oldEntry.entryLength = old.member.length;
        std::memcpy(oldEntry.entry, old.member.text, kMemberWidth);
        std::memcpy(oldEntry.entryType, old.entryType, kWidth8);
        status = HostEntryRename(&oldEntry, &newEntry);
    }
    // Addresses the entry by its new name, so it has to follow the rename.
    if (status == 0 && description.length > 0)
        status = HostEntryAttribute(&newEntry, kEntryDescription, &description);

    // The catalog is closed even after a failed step. A close error is returned only when nothing
    // failed earlier.
    const int32_t closed = HostCatalogClose(catalog);
    return status != 0 ? status : closed;
}

}  // namespace

int32_t FnDcreate(CallFrame* frame, CharValue* result) {
    void* task = TaskOf(frame);
    ClearCharResult(result);
    const TextArg name = TrimmedArg(frame, 0);
    TextArg parent{nullptr, 0};
    if (ArgCount(frame) >= 2 && ArgPresent(frame, 1)) parent = TrimmedArg(frame, 1);

    char path[kPathMax];
    int32_t pathLength = 0;
    const int32_t status = HostDirCreate(path, &pathLength, parent.text, parent.length, name.text, name.length, task);
    if (status != 0) return Fail(frame, status);

    // The reported length is bounded to the path buffer before it is used as a copy count.
    PutCharResult(result, path, std::clamp(pathLength, 0, kPathMax));
    SetStatus(task, 0);
    return kStatusOk;
}

int32_t FnRename(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    const int32_t argc = ArgCount(frame);
    // The result starts as 1 and becomes 0 only on the two success paths, so early returns need
    // not set it.
    SetNumResult(result, 1);
    const TextArg oldName = CharArg(frame, 0);
    const TextArg newName = CharArg(frame, 1);

    // Member type; FILE renames an external file.
    char type[kWidth8];
    // Without a usable third argument the type stays DATA, which makes ParseOld accept one or two
    // levels only; a four-level name needs the type CATALOG.
    std::memcpy(type, "DATA    ", kWidth8);
    if (argc >= 3 && ArgPresent(frame, 2)) {
        const TextArg value = CharArg(frame, 2);
        if (value.length == 4 && ComparePaddedNoCase(value.text, 4, "FILE", 4, 0) == 0) {
            const int32_t status = HostFileRename(oldName.text, oldName.length, newName.text, newName.length, task);
            if (status != 0) return Fail(frame, status);
            SetNumResult(result, 0);
            SetStatus(task, 0);
            return kStatusOk;
        }
        if (CharArgGiven(frame, 2)) CopyPadded(value.text, value.length, type, kWidth8);
    }
    const bool dataOrView = TypeIs(type, "DATA    ") || TypeIs(type, "VIEW    ");

    OldName old;
    if (!ParseOld(oldName, dataOrView, &old)) return RejectOldName(frame, oldName, type);

    Description description{};
    if (argc >= 4 && ArgPresent(frame, 3)) {
        const TextArg value = CharArg(frame, 3);
        description.length = static_cast<int16_t>(std::min(value.length, kDescriptionMax));
        if (description.length > 0)
            std::memcpy(description.text, value.text, static_cast<size_t>(description.length));
    }

    // From here on the password record holds secret text: wiped on every way out.
    PasswordRecord password{};
    WipeOnExit wipePassword(&password, sizeof password);
    GetStatusBlock(task);  // created now, so that recording an outcome cannot stop the task
    if (argc >= 5 && ArgPresent(frame, 4)) {
        if (PreparePassword(task, CharArg(frame, 4), &password) != 0) return Fail(frame, kStatusNoMemory);
    }

    // When no new name is given the old one stands, so for a catalog entry RenameEntry sees equal
    // names and applies only the description.
    NamePart newMember = old.member;
    if (CharArgGiven(frame, 1)) {
        if (int32_t status = ParseNew(newName, dataOrView, &newMember); status != 0)
            return RejectArg(frame, 1, status);
    }

    int32_t status = 0;
    if (old.levels == 4) {
        if (!TypeIs(type, "CATALOG ")) return RejectArg(frame, 0, kStatusNotCatalog);
        status = RenameEntry(task, old, newMember, description);
    } else {
        int32_t generation = kGenerationNone;
        if (argc == 6 && ArgPresent(frame, 5)) {
            const double value = NumArg(frame, 5);
            // Beyond 32 bits no generation is meant, and converting would be undefined.
            if (IsMissing(value) || !(value > -2147483649.0 && value < 2147483648.0))
                return RejectArg(frame, 5, kStatusBadNumber);
            // The conversion drops the fraction, which is why the limits above are open:
            // 2147483647.9 passes and becomes 2147483647, while 2147483648 is rejected.
            generation = static_cast<int32_t>(value);
        }
        NameRecord from;
        NameRecord to;
        FillNameRecord(&from, old.libref, old.member, type);
        // Both records share the old libref and type, so a member is renamed within its library
        // and never moved.
        FillNameRecord(&to, old.libref, newMember, type);
        status = HostMemberRename(&from, &to, &password, generation);
    }
    if (status != 0) return Fail(frame, status);
    SetNumResult(result, 0);
    SetStatus(task, 0);
    return kStatusOk;
}

int32_t FnModexist(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    SetNumResult(result, 0);
    const TextArg arg = TrimmedArg(frame, 0);
    // An empty argument skips nothing, which leaves length 0 and later a name of 8 blanks. For "
    // sort" two blanks are skipped and the name becomes "SORT    ".
    const int32_t lead = arg.length > 0 ? SkipChar(arg.text, arg.length, ' ') : 0;
    const char* text = arg.text ? arg.text + lead : arg.text;
    const int32_t length = arg.length - lead;
    if (length > kWidth8) {
        // The host's message texts end at 32767 bytes, as the other long-name
        // warnings cap them.
        HostGroupMessage(task, kGroupArgTooLong, kMsgModuleTooLong, static_cast<int>(std::min(length, 32767)), text,
                         kWidth8);
        // A name that is too long draws a message but is no error: the call succeeds with the
        // result still 0.
        SetStatus(task, 0);
        return kStatusOk;
    }

    char name[kWidth8];
    CopyPadded(text, length, name, kWidth8);
    UpperInPlace(name, kWidth8);
    // The host call answers 0 when the module exists, the reverse of the 1 returned to the caller.
    if (HostModuleExists(name) == 0) SetNumResult(result, 1);
    SetStatus(task, 0);
    return kStatusOk;
}

}  // namespace vak
