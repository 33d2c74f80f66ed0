// rng_methods.cpp - method names, and the part every set-up shares.
#include "random/rng_methods.h"

#include "random/rng_seed.h"

namespace vak::rng {
namespace {

// Turns method names into catalogue entries and does the work common to the methods' set-ups.
// Lookup compares an upper-cased name with a fixed table in which several aliases may lead to one
// method. BeginSetup then resets a descriptor from that method's catalogue row, after which the
// method's own set-up adds its operations.
struct MethodName {
    const char16_t* name;  // upper case
    Method method;
};

// Every name that selects a method: the descriptor names and their aliases.
constexpr MethodName kMethodNames[] = {
    {u"FRY2X32", kFry2x32},      {u"THREEFRY2X32", kFry2x32}, {u"FRY2X64", kFry2x64},
    {u"THREEFRY2X64", kFry2x64}, {u"TF2", kFry2x64},          {u"FRY4X64", kFry4x64},
    {u"THREEFRY4X64", kFry4x64}, {u"THREEFRY", kFry4x64},     {u"TF", kFry4x64},
    {u"TF4", kFry4x64},          {u"MH3", kMh3},              {u"MT1998", kMt1998},
    {u"MT2002", kMt32},          {u"MT32", kMt32},            {u"MT64", kMt64},
    {u"MT", kMt64},              {u"MTHYBRID", kMtHybrid},    {u"PCG32I", kPcg32i},
    {u"PCG64I", kPcg64i},        {u"PCG", kPcg64i},           {u"RANUNI", kRanuni},
    {u"RDRAND", kRdrand},        {u"HARD", kRdrand},          {u"HARDWARE", kRdrand},
    {u"TRNG", kRdrand},          {u"SUBKEY32", kSubkey32},    {u"SUBKEY64", kSubkey64},
    {u"XOR64", kXor64},          {u"XOR128", kXor128},        {u"XOR1024", kXor1024},
    {u"XOR4096", kXor4096},      {u"XORGENS", kXorgens},
};

// The terminator of b stops the scan when a is longer, and the final test rejects a longer b, so
// "MT" does not match "MT32".
bool SameWide(const char16_t* a, int32_t lenA, const char16_t* b) {
    int32_t i = 0;
    for (; i < lenA; ++i)
        if (b[i] != a[i]) return false;
    return b[i] == 0;
}

// Copies at most capacity - 1 characters and terminates.
void CopyName(char* to, int32_t capacity, const char* from) {
    int32_t i = 0;
    for (; i < capacity - 1 && from[i]; ++i) to[i] = from[i];
    to[i] = '\0';
}

}  // namespace

// On false *method is left untouched, so the caller must check the result before using it.
bool FindMethod(const char16_t* upper, int32_t len, Method* method) {
    for (const MethodName& entry : kMethodNames) {
        if (!SameWide(upper, len, entry.name)) continue;
        *method = entry.method;
        return true;
    }
    return false;
}

bool AnyNameBeginsWith(char16_t c) {
    // Folding a to z is enough because the names in the table begin with plain Latin capitals.
    const char16_t upper = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
    for (const MethodName& entry : kMethodNames)
        if (entry.name[0] == upper) return true;
    return false;
}

// Must run before any operation slot is filled, since clearing the descriptor wipes them.
void BeginSetup(Descriptor* d, Method method) {
    const MethodRow& row = kMethods[method];
    *d = Descriptor{};
    d->nameCapacity = kNameCapacity;
    d->descriptionCapacity = kDescriptionCapacity;
    d->flags = row.flags;
    CopyName(d->name, kNameCapacity, row.name);
    // The loop writes no terminator and relies on the cleared descriptor for it.
    for (int32_t i = 0; d->name[i]; ++i) d->wideName[i] = static_cast<char16_t>(d->name[i]);
    CopyName(d->description, kDescriptionCapacity, row.description);
    RngMessage(kSeverityInfo, kMsgMethodSetUp, d->description[0] ? d->description : d->name);
    d->keyBytes = row.keyBytes;
    // The largest row, 2496 bytes, gives 19968 bits, well within 32 bits.
    d->keyBits = static_cast<uint32_t>(row.keyBytes * 8);
    d->outputBits = row.outputBits;
    d->maxSeed = row.maxSeed;
    d->maxStream = row.maxStream;
}

uint64_t ReportStateSize(Method method, uint64_t size) {
    RngMessage(kSeverityInfo, kMsgStateSize, kMethods[method].name, size);
    return size;
}

}  // namespace vak::rng
