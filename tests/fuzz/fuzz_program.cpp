// fuzz_program.cpp - any bytes as a vakrun program: the front end either
// accepts it or reports one error with a place inside the text; it never
// crashes, hangs or grows without bound.  Nothing runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runner/vr_program.h"

namespace {

// A catalogue with each shape the front end checks: no arguments, optional
// ones, character and numeric arguments and results, a routine.
vr::Catalogue MakeCatalogue() {
    auto f = [](int32_t index, const char* name, uint16_t lo, uint16_t hi, uint32_t result, uint32_t types) {
        return vh::FunctionInfo{index, name, lo, hi, 0, result, types};
    };
    return {f(0, "SYSRC", 0, 0, 0x2, 0),           f(1, "SYSMSG", 0, 0, 0xA, 0),
            f(2, "OPEN", 0, 2, 0x2, 2 | 2 << 3),   f(3, "SET", 1, 1, 0x1, 1),
            f(4, "FGET", 2, 3, 0x2, 1 | 2 << 3 | 1 << 6), f(5, "FILENAME", 1, 5, 0x2, 2 | 2 << 3 | 2 << 6 | 2 << 9 | 2 << 12)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const vr::Catalogue catalogue = MakeCatalogue();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vr::Program program;
    vr::Diagnostic error;
    if (!vr::ParseProgram("fuzz.vak", text, catalogue, &program, &error)) {
        // The place is inside the text (or just after it), and there is a message.
        if (error.message.empty() || error.line == 0 || error.column == 0) std::abort();
        if (error.line > size + 1) std::abort();
        return 0;
    }
    for (const vr::Variable& v : program.variables)
        if (v.name.empty() || (v.type == vr::Type::kCharacter && (v.length < 1 || v.length > vr::kMaxCharLength)))
            std::abort();
    return 0;
}
