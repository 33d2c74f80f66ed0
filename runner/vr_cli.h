// vr_cli.h - vakrun's command line: options, programs and data actions.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "runner/vr_run.h"

namespace vr {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitProgramError = 1;
inline constexpr int kExitUsage = 2;

// Runs vakrun with `args` (without the program name); `in` is what '-'
// reads, `out` where --export-csv - writes.
int Main(const std::vector<std::string>& args, Console& console, std::FILE* in, std::FILE* out);

}  // namespace vr
