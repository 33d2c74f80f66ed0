// ef_fileref.cpp - FEXIST, FILENAME, FILEREF, FILEEXIST and PATHNAME: the
// host's file references and the paths behind them.
#include <cstring>

#include "contract/vc_dataset.h"
#include "contract/vc_files.h"
#include "dataset/ds_host.h"
#include "dataset/ds_options.h"
#include "extfile/ef_common.h"
#include "extfile/ef_host.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "frame/fn_host.h"
#include "frame/fn_text.h"

namespace vak {
namespace {

// Assigns, clears and tests filerefs, and finds the path behind a fileref or libref, by passing
// padded 8-character names to the host. The fileref tests do a lookup before asking about the
// file, while the test of a plain path borrows a temporary fileref and clears it again. The
// assignment function can also scan host options and hand a generated name back to the caller's
// variable. Some functions keep their own result and record the host status beside it; others turn
// the status into the result.
constexpr int32_t kFilerefWidth = 8;
constexpr int32_t kFilerefArgMax = 32;
constexpr int32_t kVariableNameWidth = 32;
// The high bit makes these three values negative as int32_t, so a plain status < 0 test also
// catches them.
constexpr int32_t kStatusAssignedPhysical = static_cast<int32_t>(0x80001019u);
constexpr int32_t kStatusOptionUnknown = static_cast<int32_t>(0x80001017u);
constexpr int32_t kStatusOptionValue = static_cast<int32_t>(0x80001018u);
constexpr int32_t kMsgLongFileref = 220;
constexpr int32_t kMsgLongLibref = 221;
constexpr int32_t kMsgLongName = 222;

const char kBlank8[kFilerefWidth + 1] = "        ";

// The host's explanation in the insert buffer, without trailing blanks and
// within its 256 characters, as the single insert of the next message.
void InsertExplanation(StatusBlock* sb) {
    // The scan stops at the capacity even when the buffer holds no terminator. The insert points
    // into the status block itself, so its text must stay unchanged until the message has been
    // built.
    int32_t len = 0;
    while (len < kInsertCapacity && sb->inserts[len] != '\0') ++len;
    len = static_cast<int32_t>(TrimmedLength(sb->inserts, static_cast<uint64_t>(len)));
    HostMsgInserts(1, static_cast<const void*>(sb->inserts), static_cast<int>(len));
}

// A fileref field from a value: its first 8 characters, blank-padded,
// upper-cased and moved to the left.
void FilerefField(const char* text, int32_t len, char fref8[kFilerefWidth]) {
    // The cut to 8 characters comes before the shift to the left: "  mylib" becomes "  MYLIB " and
    // then "MYLIB   ", but characters past the eighth are lost even when leading blanks made room
    // for them. FnFilename therefore checks the length of the whole value separately.
    CopyPadded(text, len, fref8, kFilerefWidth);
    UpperInPlace(fref8, kFilerefWidth);
    AlignInField(fref8, kFilerefWidth, 'L', nullptr, nullptr);
}

// Walks the host options of FILENAME into an options record.  0, or the
// negative status that ended the walk (the record is then released).
int32_t ScanHostOptions(void* task, const TextArg& text, const char* fref8, const char* dev8, void** options) {
    OptionScan scan{nullptr, nullptr};
    if (int32_t status = StartOptionScan(task, text.text, text.length, &scan); status != 0) return status;

    int32_t status = 0;
    const ScanToken* token = HostScannerAdvance(scan.scanner);
    // The walk ends at a null token, the end token or a token starting with ';'. The host option
    // call looks at the current token and reports how many further ones belong to it: with consume
    // = 2, two tokens are stepped over before the next option is fetched. A positive status does
    // not stop the walk.
    while (token && token->kind != kTokenEnd && !(token->length > 0 && token->text[0] == ';')) {
        int32_t consume = 0;
        status = HostFilerefOption(fref8, task, dev8, scan.scanner, &consume, options);
        if (status < 0) {
            // For an unknown option or a bad value, the offending token becomes the message text.
            // This has to happen before EndOptionScan, while the scanner that supplied the token
            // still exists.
            if (HostStatusIs(status, kStatusOptionUnknown, StatusForm::kEither) ||
                HostStatusIs(status, kStatusOptionValue, StatusForm::kEither)) {
                const int32_t tokenLength = token->length;
                HostMsgInserts(2, static_cast<const void*>(&tokenLength), 4, static_cast<const void*>(token->text),
                               static_cast<int>(tokenLength));
            }
            break;
        }
        for (int32_t k = 0; k < consume; ++k) HostScannerAdvance(scan.scanner);
        token = HostScannerNext(scan.scanner);
    }
    EndOptionScan(task, &scan);

    if (status >= 0) return 0;
    // Options accepted before the failing one may already have created the record, so it is
    // released here and the caller gets a null pointer with the negative status.
    if (*options) HostOptionsRelease(fref8, dev8, task, *options);
    *options = nullptr;
    return status;
}

// Walks the libref list from its start; true when a libref of this name is
// assigned.
bool LibrefListed(const char* name8) {
    uint64_t cursor = 0;
    for (;;) {
        LibrefEntry entry{};
        const uint64_t before = cursor;
        const int32_t status = HostLibraryNext(&cursor, &entry);
        if (HostStatusIs(status, kHostEnd, StatusForm::kEither)) return false;
        if (status != 0) {
            // An entry that fails but moves the cursor is skipped. Without the comparison, an
            // error that leaves the cursor in place would repeat forever.
            if (cursor == before) return false;  // a list that stops moving ends here
            continue;
        }
        // All 8 bytes are compared, so name8 must already be upper-cased and blank-padded.
        if (std::memcmp(entry.name, name8, kFilerefWidth) == 0) return true;
    }
}

// The text is not copied: it is the pointer the host put in the information record. A null text
// with a status of 0 means that the search succeeded but no path was given.
struct PathFound {
    const char* text = nullptr;
    int32_t length = 0;
};

// The path of a libref; the final status of the search.  Option 4218 is off
// while the library is looked up and restored after.
int32_t LibrefPath(void* task, const char* name8, LibrefInfo* info, PathFound* path) {
    if (!LibrefListed(name8)) return kStatusBadFileref;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->name, name8, kFilerefWidth);
    double quiet = 0;
    bool changed = false;
    // The option is changed only when it was read successfully and is nonzero. It is restored
    // before the lookup status is examined, so a failed lookup restores it too.
    if (HostOptionNum(kOptionQuiet, &quiet, task) == 0 && quiet != 0) {
        HostOptionSetNum(kOptionQuiet, 0, task);
        changed = true;
    }
    const int32_t status = HostLibraryLookup(info);
    if (changed) HostOptionSetNum(kOptionQuiet, quiet, task);
    if (status < 0) return status;
    if (info->path && info->pathLength > 0) *path = {info->path, info->pathLength};
    return 0;
}

// The path of an assigned fileref; 0 or the information request's status.
int32_t FilerefPath(void* task, const char* name8, FileInfo* info, PathFound* path) {
    std::memset(info, 0, sizeof *info);
    const int32_t status = HostFileInfo(nullptr, name8, task, kInfoPath, 0, info);
    if (status != 0) return status;
    if (info->path && info->pathLength > 0) *path = {info->path, info->pathLength};
    return 0;
}

}  // namespace

