// fn_image.cpp - exports, library entry point and the load-time blocks.
//
// Everything here is constant data, initialised by the loader's relocations:
// the module runs no code at load time.
#include "frame/fn_image.h"

#include "fn_buildinfo.h"
#include "frame/fn_host.h"

#if defined(_WIN32)
#define VAK_EXPORT extern "C" __declspec(dllexport)
#else
#define VAK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace vak {
namespace {

// A tag followed by `blanks` blanks and a NUL, at the start of an N-byte
// zero-filled area.
template <size_t N>
struct TaggedField {
    char text[N];
};
template <size_t N, size_t T>
constexpr TaggedField<N> MakeTaggedField(const char (&tag)[T], size_t blanks) {
    TaggedField<N> field{};
    size_t i = 0;
    for (; i + 1 < T; ++i) field.text[i] = tag[i];
    for (size_t b = 0; b < blanks; ++b) field.text[i++] = ' ';
    return field;
}

constexpr TaggedField<96> kHotfix = MakeTaggedField<96>("VAK_VERSION_HOTFIX_NUMBER=", 39);
constexpr TaggedField<66> kDescription = MakeTaggedField<66>("VERCON_IMAGE_DESCRIPTION=", 40);
static_assert(kHotfix.text[26 + 39] == '\0' && kHotfix.text[26 + 38] == ' ');
static_assert(kDescription.text[25 + 40] == '\0' && kDescription.text[25 + 39] == ' ');

constexpr char kRelease[] = VAK_BUILD_RELEASE;
constexpr char kNotice[] = VAK_BUILD_NOTICE;
static_assert(sizeof(VAK_BUILD_VERSION) <= 6 && sizeof(kRelease) <= 20);
static_assert(sizeof(VAK_BUILD_DATE) == 12 && sizeof(VAK_BUILD_PLATFORM) == 6);
static_assert(sizeof(VAK_BUILD_TOKEN8) == 9 && sizeof(VAK_BUILD_TOKEN19) == 20 &&
              sizeof(VAK_BUILD_TOKEN45) == 46);

constexpr ModuleDescriptor kModuleDescriptor = {
    0xFFFF0000u, 1024, 1024, "vakfnlib", &FunctionTableProvider, 1, 9683, 0x2003E459u, 15,
};

}  // namespace

extern const ImageInfo kImageInfo;
constinit const ImageInfo kImageInfo = {
    "VAK_Image_Information=",
    0xB0BDEBEDu,
    8,
    VAK_BUILD_VERSION,
    VAK_BUILD_RELEASE,
    VAK_BUILD_DATE,
    {},
    kImageInfo.modules,
    kNotice,
    "001",
    {&kModuleDescriptor, nullptr},
    {
        kRelease,
        VAK_BUILD_TREE,
        "",
        VAK_BUILD_EPOCH,
        "base",
        VAK_BUILD_TOKEN8,
        "fnc",
        VAK_BUILD_TOKEN19,
        "",
        "version",
        "::",
        "",
        kHotfix.text,
        VAK_BUILD_TOKEN45,
        kDescription.text,
        VAK_BUILD_PLATFORM,
        VAK_BUILD_TIME_TEXT,
        {},
    },
    {},
};

}  // namespace vak

VAK_EXPORT void* mcn_main(void* anchor, void* /*context*/) {
    vak::AttachHost(anchor);
    return const_cast<vak::ImageInfo*>(&vak::kImageInfo);
}

VAK_EXPORT int64_t kwvercn1(void* dest) {
    // Word by word, as the host expects; no library call.
    const uint64_t* from = reinterpret_cast<const uint64_t*>(&vak::kImageInfo.versionBlock);
    uint64_t* to = static_cast<uint64_t*>(dest);
    for (int i = 0; i < 26; ++i) to[i] = from[i];
    return 0;
}

#if defined(_WIN32)
// The library entry point: reports success and initialises nothing.
extern "C" int __stdcall VakDllEntry(void* /*instance*/, uint32_t /*reason*/, void* /*reserved*/) {
    return 1;
}
#endif
