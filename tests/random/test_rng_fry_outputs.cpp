// Every output operation of FRY2X32, FRY2X64 and FRY4X64 across block
// boundaries: each draws through its own copy of the block-serving code, so
// each is compared with the same conversion fed by Random123's generator.
#include <gtest/gtest.h>

#include <Random123/threefry.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/fn_host.h"
#include "host/core/vh_host.h"
#include "random/rng_methods.h"
#include "random/rng_shared.h"

namespace test_rng_fry_outputs {

namespace {

using namespace vak::rng;

// Random123's generator serving the words of each block in order, from
// counter 1 and the key a seed s gives: s, then fmix of s + j.
template <class G>
struct Reference {
    using Ctr = typename G::ctr_type;
    using Key = typename G::key_type;
    using Word = typename Ctr::value_type;
    // With seed 5, a two-word key is {5, Fmix(6)} and a four-word key is {5, Fmix(6), Fmix(7),
    // Fmix(8)}. The cast brings the sum back to the word's width before it is mixed. Only the
    // first counter word is set; the others stay zero.
    explicit Reference(Word seed) {
        key[0] = seed;
        for (size_t j = 1; j < key.size(); ++j) key[j] = Fmix(static_cast<Word>(seed + j));
        ctr[0] = 1;
    }
    // The overloads let the constructor pick the 32-bit or 64-bit mixer from the word type.
    static uint32_t Fmix(uint32_t h) { return fmix32(h); }
    static uint64_t Fmix(uint64_t k) { return fmix64(k); }
    // A block is computed only when its first word is asked for, and the counter moves on after
    // its last word is served. With two words to a block, calls 1 and 2 read the block of counter
    // 1, and call 3 computes that of counter 2.
    Word Next() {
        if (index == 0) block = G()(ctr, key);
        const Word w = block[index];
        if (++index == static_cast<int>(Ctr::static_size)) {
            index = 0;
            ctr.incr();
        }
        return w;
    }
    Key key{};
    Ctr ctr{};
    Ctr block{};
    int index = 0;
};

// Gives the reference the same void* signature as a method's own draw function, so the shared
// conversions can be built on it. The pointer must be to a Reference of the same G, as the cast is
// unchecked.
template <class G>
typename G::ctr_type::value_type Draw(void* s) {
    return static_cast<Reference<G>*>(s)->Next();
}

// One output operation as the method offers it and as built on the reference.
struct Output {
    std::string name;
    // Takes the method's state area, while `reference` takes a Reference object. Both widen or
    // bit-cast their result to 64 bits, so one comparison serves integers and doubles.
    uint64_t (*method)(const Operations&, void*);
    uint64_t (*reference)(void*);
};

// Comparing bit patterns asks for exact equality, with no rounding tolerance.
template <UniformFn Operations::*Op>
uint64_t Method(const Operations& ops, void* s) {
    return std::bit_cast<uint64_t>((ops.*Op)(s));
}
// K selects one of the five interval variants in a conversion table.
template <UniformFn (Operations::*Table)[5], int K>
uint64_t MethodOfTable(const Operations& ops, void* s) {
    return std::bit_cast<uint64_t>((ops.*Table)[K](s));
}
template <double (*F)(void*)>
uint64_t Bits(void* s) {
    return std::bit_cast<uint64_t>(F(s));
}

template <class G>
std::vector<Output> Outputs32() {
    // Must be constexpr, because it is passed as a template argument to the conversions below.
    constexpr Next32Fn d = &Draw<G>;
    // Here next64 is built from two 32-bit draws, uniform must equal the open-redraw variant and
    // uniformRaw the closed-open one.
    return {
        {"next32", [](const Operations& o, void* s) -> uint64_t { return o.next32(s); },
         [](void* s) -> uint64_t { return Draw<G>(s); }},
        {"next64", [](const Operations& o, void* s) { return o.next64(s); }, &PairOf32<d>},
        {"uniform", &Method<&Operations::uniform>, &Bits<&Uniform32OpenRedraw<d>>},
        {"uniformRaw", &Method<&Operations::uniformRaw>, &Bits<&Uniform32ClosedOpen<d>>},
        {"uniform32 A", &MethodOfTable<&Operations::uniform32, kOpenRedraw>, &Bits<&Uniform32OpenRedraw<d>>},
        {"uniform32 B", &MethodOfTable<&Operations::uniform32, kOpen>, &Bits<&Uniform32Open<d>>},
        {"uniform32 C", &MethodOfTable<&Operations::uniform32, kOpenClosed>, &Bits<&Uniform32OpenClosed<d>>},
        {"uniform32 D", &MethodOfTable<&Operations::uniform32, kClosedOpen>, &Bits<&Uniform32ClosedOpen<d>>},
        {"uniform32 E", &MethodOfTable<&Operations::uniform32, kClosed>, &Bits<&Uniform32Closed<d>>},
    };
}

template <class G>
std::vector<Output> Outputs64() {
    constexpr Next64Fn d = &Draw<G>;
    // The 64-bit generators differ from the 32-bit ones: next32 is the high half of one 64-bit
    // draw, and uniformRaw matches the closed variant instead of closed-open.
    return {
        {"next64", [](const Operations& o, void* s) { return o.next64(s); }, d},
        {"next32", [](const Operations& o, void* s) -> uint64_t { return o.next32(s); },
         [](void* s) -> uint64_t { return HighOf64<d>(s); }},
        {"uniform", &Method<&Operations::uniform>, &Bits<&Uniform64OpenRedraw<d>>},
        {"uniformRaw", &Method<&Operations::uniformRaw>, &Bits<&Uniform64Closed<d>>},
        {"uniformDense", &Method<&Operations::uniformDense>, &Bits<&UniformDense<d>>},
        {"uniform53 A", &MethodOfTable<&Operations::uniform53, kOpenRedraw>, &Bits<&Uniform53OpenRedraw<d>>},
        {"uniform53 B", &MethodOfTable<&Operations::uniform53, kOpen>, &Bits<&Uniform53Open<d>>},
        {"uniform53 C", &MethodOfTable<&Operations::uniform53, kOpenClosed>, &Bits<&Uniform53OpenClosed<d>>},
        {"uniform53 D", &MethodOfTable<&Operations::uniform53, kClosedOpen>, &Bits<&Uniform53ClosedOpen<d>>},
        {"uniform53 E", &MethodOfTable<&Operations::uniform53, kClosed>, &Bits<&Uniform53Closed<d>>},
        {"uniform64 A", &MethodOfTable<&Operations::uniform64, kOpenRedraw>, &Bits<&Uniform64OpenRedraw<d>>},
        {"uniform64 B", &MethodOfTable<&Operations::uniform64, kOpen>, &Bits<&Uniform64Open<d>>},
        {"uniform64 C", &MethodOfTable<&Operations::uniform64, kOpenClosed>, &Bits<&Uniform64OpenClosed<d>>},
        {"uniform64 D", &MethodOfTable<&Operations::uniform64, kClosedOpen>, &Bits<&Uniform64ClosedOpen<d>>},
        {"uniform64 E", &MethodOfTable<&Operations::uniform64, kClosed>, &Bits<&Uniform64Closed<d>>},
    };
}

class FryOutputTest : public ::testing::Test {
protected:
    void SetUp() override { vak::AttachHost(host.anchor()); }
    // Detaches before the fixture's host member is destroyed, so the attached anchor does not
    // outlive its host.
    void TearDown() override { vak::AttachHost(nullptr); }