// An unassigned fileref and a missing file are ordinary answers here: the result stays 0, the host
// status is recorded and the call succeeds. Any other nonzero status makes the call fail.
int32_t FnFexist(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    SetNumResult(result, 0);
    char fref[kFilerefWidth];
    FilerefArg(frame, 0, "FEXIST", fref);

    int32_t status = HostFilerefLookup(fref, task);
    if (HostStatusIs(status, kHostUnassigned, StatusForm::kEither)) {
        SetStatus(task, status);
        return kStatusOk;
    }
    if (status != 0) return Fail(frame, status);

    status = HostFileExists(fref, task);
    if (status == 0) {
        SetNumResult(result, 1);
        SetStatus(task, 0);
        return kStatusOk;
    }
    if (HostStatusIs(status, kHostMissing, StatusForm::kEither)) {
        SetStatus(task, status);
        return kStatusOk;
    }
    return Fail(frame, status);
}

// Uses the same two host steps as FnFexist, but the status itself becomes the result: an
// unassigned fileref and a missing file each get their own code, and 0 means that the file exists.
int32_t FnFileref(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    SetNumResult(result, 0);
    char fref[kFilerefWidth];
    FilerefArg(frame, 0, "FILEREF", fref);

    int32_t status = HostFilerefLookup(fref, task);
    if (HostStatusIs(status, kHostUnassigned, StatusForm::kEither))
        return ResultFromStatus(frame, result, kStatusFilerefUnassigned);
    if (status != 0) return ResultFromStatus(frame, result, status);

    status = HostFileExists(fref, task);
    if (HostStatusIs(status, kHostMissing, StatusForm::kEither))
        return ResultFromStatus(frame, result, kStatusFileMissing);
    return ResultFromStatus(frame, result, status);
}

