// ef_common.h - argument rules shared by the external file functions.
#pragma once

#include <cstdint>

#include "frame/fn_args.h"

namespace vak {

// State flags of an open file's slot.
inline constexpr uint32_t kFilePendingPoint = 0x02;
inline constexpr uint32_t kFileTracksPositions = 0x04;
inline constexpr uint32_t kFileInfoStale = 0x08;
inline constexpr uint32_t kFileRewritePosition = 0x10000;
inline constexpr uint32_t kFileRecordRead = 0x20000;

// The fileref of character argument k: its first 8 characters as passed
// (leading blanks kept), blank-padded and upper-cased.  When its significant
// text is longer than 8, group message (744, `message`) names `function`
// first; the call goes on.
void FilerefArg(const CallFrame* frame, int32_t k, const char* function, char fref8[8], int32_t message = 220);

// Open mode, record length and record format from arguments k, k+1 and k+2
// (absent: I, 0, 1).  Returns 0, or the status of the first invalid one.
struct OpenArgs {
    int32_t mode;
    int32_t recordLength;
    int32_t format;
};
int32_t ParseOpenArgs(const CallFrame* frame, int32_t k, OpenArgs* out);

// The code of an open-mode or record-format letter (already upper-cased);
// 0 when it has none.
int32_t OpenModeCode(uint8_t letter);
int32_t RecordFormatCode(uint8_t letter);

}  // namespace vak
