// vc_image.h - what a host reads of the module at load time: the two exported
// names, the image information block (kwvercn1) with its version block and
// module descriptor, and the provider's function catalogue.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vak {

// The module's exports: the entry the host calls with its anchor, and the
// image information block.
inline constexpr const char* kExportMain = "mcn_main";
inline constexpr const char* kExportImage = "kwvercn1";

using ProviderFn = void* (*)(int32_t mode);

struct VersionBlock {
    const char* release;        // word 0
    const char* buildTree;      // 1
    const char* empty2;         // 2
    int64_t buildTime;          // 3: seconds since 1970-01-01 00:00 UTC
    const char* base;           // 4: "base"
    const char* token8;         // 5
    const char* fnc;            // 6: "fnc"
    const char* token19;        // 7
    const char* empty8;         // 8
    const char* version;        // 9: "version"
    const char* colons;         // 10: "::"
    const char* empty11;        // 11
    const char* hotfix;         // 12: tag and value area in a 96-byte field
    const char* token45;        // 13
    const char* description;    // 14: tag and value area
    const char* platform;       // 15: 5 characters
    const char* buildTimeText;  // 16: the same instant as word 3
    uint64_t zero[9];           // 17-25
};
static_assert(sizeof(VersionBlock) == 208);
static_assert(offsetof(VersionBlock, buildTime) == 3 * 8);
static_assert(offsetof(VersionBlock, hotfix) == 12 * 8);
static_assert(offsetof(VersionBlock, buildTimeText) == 16 * 8);
static_assert(offsetof(VersionBlock, zero) == 17 * 8);

struct ModuleDescriptor {
    uint32_t marker;   // 0xFFFF0000
    uint32_t size1;    // 1024
    uint32_t size2;    // 1024
    char name[12];     // "vakfnlib"
    ProviderFn provider;
    uint32_t one;      // 1
    uint32_t number;   // 9683
    uint32_t stamp;    // 0x2003E459
    uint32_t fifteen;  // 15
};
static_assert(sizeof(ModuleDescriptor) == 48);
static_assert(offsetof(ModuleDescriptor, name) == 12);
static_assert(offsetof(ModuleDescriptor, provider) == 24);
static_assert(offsetof(ModuleDescriptor, one) == 32);
static_assert(offsetof(ModuleDescriptor, fifteen) == 44);

struct ImageInfo {
    char tag[24];                         // "VAK_Image_Information="
    uint32_t magic;                       // 0xB0BDEBED
    uint32_t eight;                       // 8
    char version[6];
    char release[20];
    char date[12];                        // "Mmm dd yyyy"
    uint8_t zero70[18];
    const ModuleDescriptor* const* moduleList;  // designates `modules`
    const char* notice;
    char code[8];                         // "001"
    const ModuleDescriptor* modules[2];   // the descriptor, then a zero word
    VersionBlock versionBlock;
    uint8_t zero336[16];
};
static_assert(sizeof(ImageInfo) == 352);
static_assert(offsetof(ImageInfo, magic) == 24);
static_assert(offsetof(ImageInfo, eight) == 28);
static_assert(offsetof(ImageInfo, version) == 32);
static_assert(offsetof(ImageInfo, release) == 38);
static_assert(offsetof(ImageInfo, date) == 58);
static_assert(offsetof(ImageInfo, zero70) == 70);
static_assert(offsetof(ImageInfo, moduleList) == 88);
static_assert(offsetof(ImageInfo, notice) == 96);
static_assert(offsetof(ImageInfo, code) == 104);
static_assert(offsetof(ImageInfo, modules) == 112);
static_assert(offsetof(ImageInfo, versionBlock) == 128);
static_assert(offsetof(ImageInfo, zero336) == 336);

// ---- the function catalogue --------------------------------------------------

// The provider's modes: 1 gives the registration record, 2 the array of
// implementations in catalogue order.
inline constexpr int32_t kProviderCatalogue = 1;
inline constexpr int32_t kProviderImplementations = 2;

struct FunctionDescriptor {
    char name[24];        // upper case, NUL-filled
    uint16_t minArgs;
    uint16_t maxArgs;
    uint32_t kind;        // 0x42
    uint32_t resultFlags;
    uint32_t typeMask;    // 3 bits per argument: 1 numeric, 2 character
};
static_assert(sizeof(FunctionDescriptor) == 40);
static_assert(offsetof(FunctionDescriptor, minArgs) == 24);
static_assert(offsetof(FunctionDescriptor, maxArgs) == 26);
static_assert(offsetof(FunctionDescriptor, kind) == 28);
static_assert(offsetof(FunctionDescriptor, resultFlags) == 32);
static_assert(offsetof(FunctionDescriptor, typeMask) == 36);

// Returned by the provider in mode 1.
struct RegistrationRecord {
    uint32_t count;
    uint32_t zero;
    const FunctionDescriptor* catalogue;
};
static_assert(sizeof(RegistrationRecord) == 16);
static_assert(offsetof(RegistrationRecord, catalogue) == 8);

}  // namespace vak