    // Three blocks and a bit through each output, from seed 5.
    template <class G>
    void Compare(void (*setup)(Descriptor*), const std::vector<Output>& outputs) {
        // Gives 7 draws for two-word blocks and 13 for four-word blocks. At one word a draw, the
        // last one takes the first word of the fourth block, so three block changes are crossed.
        constexpr int kDraws = 3 * static_cast<int>(G::ctr_type::static_size) + 1;
        Descriptor d{};
        setup(&d);
        for (const Output& out : outputs) {
            // State and reference both start afresh for each output, so one output's draws cannot
            // shift the next one's position.
            alignas(16) uint8_t state[kStateAreaSize] = {};
            // Seeds through the entry that matches the generator's word size, as the reference key
            // is derived in that width.
            if constexpr (sizeof(typename G::ctr_type::value_type) == 4)
                d.ops.seed32(state, 5);
            else
                d.ops.seed64(state, 5);
            Reference<G> ref(5);
            // ASSERT_EQ leaves Compare at the first mismatch, since later draws from the two sides
            // may no longer line up. The test body still goes on to the next generator.
            for (int i = 0; i < kDraws; ++i)
                ASSERT_EQ(out.method(d.ops, state), out.reference(&ref)) << d.name << " " << out.name << " draw " << i;
        }
    }
    vh::Host host;
};

TEST_F(FryOutputTest, EveryOutputMatchesRandom123) {
    // The generator type must be the same in both places: Compare passes a Reference of its G to
    // functions that cast to the G given to the output list.
    Compare<r123::Threefry2x32>(SetupFry2x32, Outputs32<r123::Threefry2x32>());
    Compare<r123::Threefry2x64>(SetupFry2x64, Outputs64<r123::Threefry2x64>());
    Compare<r123::Threefry4x64>(SetupFry4x64, Outputs64<r123::Threefry4x64>());
}

}  // namespace

}  // namespace test_rng_fry_outputs
