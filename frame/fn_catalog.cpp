// fn_catalog.cpp - catalogue, implementation list and function-table provider.
#include "frame/fn_catalog.h"

#include <array>

#include "frame/fn_host.h"
#include "frame/fn_image.h"

namespace vak {
namespace {

// Feeds one table of rows into the two answers the host can ask for: a catalogue describing each
// function's name, argument counts and types, and a list of implementation addresses. The
// catalogue is computed at compile time from the rows, while the address list is copied from the
// same rows on request, so both keep the same order. The host's mode picks the answer in
// FunctionTableProvider, and BuildTable allocates it from the module pool. This union lets the
// three implementation signatures share one table, but does not record which member is set.
union ImplAddress {
    NumericImpl numeric;
    CharImpl character;
    RoutineImpl routine;
};
// BuildTable sizes the address list at 8 bytes an entry, so a wider union would overrun the block.
static_assert(sizeof(ImplAddress) == 8);

// One function as both answers need it: everything but impl goes into the catalogue, and impl goes
// into the address list. The types string has one letter for each argument up to maxArgs, optional
// ones included.
struct Row {
    const char* name;
    uint16_t minArgs;
    uint16_t maxArgs;
    uint32_t resultFlags;
    const char* types;  // argument 1 first: 'n' numeric, 'c' character
    ImplAddress impl;
};

// The position of a row is the function's identity, since it fixes both the catalogue index and
// the address slot. The row count must equal kFunctionCount: an extra row does not compile, and a
// lacking one leaves a null name that MakeCatalogue cannot read in a constant expression. Rows
// with a character implementation carry result flags 0xA, and the single routine row carries 0x1.
constexpr Row kRows[kFunctionCount] = {
    {"OPEN", 0, 4, 0x200, "ccnc", {.numeric = FnOpen}},
    {"CLOSE", 1, 1, 0x0, "n", {.numeric = FnClose}},
    {"ATTRC", 2, 2, 0xA, "nc", {.character = FnAttrc}},
    {"ATTRN", 2, 2, 0x0, "nc", {.numeric = FnAttrn}},
    {"EXIST", 0, 3, 0x200, "ccn", {.numeric = FnExist}},
    {"DSNAME", 1, 1, 0xA, "n", {.character = FnDsname}},
    {"FETCH", 1, 2, 0x200, "nc", {.numeric = FnFetch}},
    {"FETCHOBS", 2, 3, 0x200, "nnc", {.numeric = FnFetchobs}},
    {"GETVARC", 2, 2, 0xA, "nn", {.character = FnGetvarc}},
    {"GETVARN", 2, 2, 0x0, "nn", {.numeric = FnGetvarn}},
    {"SET", 1, 1, 0x1, "n", {.routine = FnSet}},
    {"REWIND", 1, 1, 0x0, "n", {.numeric = FnRewind}},
    {"NOTE", 1, 1, 0x0, "n", {.numeric = FnNote}},
    {"POINT", 2, 2, 0x0, "nn", {.numeric = FnPoint}},
    {"DROPNOTE", 2, 2, 0x0, "nn", {.numeric = FnDropnote}},
    {"CUROBS", 1, 1, 0x0, "n", {.numeric = FnCurobs}},
    {"VARFMT", 2, 2, 0xA, "nn", {.character = FnVarfmt}},
    {"VARFORMAT", 2, 2, 0xA, "nn", {.character = FnVarfmt}},
    {"VARINFMT", 2, 2, 0xA, "nn", {.character = FnVarinfmt}},
    {"VARINFORMAT", 2, 2, 0xA, "nn", {.character = FnVarinfmt}},
    {"VARLABEL", 2, 2, 0xA, "nn", {.character = FnVarlabel}},
    {"VARLEN", 2, 2, 0x0, "nn", {.numeric = FnVarlen}},
    {"VARLENGTH", 2, 2, 0x0, "nn", {.numeric = FnVarlen}},
    {"VARTRANSCODE", 2, 2, 0x0, "nn", {.numeric = FnVartranscode}},
    {"VARNAME", 2, 2, 0xA, "nn", {.character = FnVarname}},
    {"VARNUM", 2, 2, 0x0, "nc", {.numeric = FnVarnum}},
    {"VARTYPE", 2, 2, 0xA, "nn", {.character = FnVartype}},
    {"SYSRC", 0, 0, 0x0, "", {.numeric = FnSysrc}},
    {"SYSMSG", 0, 0, 0xA, "", {.character = FnSysmsg}},
    {"LIBREF", 1, 1, 0x0, "c", {.numeric = FnLibref}},
    {"LIBNAME", 1, 4, 0x200, "cccc", {.numeric = FnLibname}},
    {"CEXIST", 1, 2, 0x200, "cc", {.numeric = FnCexist}},
    {"FOPEN", 1, 4, 0x200, "ccnc", {.numeric = FnFopen}},
    {"DOPEN", 1, 1, 0x0, "c", {.numeric = FnDopen}},
    {"MOPEN", 2, 5, 0x200, "nccnc", {.numeric = FnMopen}},
    {"DNUM", 1, 1, 0x0, "n", {.numeric = FnDnum}},
    {"FCLOSE", 1, 1, 0x0, "n", {.numeric = FnFclose}},
    {"DCLOSE", 1, 1, 0x0, "n", {.numeric = FnDclose}},
    {"FREAD", 1, 1, 0x0, "n", {.numeric = FnFread}},
    {"DREAD", 2, 2, 0xA, "nn", {.character = FnDread}},
    {"FGET", 2, 3, 0x200, "ncn", {.numeric = FnFget}},
    {"FWRITE", 1, 2, 0x200, "nc", {.numeric = FnFwrite}},
    {"FPUT", 2, 2, 0x0, "nc", {.numeric = FnFput}},
    {"FCOL", 1, 1, 0x0, "n", {.numeric = FnFcol}},
    {"FPOS", 2, 2, 0x0, "nn", {.numeric = FnFpos}},
    {"FSEP", 2, 3, 0x0, "ncc", {.numeric = FnFsep}},
    {"FREWIND", 1, 1, 0x0, "n", {.numeric = FnFrewind}},
    {"FNOTE", 1, 1, 0x0, "n", {.numeric = FnFnote}},
    {"FPOINT", 2, 2, 0x0, "nn", {.numeric = FnFpoint}},
    {"FRLEN", 1, 1, 0x0, "n", {.numeric = FnFrlen}},
    {"FAPPEND", 1, 2, 0x200, "nc", {.numeric = FnFappend}},
    {"FDELETE", 1, 1, 0x0, "c", {.numeric = FnFdelete}},
    {"FCOPY", 2, 2, 0x0, "cc", {.numeric = FnFcopy}},
    {"FINFO", 2, 2, 0xA, "nc", {.character = FnFinfo}},
    {"DINFO", 2, 2, 0xA, "nc", {.character = FnDinfo}},
    {"FOPTNAME", 2, 2, 0xA, "nn", {.character = FnFoptname}},
    {"DOPTNAME", 2, 2, 0xA, "nn", {.character = FnDoptname}},
    {"FOPTNUM", 1, 1, 0x0, "n", {.numeric = FnFoptnum}},
    {"DOPTNUM", 1, 1, 0x0, "n", {.numeric = FnDoptnum}},
    {"FEXIST", 1, 1, 0x0, "c", {.numeric = FnFexist}},
    {"FILENAME", 1, 5, 0x8200, "ccccc", {.numeric = FnFilename}},
    {"FILEREF", 1, 1, 0x0, "c", {.numeric = FnFileref}},
    {"FILEEXIST", 1, 1, 0x0, "c", {.numeric = FnFileexist}},
    {"PATHNAME", 1, 2, 0xA, "cc", {.character = FnPathname}},
    {"DCREATE", 1, 2, 0xA, "cc", {.character = FnDcreate}},
    {"RENAME", 2, 6, 0x200, "cccccn", {.numeric = FnRename}},
    {"MODEXIST", 1, 1, 0x0, "c", {.numeric = FnModexist}},
};

constexpr uint32_t TypeMask(const char* types) {
    uint32_t mask = 0;
    // Each argument takes three bits, argument 1 lowest, with 1 for numeric and 2 for character.
    // "ccnc" gives 0x2 + 0x10 + 0x40 + 0x400 = 0x452. Eleven arguments fit in the 32 bits.
    for (int32_t k = 0; types[k]; ++k) mask |= (types[k] == 'n' ? 1u : 2u) << (3 * k);
    return mask;
}

constexpr std::array<FunctionDescriptor, kFunctionCount> MakeCatalogue() {
    std::array<FunctionDescriptor, kFunctionCount> catalogue{};
    for (int32_t i = 0; i < kFunctionCount; ++i) {
        const Row& row = kRows[i];
        // The terminating NUL is not copied; the bytes after the name are zero because the array
        // is value-initialised. A name longer than its field fails constant evaluation and so
        // stops the build.
        for (int32_t c = 0; row.name[c]; ++c) catalogue[i].name[c] = row.name[c];
        catalogue[i].minArgs = row.minArgs;
        catalogue[i].maxArgs = row.maxArgs;
        catalogue[i].kind = 0x42;
        catalogue[i].resultFlags = row.resultFlags;
        catalogue[i].typeMask = TypeMask(row.types);
    }
    return catalogue;
}

constexpr std::array<FunctionDescriptor, kFunctionCount> kCatalogue = MakeCatalogue();
// 67 descriptors of 40 bytes each; a change of layout or padding stops the build here.
static_assert(sizeof(kCatalogue) == 2680);
static_assert(kCatalogue[0].typeMask == 0x452);

// Builds what the provider hands out, from the module pool; the host owns it.
void* BuildTable(int32_t mode, int32_t count, const FunctionDescriptor* catalogue,
                 const Row* rows) {
    void* pool = ModulePool();
    if (mode == kProviderCatalogue) {
        auto* record = static_cast<RegistrationRecord*>(PoolAlloc(pool, sizeof(RegistrationRecord), kPoolZeroed));
        if (!record) HostFatalStop(kMsgOutOfMemory);
        record->count = static_cast<uint32_t>(count);
        // The record only points at the constant array, which lives as long as the module is
        // loaded.
        record->catalogue = catalogue;
        return record;
    }
    int32_t entries = count < 1 ? 0 : count;
    // One word more than there are entries, for the null word in front: 67 functions take 544
    // bytes. The product is formed in 64 bits, so a large count cannot overflow it.
    auto* table = static_cast<ImplAddress*>(PoolAlloc(pool, 8 * int64_t{entries} + 8, kPoolZeroed));
    if (!table) HostFatalStop(kMsgOutOfMemory);
    table[0].numeric = nullptr;
    // Addresses sit one place above their catalogue index: OPEN, row 0, is word 1 and MODEXIST,
    // row 66, is word 67.
    for (int32_t i = 0; i < entries; ++i) table[i + 1] = rows[i].impl;
    return table;
}

}  // namespace

const FunctionDescriptor* Catalogue() { return kCatalogue.data(); }

void* FunctionTableProvider(int32_t mode) {
    // An unknown mode gets null before anything is allocated; each accepted call allocates a new
    // block.
    if (mode != kProviderCatalogue && mode != kProviderImplementations) return nullptr;
    return BuildTable(mode, kFunctionCount, kCatalogue.data(), kRows);
}

}  // namespace vak
