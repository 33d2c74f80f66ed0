// ds_options.h - option texts handed to the host's option scanner (data set
// options of OPEN, library options of LIBNAME).
#pragma once

#include <cstdint>

namespace vak {

struct OptionScan {
    void* scanner;  // the host's scanner, positioned before the first token
    char* copy;     // NUL-terminated copy of the text, from the task's pool
};

// Copies the text and prepares a scanner on it in mode 83; 0, or
// kStatusNoMemory with nothing held.
int32_t StartOptionScan(void* task, const char* text, int32_t len, OptionScan* scan);
// Mode 82, end and release of the scanner, release of the copy.
void EndOptionScan(void* task, OptionScan* scan);

}  // namespace vak