int32_t FnFileexist(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    SetNumResult(result, 0);
    const TextArg name = CharArg(frame, 0);

    char fref[kFilerefWidth];
    std::memcpy(fref, kBlank8, kFilerefWidth);
    // A blank fileref makes the host generate one and write it into fref, which the calls below
    // then use. The status tested next counts as proof of existence and returns without a separate
    // check or clear.
    int32_t status = HostFilerefAssign(fref, task, kBlank8, name.text, name.length, nullptr);
    if (HostStatusIs(status, kStatusAssignedPhysical, StatusForm::kEither)) {
        SetNumResult(result, 1);
        SetStatus(task, 0);
        return kStatusOk;
    }
    if (status != 0) return Fail(frame, status);

    const int32_t exists = HostFileExists(fref, task);
    // The temporary fileref is cleared before the existence status is examined, so that each
    // outcome below leaves none assigned by this call. If the file exists but the clear failed,
    // the result is still 1 and the return value is kStatusFailed.
    const int32_t cleared = HostFilerefClear(fref, task);
    if (HostStatusIs(exists, kHostMissing, StatusForm::kEither)) {
        SetStatus(task, exists);
        return kStatusOk;
    }
    if (exists != 0) return Fail(frame, exists);
    SetNumResult(result, 1);
    SetStatus(task, 0);
    return cleared == 0 ? kStatusOk : kStatusFailed;
}

int32_t FnFilename(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    const int32_t argc = ArgCount(frame);
    const bool named = CallerKind(frame) == kCallerNamed;
    SetNumResult(result, 0);

    // The fileref: the argument's value, or in the named-variable
    // environment the value of the variable it names.
    char fref[kFilerefWidth];
    char variable[kVariableNameWidth];
    int32_t variableLength = 0;
    void* scope = nullptr;
    int32_t L = 0;
    if (!named) {
        const TextArg arg = CharArg(frame, 0);
        // The limit of 32 applies to the length as passed, trailing blanks included. A blank value
        // asks for a generated name, which needs somewhere to go, so a blank read-only argument is
        // refused.
        if (!ArgPresent(frame, 0) || arg.length > kFilerefArgMax)
            return ResultFromStatus(frame, result, kStatusBadFileref);
        L = static_cast<int32_t>(TrimmedLength(arg.text, static_cast<uint64_t>(arg.length)));
        if (L == 0 && ArgIsReadOnly(frame, 0)) return ResultFromStatus(frame, result, kStatusBadFileref);
        FilerefField(arg.text, arg.length, fref);
    } else {
        const TextArg arg = CharArg(frame, 0);
        CopyPadded(arg.text, arg.length, variable, kVariableNameWidth);
        variableLength = static_cast<int32_t>(TrimmedLength(variable, kVariableNameWidth));
        UpperInPlace(variable, variableLength);
        StatusBlock* sb = GetStatusBlock(task);
        scope = HostNameScope(task);
        if (!scope) {
            SetOwnMessage(task, CurrentServiceHandle(), "%1zThe named variables of the caller are not available.");
            SetNumResult(result, SysrcOf(kStatusOwnMessage));
            return kStatusOk;
        }
        char* value = nullptr;
        int32_t valueLength = 0;
        const int32_t status = HostNameValue(scope, variable, variableLength, &value, &valueLength, sb->inserts);
        // A variable without a value is not an error: it is treated as blank and leads to a
        // generated fileref. Other negative statuses end the call with the host's explanation as
        // the message, after any returned value is released.
        if (status == kNameNoValue) {
            InsertExplanation(sb);
            value = nullptr;
            valueLength = 0;
        } else if (status < 0) {
            InsertExplanation(sb);
            if (value) HostNameValueRelease(scope, value);
            return ResultFromStatus(frame, result, kStatusOwnMessage);
        }
        if (!value || valueLength < 0) valueLength = 0;
        L = static_cast<int32_t>(TrimmedLength(value, static_cast<uint64_t>(valueLength)));
        // The field must be filled before the release on the next line, since value is the host's
        // memory.
        FilerefField(value, valueLength, fref);
        if (value) HostNameValueRelease(scope, value);
    }
    const bool generated = L == 0;
    // L was measured on the whole value, so a 9-character name is refused here although fref
    // already holds its first 8 characters.
    if (L > kFilerefWidth) return ResultFromStatus(frame, result, kStatusBadFileref);

    // Hands the name back to the fileref variable and records `status`.
    auto storeBack = [&](const char* name, int32_t len, int32_t status) -> int32_t {
        if (named) {
            StatusBlock* sb = GetStatusBlock(task);
            // A failed store replaces the status passed in: the result reports the host's
            // explanation and the call returns kStatusCharBackFailed. A read-only argument is
            // skipped and only the status is recorded.
            if (HostNameAssign(scope, variable, variableLength, name, len, sb->inserts) < 0) {
                InsertExplanation(sb);
                ResultFromStatus(frame, result, kStatusOwnMessage);
                return kStatusCharBackFailed;
            }
        } else if (!ArgIsReadOnly(frame, 0)) {
            StoreCharArg(frame, 0, name, len);
        }
        return ResultFromStatus(frame, result, status);
    };

    // Clearing.
    if (argc == 1 || (argc < 3 && !CharArgGiven(frame, 1))) {
        const int32_t status = HostFilerefClear(fref, task);
        return storeBack(kBlank8, 0, status);
    }

    char device[kFilerefWidth];
    std::memcpy(device, kBlank8, kFilerefWidth);
    if (argc >= 3 && ArgPresent(frame, 2)) {
        // Measured as passed: a device type in a variable longer than 8 is
        // refused even when the rest is blanks.
        const TextArg type = CharArg(frame, 2);
        if (type.length > kFilerefWidth) return ResultFromStatus(frame, result, kStatusBadDevice);
        CopyPadded(type.text, type.length, device, kFilerefWidth);
        UpperInPlace(device, kFilerefWidth);
    }

    void* options = nullptr;
    if (argc >= 4 && ArgPresent(frame, 3)) {
        if (int32_t status = ScanHostOptions(task, CharArg(frame, 3), fref, device, &options); status != 0)
            return ResultFromStatus(frame, result, status);
    }

    TextArg path{nullptr, 0};
    if (CharArgGiven(frame, 1)) path = CharArg(frame, 1);

    int32_t status = 0;
    if (argc >= 5) {
        char directory[kFilerefWidth];
        const TextArg dir = TrimmedArg(frame, 4);
        const int32_t D = dir.length;
        // The directory must be an acceptable fileref of 1 to 8 characters after trimming: "mydir
        // " gives D = 5 and is checked and passed with that length, although the field itself is
        // padded to 8.
        bool valid = ArgPresent(frame, 4) && D >= 1 && D <= kFilerefWidth;
        if (valid) {
            CopyPadded(dir.text, D, directory, kFilerefWidth);
            UpperInPlace(directory, kFilerefWidth);
            valid = HostCheckFileref(directory, D) == 0;
        }
        if (!valid) {
            // The options record would otherwise never be handed back.
            if (options) HostOptionsRelease(fref, device, task, options);
            return ResultFromStatus(frame, result, kStatusBadFileref);
        }
        status = HostFilerefAssignIn(fref, task, device, directory, D, path.text, path.length, options);
    } else {
        status = HostFilerefAssign(fref, task, device, path.text, path.length, options);
    }
    if (status != 0) return ResultFromStatus(frame, result, status);

    // The caller's variable is rewritten only when it was blank. The name goes back without its
    // padding, so a generated name of 6 characters is stored with length 6.
    if (!generated) return ResultFromStatus(frame, result, 0);
    const int32_t nameLength = static_cast<int32_t>(TrimmedLength(fref, kFilerefWidth));
    return storeBack(fref, nameLength, 0);
}

