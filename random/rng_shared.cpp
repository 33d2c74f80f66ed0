// rng_shared.cpp - key loading and state listings shared by the methods.
#include "random/rng_shared.h"

namespace vak::rng {

int32_t LoadKeyBytes(void* area, uint64_t size, const uint8_t* bytes, int32_t length, int32_t mode) {
    // Also protects the cast below, where a negative length would become a huge unsigned count.
    if (length < 1) return 0;
    uint8_t* key = static_cast<uint8_t*>(area);
    const uint64_t given = static_cast<uint64_t>(length);
    if (given >= size) {
        std::memcpy(key, bytes, size);
        return 2;
    }
    // Bit 1 is tested before bit 0, so mode 3 repeats the key. Six bytes into an area of 16 are
    // copied as 6, 6 and 4.
    if (mode & 2) {
        for (uint64_t at = 0; at < size; at += given)
            std::memcpy(key + at, bytes, given < size - at ? given : size - at);
        return 3;
    }
    std::memcpy(key, bytes, given);
    if (mode & 1) return 1;

    // A short key is completed to its first word (a 4-byte key to its four
    // bytes) with zeros; every later word is the fmix64 of the word k places
    // before it, k being the number of whole words given.
    const uint64_t firstWord = size < 8 ? size : 8;
    if (given < firstWord) std::memset(key + given, 0, firstWord - given);
    const uint64_t words = size / 8;
    // At least 1, so that a key shorter than a word still has a source word. With 16 bytes given
    // for an area of 32, k is 2: word 2 comes from word 0 and word 3 from word 1.
    const uint64_t k = given / 8 > 0 ? given / 8 : 1;
    // Must run upwards, because words derived early are the sources of later ones once j reaches
    // k.
    for (uint64_t j = 0; k + j < words; ++j) {
        uint64_t w;
        std::memcpy(&w, key + 8 * j, 8);
        w = fmix64(w);
        std::memcpy(key + 8 * (k + j), &w, 8);
    }
    return 4;
}

namespace {

// Left undefined, so that a listing of any word type but the two below fails to compile.
template <class Word>
struct ListingFormats;

template <>
struct ListingFormats<uint32_t> {
    static constexpr const char16_t* kLine[4] = {
        u"   %3i: %8x",
        u"   %3i: %8x  %3i: %8x",
        u"   %3i: %8x  %3i: %8x  %3i: %8x",
        u"   %3i: %8x  %3i: %8x  %3i: %8x  %3i: %8x",
    };
};

template <>
struct ListingFormats<uint64_t> {
    static constexpr const char16_t* kLine[4] = {
        u"   %3i: %16llx",
        u"   %3i: %16llx  %3i: %16llx",
        u"   %3i: %16llx  %3i: %16llx  %3i: %16llx",
        u"   %3i: %16llx  %3i: %16llx  %3i: %16llx  %3i: %16llx",
    };
};

template <class Word>
Word WordAt(const void* state, int32_t i) {
    Word w;
    // Copying the bytes lets a state be read at either width, whatever types it was stored as.
    std::memcpy(&w, static_cast<const uint8_t*>(state) + sizeof(Word) * i, sizeof(Word));
    return w;
}

// One line of `entries` (1 to 4) words starting at index i.
template <class Word>
void ListLine(MessageService* svc, const void* state, int32_t i, int32_t entries) {
    const char16_t* format = ListingFormats<Word>::kLine[entries - 1];
    auto w = [&](int32_t j) { return WordAt<Word>(state, i + j); };
    // Each format needs exactly its own number of index and word pairs, hence one call per line
    // length.
    switch (entries) {
        case 1: MsgPrint(svc, kSeverityListing, format, i, w(0)); break;
        case 2: MsgPrint(svc, kSeverityListing, format, i, w(0), i + 1, w(1)); break;
        case 3: MsgPrint(svc, kSeverityListing, format, i, w(0), i + 1, w(1), i + 2, w(2)); break;
        default:
            MsgPrint(svc, kSeverityListing, format, i, w(0), i + 1, w(1), i + 2, w(2), i + 3, w(3));
            break;
    }
}

template <class Word>
void ListState(const void* state, int32_t words, int32_t count) {
    MessageService* svc = PlatformMessageService();
    if (!svc) return;
    const int32_t n = count < words ? count : words;
    // Ten words give lines of 4, 4 and 2, starting at indices 0, 4 and 8; a count of 0 or less
    // lists no words.
    for (int32_t i = 0; i < n; i += 4) ListLine<Word>(svc, state, i, n - i < 4 ? n - i : 4);
    if (count < words) MsgPrint(svc, kSeverityListing, u"        Further elements omitted.");
}

}  // namespace

// The word count follows the listing width, not the method's native one: the 528 bytes of XORGENS
// are 132 words here and 66 in ListState64.
void ListState32(const void* state, int32_t words, int32_t count) {
    ListState<uint32_t>(state, words, count);
}

void ListState64(const void* state, int32_t words, int32_t count) {
    ListState<uint64_t>(state, words, count);
}

}  // namespace vak::rng
