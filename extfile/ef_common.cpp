// ef_common.cpp - fileref and open-argument rules.
#include "extfile/ef_common.h"

#include "contract/vc_files.h"
#include "extfile/ef_host.h"
#include "frame/fn_text.h"

namespace vak {

namespace {
// Brings the text arguments of the external-file functions into fixed forms: an 8-byte upper-case
// fileref, and codes for open mode and record format. ParseOpenArgs reads three optional arguments
// in a row from k on and uses the two letter tables, whose 0 for an unknown letter it turns into a
// status.
constexpr int32_t kMessageGroup = 744;
constexpr int32_t kArgTextLimit = 32767;
}  // namespace

void FilerefArg(const CallFrame* frame, int32_t k, const char* function, char fref8[8], int32_t message) {
    const TextArg arg = CharArg(frame, k);
    const int32_t trailing = static_cast<int32_t>(TrimmedLength(arg.text, static_cast<uint64_t>(arg.length)));
    const int32_t leading = trailing > 0 ? SkipChar(arg.text, trailing, ' ') : 0;
    // Blanks around the name do not count. A longer name only draws the message and work goes on:
    // "MYFILEREF" has 9 characters and becomes "MYFILERE".
    if (trailing - leading > 8) {
        const int32_t shown = arg.length < kArgTextLimit ? arg.length : kArgTextLimit;
        HostGroupMessage(TaskOf(frame), kMessageGroup, message, function, static_cast<int>(shown), arg.text, 8);
    }
    CopyPadded(arg.text, arg.length, fref8, 8);
    UpperInPlace(fref8, 8);
}

// Knows upper-case letters only, so the caller raises the letter first.
int32_t OpenModeCode(uint8_t letter) {
    switch (letter) {
        case 'A': return kModeAppend;
        case 'I': return kModeInput;
        case 'O': return kModeOutput;
        case 'S': return kModeSequential;
        case 'U': return kModeUpdate;
        case 'W': return kModeWrite;
        default: return 0;
    }
}

int32_t RecordFormatCode(uint8_t letter) {
    switch (letter) {
        case 'B': return kFormatBinary;
        case 'D':
        case 'E': return kFormatDefault;
        case 'F': return kFormatFixed;
        case 'P': return kFormatPrint;
        case 'V': return kFormatVariable;
        default: return 0;
    }
}

int32_t ParseOpenArgs(const CallFrame* frame, int32_t k, OpenArgs* out) {
    const uint8_t* upper = UpperTable();
    out->mode = kModeInput;
    out->recordLength = 0;
    out->format = kFormatDefault;
    if (ArgPresent(frame, k)) {
        const TextArg mode = CharArg(frame, k);
        // Leaving the argument out keeps the default, but passing an empty one is an error.
        if (mode.length < 1) return kStatusBadMode;
        // Only the first character counts: "input" and "I" both give kModeInput.
        out->mode = OpenModeCode(upper[static_cast<uint8_t>(mode.text[0])]);
        if (out->mode == 0) return kStatusBadMode;
    }
    if (ArgPresent(frame, k + 1)) {
        // Anything in 0 to 2^31 - 1 truncates; 0 asks for the host's default.
        if (!IntArg(frame, k + 1, 0, INT32_MAX, &out->recordLength)) return kStatusBadRecordLength;
    }
    if (ArgPresent(frame, k + 2)) {
        const TextArg format = CharArg(frame, k + 2);
        if (format.length < 1) return kStatusBadFormat;
        out->format = RecordFormatCode(upper[static_cast<uint8_t>(format.text[0])]);
        if (out->format == 0) return kStatusBadFormat;
    }
    return 0;
}

}  // namespace vak