int32_t FnPathname(CallFrame* frame, CharValue* result) {
    void* task = TaskOf(frame);
    ClearCharResult(result);

    char level = ' ';
    if (ArgPresent(frame, 1)) {
        const TextArg arg = CharArg(frame, 1);
        if (arg.length >= 1) {
            const char c = static_cast<char>(UpperTable()[static_cast<uint8_t>(arg.text[0])]);
            // Just the first character counts, in either case. Any other letter leaves the level
            // blank, which searches both kinds of name.
            if (c == 'F' || c == 'L') level = c;
        }
    }
    char name[kFilerefWidth];
    FilerefArg(frame, 0, "PATHNAME", name,
               level == 'F' ? kMsgLongFileref : level == 'L' ? kMsgLongLibref : kMsgLongName);

    FileInfo fileInfo;
    LibrefInfo librefInfo;
    PathFound path;
    int32_t status = 0;
    if (level == 'F') {
        if (HostFilerefLookup(name, task) != 0)
            status = kStatusBadFileref;
        else if (FilerefPath(task, name, &fileInfo, &path) != 0)
            status = kStatusBadFileref;
    } else if (level == 'L') {
        status = LibrefPath(task, name, &librefInfo, &path);
    } else if (HostFilerefLookup(name, task) == 0 && !LibrefListed(name) &&
               FilerefPath(task, name, &fileInfo, &path) == 0) {
        status = 0;
    } else {
        status = LibrefPath(task, name, &librefInfo, &path);
    }

    if (path.text) PutCharResult(result, path.text, path.length);
    // A failed search shows only in the recorded status: the call still returns kStatusOk, with
    // the result left as cleared at the start.
    SetStatus(task, status);
    return kStatusOk;
}

}  // namespace vak
