/* Independent test host: reference generators. */
#include "ih_ref.h"

#include <float.h>
#include <math.h>
#include <string.h>

/* Generates reference random sequences and real numbers for the methods in k_methods, all working
   on one ref_gen whose state is an array of 32- or 64-bit words laid out differently per method. A
   generator goes through ref_init, then a seed call, then optional stream and substream calls, and
   after that the draw calls. Seeding overwrites state while the stream calls modify what is there,
   so that order matters. Draws pass from ref_real through the scaling helpers to ref_next32 or
   ref_next64, which pick the 32- or 64-bit engine from the catalogue's output width. The hash
   functions serve seeding, stream selection and byte-key expansion alike. */
#define MAX32 0xFFFFFFFFull
#define MAX64 0xFFFFFFFFFFFFFFFFull

/* Indexed directly by ref_method, so the rows must stay in the order of the enum. RDRAND has 0 in
   its size columns, which makes ref_is32 answer yes for it; callers that care test for M_RDRAND
   themselves. */
const ref_catalogue k_methods[M_COUNT] = {
    {"FRY2X32", "32-bit Random123 2x32-bit Threefry", 32, 8, 64, 28, MAX32, MAX32, 0xAAF, {"FRY2X32", "THREEFRY2X32"}},
    {"FRY2X64",
     "64-bit Random123 2x64-bit Threefry",
     64,
     16,
     128,
     56,
     MAX64,
     MAX64,
     0x1557,
     {"FRY2X64", "THREEFRY2X64", "TF2"}},
    {"FRY4X64",
     "64-bit Random123 4x64-bit Threefry",
     64,
     32,
     256,
     104,
     MAX64,
     MAX64,
     0x1557,
     {"FRY4X64", "THREEFRY4X64", "THREEFRY", "TF", "TF4"}},
    {"MH3", "64-bit Murmur Hash 3", 64, 8, 64, 8, MAX64, 0, 0x1017, {"MH3"}},
    {"MT1998", "1998 32-bit Mersenne Twister", 32, 2496, 19968, 2500, MAX32, MAX32, 0x28AF, {"MT1998"}},
    {"MT32", "2002 32-bit Mersenne Twister", 32, 2496, 19968, 2500, MAX32, MAX32, 0x28AF, {"MT2002", "MT32"}},
    {"MT64", "64-bit Mersenne Twister", 64, 2496, 19968, 2504, MAX64, MAX64, 0x1157, {"MT64", "MT"}},
    {"MTHYBRID", "Hybrid 1998/2002 32-bit Mersenne Twister", 32, 2496, 19968, 2500, MAX32, MAX32, 0x28AF, {"MTHYBRID"}},
    {"PCG32I", "32-bit PCG32i", 32, 4, 32, 8, MAX32, 0x7FFFFFFFull, 0x82F, {"PCG32I"}},
    {"PCG64I", "64-bit PCG64i", 64, 8, 64, 16, MAX64, 0x7FFFFFFFFFFFFFFFull, 0x1057, {"PCG64I", "PCG"}},
    {"RANUNI", "", 31, 0, 0, 4, MAX32, 0, 0x80A, {"RANUNI"}},
    {"RDRAND", "Intel RDRAND", 0, 0, 0, 0, 0, 0, 0x3801, {"RDRAND", "HARD", "HARDWARE", "TRNG"}},
    {"SUBKEY32", "32-bit Subtract Key", 32, 4, 32, 8, MAX32, MAX32, 0x82F, {"SUBKEY32"}},
    {"SUBKEY64", "64-bit Subtract Key", 64, 8, 64, 16, MAX64, MAX64, 0x1057, {"SUBKEY64"}},
    {"XOR64", "64-bit XORSHIFT64*", 64, 8, 64, 8, MAX64, 0, 0x1017, {"XOR64"}},
    {"XOR128", "64-bit XORSHIFT128+", 64, 16, 128, 16, MAX64, 0, 0x1017, {"XOR128"}},
    {"XOR1024", "64-bit XORSHIFT1024*", 64, 128, 1024, 136, MAX64, 0, 0x1017, {"XOR1024"}},
    {"XOR4096", "64-bit XORSHIFT4096*", 64, 512, 4096, 520, MAX64, 0, 0x1017, {"XOR4096"}},
    {"XORGENS", "64-bit XORGENS*", 64, 0, 0, 528, MAX64, 0, 0x1013, {"XORGENS"}},
};

/* Fallback seeds, used when a caller passes zero, a missing value or a real that is not positive.
   They must stay non-zero, because apply_seed expects a non-zero seed and the xorshift states
   would otherwise stick at zero. */
uint32_t ref_auto32 = 777;
uint64_t ref_auto64 = 777;

/* ---- hashing ------------------------------------------------------------ */

static uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
/* The rotation count must lie between 1 and 63, since a shift by the full width is undefined in C;
   the 32-bit twin has the same limit at 31. */
static uint64_t rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

/* Each step, a shift-xor or a multiplication by an odd constant, can be undone, so distinct inputs
   give distinct outputs. Zero maps to zero and nothing else does. */
uint32_t ref_fmix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

/* Invertible like ref_fmix32, with 0 as a fixed point. M_MH3 iterates this function on its own
   state, so a non-zero seed can never decay to zero there. */
uint64_t ref_fmix64(uint64_t k) {
  k ^= k >> 33;
  k *= 0xFF51AFD7ED558CCDull;
  k ^= k >> 33;
  k *= 0xC4CEB9FE1A85EC53ull;
  k ^= k >> 33;
  return k;
}

/* Hashes whole 4-byte blocks first, then the 1 to 3 left-over bytes, then the length. With len 7,
   one block is mixed and three tail bytes are gathered into k. */
uint32_t ref_murmur3_32(const void* key, int32_t len, uint32_t seed) {
  const uint8_t* data = key;
  int32_t nblocks = len / 4;
  uint32_t h = seed;
  const uint32_t c1 = 0xCC9E2D51u, c2 = 0x1B873593u;
  for (int32_t i = 0; i < nblocks; i++) {
    uint32_t k;
    /* Copying with memcpy allows a key at an unaligned address. The word takes the host's byte
       order, so results match across machines only when they share it. */
    memcpy(&k, data + 4 * i, 4);
    k *= c1;
    k = rotl32(k, 15);
    k *= c2;
    h ^= k;
    h = rotl32(h, 13);
    h = h * 5 + 0xE6546B64u;
  }
  const uint8_t* tail = data + 4 * nblocks;
  uint32_t k = 0;
  /* Falls through from the highest tail byte down, so that k is complete before it is multiplied.
     A length divisible by 4 matches no case and leaves h as the blocks made it. */
  switch (len & 3) {
    case 3:
      k ^= (uint32_t)tail[2] << 16; /* fall through */
    case 2:
      k ^= (uint32_t)tail[1] << 8; /* fall through */
    case 1:
      k ^= tail[0];
      k *= c1;
      k = rotl32(k, 15);
      k *= c2;
      h ^= k;
  }
  h ^= (uint32_t)len;
  return ref_fmix32(h);
}

static const uint64_t C1_64 = 0x87C37B91114253D5ull, C2_64 = 0x4CF5AD432745937Full;

/* Absorbs one 128-bit block into the two lanes. The order is part of the result: h1 is finished
   first, and h2 then adds the new h1 rather than the old one. */
static void mix128(uint64_t* h1, uint64_t* h2, uint64_t k1, uint64_t k2) {
  k1 *= C1_64;
  k1 = rotl64(k1, 31);
  k1 *= C2_64;
  *h1 ^= k1;
  *h1 = rotl64(*h1, 27);
  *h1 += *h2;
  *h1 = *h1 * 5 + 0x52DCE729;
  k2 *= C2_64;
  k2 = rotl64(k2, 33);
  k2 *= C1_64;
  *h2 ^= k2;
  *h2 = rotl64(*h2, 31);
  *h2 += *h1;
  *h2 = *h2 * 5 + 0x38495AB5;
}

void ref_murmur3_x64_128(const void* key, int32_t len, uint32_t seed, uint64_t out[2]) {
  const uint8_t* data = key;
  int32_t nblocks = len / 16;
  uint64_t h1 = seed, h2 = seed;
  for (int32_t i = 0; i < nblocks; i++) {
    uint64_t k1, k2;
    memcpy(&k1, data + 16 * i, 8);
    memcpy(&k2, data + 16 * i + 8, 8);
    mix128(&h1, &h2, k1, k2);
  }
  const uint8_t* tail = data + nblocks * 16;
  uint64_t k1 = 0, k2 = 0;
  int32_t rest = len & 15;
  /* Tail bytes from index 8 up go to k2, the first eight to k1. With 10 left over, bytes 9 and 8
     land in bits 8-15 and 0-7 of k2, and bytes 0-7 fill k1. */
  for (int32_t i = rest - 1; i >= 8; i--) k2 ^= (uint64_t)tail[i] << ((i - 8) * 8);
  if (rest > 8) {
    k2 *= C2_64;
    k2 = rotl64(k2, 33);
    k2 *= C1_64;
    h2 ^= k2;
  }
  for (int32_t i = (rest < 8 ? rest : 8) - 1; i >= 0; i--) k1 ^= (uint64_t)tail[i] << (i * 8);
  if (rest > 0) {
    k1 *= C1_64;
    k1 = rotl64(k1, 31);
    k1 *= C2_64;
    h1 ^= k1;
  }
  /* The length goes into both lanes before the final mixing, so inputs whose tails differ only by
     trailing zero bytes still hash differently. */
  h1 ^= (uint64_t)len;
  h2 ^= (uint64_t)len;
  h1 += h2;
  h2 += h1;
  h1 = ref_fmix64(h1);
  h2 = ref_fmix64(h2);
  h1 += h2;
  h2 += h1;
  out[0] = h1;
  out[1] = h2;
}

/* Hashes 64-bit words in pairs with the same mixing as the 128-bit hash, then folds the two lanes
   into one by xor. */
uint64_t ref_word_hash64(const uint64_t* words, int32_t count, uint64_t seed) {
  uint64_t h1 = seed, h2 = seed;
  for (int32_t j = 0; 2 * j < count; j++) {
    uint64_t k1 = words[2 * j];
    /* An odd count leaves the last pair without a partner, and the hashed seed takes that place.
       With count 3 the pairs are (words[0], words[1]) and (words[2], ref_fmix64(seed)). */
    uint64_t k2 = 2 * j + 1 < count ? words[2 * j + 1] : ref_fmix64(seed);
    mix128(&h1, &h2, k1, k2);
  }
  /* The length is in bytes and includes the filler word: count 3 is rounded up to 4 words, giving
     32. */
  uint64_t L = (uint64_t)(count + (count & 1)) * 8;
  h1 ^= L;
  h2 ^= L;
  h1 += h2;
  h2 += h1;
  h1 = ref_fmix64(h1);
  h2 = ref_fmix64(h2);
  h1 += h2;
  h2 += h1;
  return h1 ^ h2;
}

/* ---- Threefry ----------------------------------------------------------- */

void ref_threefry2x32(const uint32_t c[2], const uint32_t k[2], uint32_t out[2]) {
  static const int R[8] = {13, 15, 26, 6, 17, 29, 16, 24};
  /* The third key word is the xor of the constant and the real key words, so the key schedule can
     rotate through three words while two are supplied. */
  uint32_t ks[3] = {k[0], k[1], 0x1BD11BDAu ^ k[0] ^ k[1]};
  uint32_t x0 = c[0] + ks[0], x1 = c[1] + ks[1];
  for (int r = 0; r < 20; r++) {
    x0 += x1;
    x1 = rotl32(x1, R[r % 8]);
    x1 ^= x0;
    /* Key words are injected after every fourth round, together with the injection number. At r =
       3, i is 1, so x0 gains ks[1] and x1 gains ks[2] + 1; the last injection, at r = 19, has i =
       5. */
    if (r % 4 == 3) {
      uint32_t i = (uint32_t)(r + 1) / 4;
      x0 += ks[i % 3];
      x1 += ks[(i + 1) % 3] + i;
    }
  }
  out[0] = x0;
  out[1] = x1;
}

void ref_threefry2x64(const uint64_t c[2], const uint64_t k[2], uint64_t out[2]) {
  static const int R[8] = {16, 42, 12, 31, 16, 32, 24, 21};
  uint64_t ks[3] = {k[0], k[1], 0x1BD11BDAA9FC1A22ull ^ k[0] ^ k[1]};
  uint64_t x0 = c[0] + ks[0], x1 = c[1] + ks[1];
  for (int r = 0; r < 20; r++) {
    x0 += x1;
    x1 = rotl64(x1, R[r % 8]);
    x1 ^= x0;
    if (r % 4 == 3) {
      uint64_t i = (uint64_t)(r + 1) / 4;
      x0 += ks[i % 3];
      x1 += ks[(i + 1) % 3] + i;
    }
  }
  out[0] = x0;
  out[1] = x1;
}

void ref_threefry4x64(const uint64_t c[4], const uint64_t k[4], uint64_t out[4]) {
  static const int R[8][2] = {{14, 16}, {52, 57}, {23, 40}, {5, 37}, {25, 33}, {46, 12}, {58, 22}, {32, 32}};
  uint64_t ks[5] = {k[0], k[1], k[2], k[3], 0x1BD11BDAA9FC1A22ull ^ k[0] ^ k[1] ^ k[2] ^ k[3]};
  uint64_t x[4];
  for (int i = 0; i < 4; i++) x[i] = c[i] + ks[i];
  for (int r = 0; r < 20; r++) {
    const int* rr = R[r % 8];
    /* Even rounds pair words 0-1 and 2-3, odd rounds pair 0-3 and 2-1. Changing the pairing takes
       the place of physically permuting the words between rounds. */
    if (r % 2 == 0) {
      x[0] += x[1];
      x[1] = rotl64(x[1], rr[0]);
      x[1] ^= x[0];
      x[2] += x[3];
      x[3] = rotl64(x[3], rr[1]);
      x[3] ^= x[2];
    } else {
      x[0] += x[3];
      x[3] = rotl64(x[3], rr[0]);
      x[3] ^= x[0];
      x[2] += x[1];
      x[1] = rotl64(x[1], rr[1]);
      x[1] ^= x[2];
    }
    if (r % 4 == 3) {
      uint64_t i = (uint64_t)(r + 1) / 4;
      /* The five schedule words rotate by one per injection. At r = 3, x[0] to x[3] receive ks[1]
         to ks[4], and x[3] also gets the injection number 1. */
      for (int j = 0; j < 4; j++) x[j] += ks[(i + (uint64_t)j) % 5];
      x[3] += i;
    }
  }
  memcpy(out, x, sizeof x);
}

/* ---- seeds -------------------------------------------------------------- */

int ref_is_missing(double x) {
  return (uint16_t)(((union {
                      double d;
                      uint64_t u;
                    }){x})
                        .u >>
                    48) == 0xFFFF;
}

double ref_normalize_seed(double x, uint64_t maximum) {
  /* Writing the test as !(x > 0) rather than x <= 0 also catches NaNs that are not in the missing
     pattern, because every comparison with a NaN is false. */
  if (ref_is_missing(x) || !(x > 0)) return 0.0;
  double dmax = (double)maximum;
  /* Whole numbers within the maximum pass unchanged. The separate test against 2^64 is needed
     because a 64-bit maximum rounds up to exactly 2^64 as a double, which x <= dmax would let
     through although it does not fit in uint64_t. */
  if (x < 18446744073709551616.0 && x == floor(x) && x <= dmax) return x;
  int e;
  double m = frexp(x, &e);
  double N = dmax <= 9007199254740992.0 ? dmax : 9007199254740992.0;
  /* Other values are mapped by their mantissa alone, ignoring the exponent, to a whole number of
     at least 1. For 1.5 with maximum 4294967295, m is 0.75 and the fraction 0.5, so the result is
     floor(2147483647.5) = 2147483647; 0.75 gives the same seed. */
  return floor((m - 0.5) * 2 * (N - 2) + 1);
}

int ref_is32(ref_method m) { return k_methods[m].output_bits <= 32; }

/* Multiplying by an odd constant preserves trailing zero bits, so a seed divisible by 8192 makes
   all 624 words divisible by 8192. The seed choice for M_MTHYBRID depends on this. */
static void mt32_seed1998(uint32_t* mt, uint32_t s) {
  mt[0] = s;
  for (int i = 1; i < 624; i++) mt[i] = 69069u * mt[i - 1];
}

static void mt32_seed2002(uint32_t* mt, uint32_t s) {
  mt[0] = s;
  for (uint32_t i = 1; i < 624; i++) mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + i;
}

static void mt64_seed(uint64_t* mt, uint64_t s) {
  mt[0] = s;
  for (uint64_t i = 1; i < 312; i++) mt[i] = 6364136223846793005ull * (mt[i - 1] ^ (mt[i - 1] >> 62)) + i;
}

/* Mixes a key of n words into a fixed starting state. n must be at least 1, as key[0] is read at
   once. This fills the 624 state words but not the read position that draw32 keeps behind them. */
void ref_mt32_init_by_array(uint32_t mt[624], const uint32_t* key, int32_t n) {
  mt32_seed2002(mt, 19650218u);
  int32_t i = 1, j = 0;
  /* Running for the larger of 624 and n steps ensures that every key word is used and every state
     word after the first is touched, with the shorter of the two cycling. */
  for (int32_t k = 624 > n ? 624 : n; k; k--) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + key[j] + (uint32_t)j;
    i++;
    j++;
    if (i >= 624) {
      /* Each step reads its left neighbour, so before restarting at 1 the last word is copied to
         slot 0 to keep the chain unbroken. */
      mt[0] = mt[623];
      i = 1;
    }
    if (j >= n) j = 0;
  }
  for (int32_t k = 623; k; k--) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - (uint32_t)i;
    i++;
    if (i >= 624) {
      mt[0] = mt[623];
      i = 1;
    }
  }
  /* Setting the top bit of word 0 guarantees a state that is not all zero. The recurrence uses
     only that bit of word 0, so nothing else is lost. */
  mt[0] = 0x80000000u;
}

/* Follows the same scheme as the 32-bit version with 312 words, a 62-bit shift and its own
   multipliers; again n must be at least 1 and the position is left to the caller. */
void ref_mt64_init_by_array(uint64_t mt[312], const uint64_t* key, int32_t n) {
  mt64_seed(mt, 19650218ull);
  int32_t i = 1, j = 0;
  for (int32_t k = 312 > n ? 312 : n; k; k--) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 62)) * 3935559000370003845ull)) + key[j] + (uint64_t)j;
    i++;
    j++;
    if (i >= 312) {
      mt[0] = mt[311];
      i = 1;
    }
    if (j >= n) j = 0;
  }
  for (int32_t k = 311; k; k--) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 62)) * 2862933555777941757ull)) - (uint64_t)i;
    i++;
    if (i >= 312) {
      mt[0] = mt[311];
      i = 1;
    }
  }
  mt[0] = 1ull << 63;
}

static void xorgens_shifts(uint64_t* y) {
  *y ^= *y << 10;
  *y ^= *y >> 15;
  *y ^= *y << 4;
  *y ^= *y >> 13;
}

#define WEYL 0x61C8864680B583EBull

/* Advances the circular index first, so x[*i] is the oldest of the 64 words and is replaced by the
   new one. Both index expressions wrap with & 63, so 63 is followed by 0, whose partner is word
   11. */
static void xorgens_recur(uint64_t* x, uint64_t* i) {
  *i = (*i + 1) & 63;
  uint64_t t = x[*i];
  uint64_t v = x[(*i + 11) & 63];
  t ^= t << 33;
  t ^= t >> 26;
  v ^= v << 27;
  v ^= v >> 29;
  x[*i] = t ^ v;
}

/* Applies a non-zero seed of the method's width. */
static void apply_seed(ref_gen* g, uint64_t s) {
  ref_state* st = &g->s;
  /* The Threefry layout is counter, key, output block, then index within the block: words 0-1,
     2-3, 4-5 and 6 for the two-word forms, and 0-3, 4-7, 8-11 and 12 for the four-word form. An
     index of 0 means the block has yet to be computed. */
  switch (g->m) {
    case M_FRY2X32:
      st->w32[0] = 1;
      st->w32[1] = 0;
      st->w32[2] = (uint32_t)s;
      st->w32[3] = ref_fmix32((uint32_t)s + 1);
      st->w32[4] = st->w32[5] = st->w32[6] = 0;
      break;
    case M_FRY2X64:
      st->w64[0] = 1;
      st->w64[1] = 0;
      st->w64[2] = s;
      st->w64[3] = ref_fmix64(s + 1);
      st->w64[4] = st->w64[5] = st->w64[6] = 0;
      break;
    case M_FRY4X64:
      st->w64[0] = 1;
      st->w64[1] = st->w64[2] = st->w64[3] = 0;
      st->w64[4] = s;
      for (int j = 1; j < 4; j++) st->w64[4 + j] = ref_fmix64(s + (uint64_t)j);
      for (int j = 8; j < 13; j++) st->w64[j] = 0;
      break;
    case M_MT1998:
      mt32_seed1998(st->w32, (uint32_t)s);
      /* A position of 624 marks the words as used up, so the first draw runs mt32_generate before
         handing anything out. */
      st->w32[624] = 624;
      break;
    case M_MT32:
      mt32_seed2002(st->w32, (uint32_t)s);
      st->w32[624] = 624;
      break;
    case M_MTHYBRID:
      /* Seeds whose low 13 bits are zero would give weak words under the 1998 rule, so they use
         the 2002 rule: 8192 goes to mt32_seed2002, 8193 to mt32_seed1998. */
      if (s & 0x1FFF)
        mt32_seed1998(st->w32, (uint32_t)s);
      else
        mt32_seed2002(st->w32, (uint32_t)s);
      st->w32[624] = 624;
      break;
    case M_MT64:
      mt64_seed(st->w64, s);
      st->w64[312] = 312;
      break;
    case M_PCG32I:
      /* The state begins as the seed plus the increment, here 1. Setting stream v raises both by 2
         * v, which keeps that relation. */
      st->w32[0] = (uint32_t)s + 1;
      st->w32[1] = 1;
      break;
    case M_PCG64I:
      st->w64[0] = s + 1;
      st->w64[1] = 1;
      break;
    case M_XOR64:
    case M_MH3:
      st->w64[0] = s;
      break;
    case M_XOR128:
      st->w64[0] = s;
      st->w64[1] = ref_fmix64(s + 1);
      break;
    case M_XOR1024:
    case M_XOR4096: {
      int n = g->m == M_XOR1024 ? 16 : 64;
      st->w64[0] = s;
      for (int j = 1; j < n; j++) st->w64[j] = ref_fmix64(s + (uint64_t)j);
      /* The word after the n state words holds the current position, which draw64 advances before
         writing. */
      st->w64[n] = 0;
      break;
    }
    case M_XORGENS: {
      uint64_t y = s;
      for (int j = 0; j < 64; j++) xorgens_shifts(&y);
      uint64_t w = y;
      for (int j = 0; j < 64; j++) {
        xorgens_shifts(&y);
        w += WEYL;
        st->w64[j] = y + w;
      }
      uint64_t i = 63;
      /* Runs the recurrence 256 times, four passes over the 64 words, and discards the results so
         that the simple fill pattern is mixed. Word 64 then keeps the Weyl sum and word 65 the
         index, which is back at 63. */
      for (int j = 0; j < 256; j++) xorgens_recur(st->w64, &i);
      st->w64[64] = w;
      st->w64[65] = i;
      break;
    }
    case M_SUBKEY32:
    case M_RANUNI:
      st->w32[0] = (uint32_t)s;
      break;
    case M_SUBKEY64:
      st->w64[0] = s;
      break;
    default:
      break;
  }
}

/* Clears the whole state and records the method. It must come before seeding, because the seed and
   stream calls choose their layout from g->m. */
void ref_init(ref_gen* g, ref_method m) {
  memset(g, 0, sizeof *g);
  g->m = m;
}

/* The result tells how the argument was used: 0 when the method takes no seed, 2 when its width
   matches the method's, and 1 when it had to be converted. The stream and substream calls use the
   same codes. */
int32_t ref_seed32(ref_gen* g, uint32_t v) {
  if (g->m == M_RDRAND) return 0;
  if (ref_is32(g->m)) {
    apply_seed(g, v ? v : ref_auto32);
    return 2;
  }
  apply_seed(g, v ? v : ref_auto64);
  return 1;
}

int32_t ref_seed64(ref_gen* g, uint64_t v) {
  if (g->m == M_RDRAND) return 0;
  if (ref_is32(g->m)) {
    /* Folds both halves together so that the high bits count too: 0x100000002 becomes 3. Equal
       halves, as in 0x100000001, cancel to 0 and select the fallback seed. */
    uint32_t s = (uint32_t)(v ^ (v >> 32));
    apply_seed(g, s ? s : ref_auto32);
    return 1;
  }
  apply_seed(g, v ? v : ref_auto64);
  return 2;
}

int32_t ref_seed_real(ref_gen* g, double x) {
  if (g->m == M_RDRAND) return 0;
  int auto_seed = ref_is_missing(x) || !(x > 0);
  double r = auto_seed ? 0.0 : ref_normalize_seed(x, k_methods[g->m].max_seed);
  if (ref_is32(g->m)) {
    apply_seed(g, auto_seed ? ref_auto32 : (uint32_t)(uint64_t)r);
  } else {
    /* The fallback also passes through double, so it is rounded to 53 significant bits, just as a
       seed supplied as a real would be. */
    apply_seed(g, auto_seed ? (uint64_t)(double)ref_auto64 : (uint64_t)r);
  }
  return 1;
}

/* ---- streams ------------------------------------------------------------ */

static void mt32_rehash(uint32_t* mt, uint32_t t, uint32_t w) {
  for (uint32_t i = 0; i < 624; i++) {
    uint32_t key[3] = {i, t, w};
    mt[i] = ref_murmur3_32(key, 12, mt[i]);
  }
}

static void mt64_rehash(uint64_t* mt, uint64_t t, uint64_t w) {
  for (uint64_t i = 0; i < 312; i++) {
    uint64_t key[3] = {i, t, w};
    mt[i] = ref_word_hash64(key, 3, mt[i]);
  }
}

/* Reduces modulo 2^32 before converting, since a double too large for the integer type has no
   defined conversion. 4294967301.7 leaves 5.7 and yields 5. */
static uint32_t real_low32(double x) { return (uint32_t)(uint64_t)trunc(fmod(x, 4294967296.0)); }
static uint64_t real_u64(double x) { return (uint64_t)fmod(x, 18446744073709551616.0); }

int32_t ref_set_stream32(ref_gen* g, uint32_t v) {
  ref_state* st = &g->s;
  /* Zero means no stream was requested and leaves the state alone, for all methods. */
  if (v == 0) return 0;
  switch (g->m) {
    case M_FRY2X32:
      /* The hashed number is xored into the second key word, so repeating the same call cancels
         it. A block already computed stays in use until its index returns to 0. */
      st->w32[3] ^= ref_fmix32(v);
      return 2;
    case M_FRY2X64:
      st->w64[3] ^= ref_fmix64(v);
      return 1;
    case M_FRY4X64:
      st->w64[5] ^= ref_fmix64(v);
      return 1;
    case M_MT1998:
    case M_MT32:
    case M_MTHYBRID:
      mt32_rehash(st->w32, 15, v);
      return 2;
    case M_MT64:
      mt64_rehash(st->w64, 15, v);
      return 1;
    case M_PCG32I:
      /* An increment of the form 2 * v + 1 is always odd, which the generator needs for a full
         period. For v = 3 the increment is 7 and the state grows by 6. */
      st->w32[1] = 2 * v + 1;
      st->w32[0] += 2 * v;
      return 2;
    case M_PCG64I:
      /* Widening v before doubling keeps its top bit, which a 32-bit product would drop. */
      st->w64[1] = 2 * (uint64_t)v + 1;
      st->w64[0] += 2 * (uint64_t)v;
      return 1;
    case M_SUBKEY32:
      st->w32[1] = v;
      return 2;
    case M_SUBKEY64:
      st->w64[1] = v;
      return 1;
    default:
      return 0;
  }
}

int32_t ref_set_stream64(ref_gen* g, uint64_t v) {
  ref_state* st = &g->s;
  uint32_t lo = (uint32_t)v;
  if (v == 0) return 0;
  switch (g->m) {
    case M_FRY2X32:
      /* A 32-bit method sees only the low half. If that is zero while v is not, the key stays as
         it was, yet the call still reports a converted value. */
      if (lo) st->w32[3] ^= ref_fmix32(lo);
      return 1;
    case M_FRY2X64:
      st->w64[3] ^= ref_fmix64(v);
      return 2;
    case M_FRY4X64:
      st->w64[5] ^= ref_fmix64(v);
      return 2;
    case M_MT1998:
    case M_MT32:
    case M_MTHYBRID:
      if (lo) mt32_rehash(st->w32, 15, lo);
      return 1;
    case M_MT64:
      mt64_rehash(st->w64, 15, v);
      return 2;
    case M_PCG32I:
      if (lo) {
        st->w32[1] = 2 * lo + 1;
        st->w32[0] += 2 * lo;
      }
      return 1;
    case M_PCG64I:
      st->w64[1] = 2 * v + 1;
      st->w64[0] += 2 * v;
      return 2;
    case M_SUBKEY32:
      st->w32[1] = lo;
      return 1;
    case M_SUBKEY64:
      st->w64[1] = v;
      return 2;
    default:
      return 0;
  }
}

int32_t ref_set_stream_real(ref_gen* g, double x) {
  ref_state* st = &g->s;
  if (ref_is_missing(x) || x == 0) return 0;
  uint32_t w32 = real_low32(x);
  uint64_t w64 = real_u64(x);
  switch (g->m) {
    case M_FRY2X32:
      /* A real such as 0.5 is non-zero but reduces to 0. The guards then leave the state unchanged
         while 1 is still returned; the two SUBKEY methods have no guard and store the zero. */
      if (w32) st->w32[3] ^= ref_fmix32(w32);
      return 1;
    case M_FRY2X64:
      if (w64) st->w64[3] ^= ref_fmix64(w64);
      return 1;
    case M_FRY4X64:
      if (w64) st->w64[5] ^= ref_fmix64(w64);
      return 1;
    case M_MT1998:
    case M_MT32:
    case M_MTHYBRID:
      if (w32) mt32_rehash(st->w32, 15, w32);
      return 1;
    case M_MT64:
      if (w64) mt64_rehash(st->w64, 15, w64);
      return 1;
    case M_PCG32I:
      if (w32) {
        st->w32[1] = 2 * w32 + 1;
        st->w32[0] += 2 * w32;
      }
      return 1;
    case M_PCG64I:
      if (w64) {
        st->w64[1] = 2 * w64 + 1;
        st->w64[0] += 2 * w64;
      }
      return 1;
    case M_SUBKEY32:
      st->w32[1] = w32;
      return 1;
    case M_SUBKEY64:
      st->w64[1] = w64;
      return 1;
    default:
      return 0;
  }
}

int32_t ref_set_substream32(ref_gen* g, uint32_t v) {
  ref_state* st = &g->s;
  switch (g->m) {
    case M_FRY2X32:
      /* For the two-word Threefry forms the substream replaces the upper counter word, whereas the
         four-word form xors it into the third key word. Unlike the stream calls, a zero here
         changes nothing but still returns the method's code. */
      if (v) st->w32[1] = ref_fmix32(v);
      return 2;
    case M_FRY2X64:
      if (v) st->w64[1] = ref_fmix64(v);
      return 1;
    case M_FRY4X64:
      if (v) st->w64[6] ^= ref_fmix64(v);
      return 1;
    case M_MT1998:
    case M_MT32:
    case M_MTHYBRID:
      if (v) mt32_rehash(st->w32, 255, v);
      return 2;
    case M_MT64:
      if (v) mt64_rehash(st->w64, 255, v);
      return 1;
    default:
      return 0;
  }
}

int32_t ref_set_substream64(ref_gen* g, uint64_t v) {
  ref_state* st = &g->s;
  uint32_t lo = (uint32_t)v;
  switch (g->m) {
    case M_FRY2X32:
      if (lo) st->w32[1] = ref_fmix32(lo);
      return 1;
    case M_FRY2X64:
      if (v) st->w64[1] = ref_fmix64(v);
      return 2;
    case M_FRY4X64:
      if (v) st->w64[6] ^= ref_fmix64(v);
      return 2;
    case M_MT1998:
    case M_MT32:
    case M_MTHYBRID:
      if (lo) mt32_rehash(st->w32, 255, lo);
      return 1;
    case M_MT64:
      if (v) mt64_rehash(st->w64, 255, v);
      return 2;
    default:
      return 0;
  }
}

/* ---- drawing ------------------------------------------------------------ */

static void fry_block(ref_gen* g) {
  ref_state* st = &g->s;
  switch (g->m) {
    case M_FRY2X32:
      ref_threefry2x32(&st->w32[0], &st->w32[2], &st->w32[4]);
      break;
    case M_FRY2X64:
      ref_threefry2x64(&st->w64[0], &st->w64[2], &st->w64[4]);
      break;
    default:
      ref_threefry4x64(&st->w64[0], &st->w64[4], &st->w64[8]);
      break;
  }
}

/* Positions are absolute, not relative to the current one: the counter is set to n divided by the
   block size. Counting starts at counter 0, while seeding starts at 1, so a freshly seeded FRY2X32
   stands where n = 2 would put it. Methods other than Threefry are left unchanged. */
void ref_skip(ref_gen* g, uint64_t n) {
  ref_state* st = &g->s;
  switch (g->m) {
    case M_FRY2X32:
      st->w32[0] = (uint32_t)n / 2;
      st->w32[6] = (uint32_t)n % 2;
      /* Draws compute a block only at index 0, so landing inside one requires computing it here.
         For n = 5 the counter becomes 2 and the index 1. */
      if (st->w32[6]) fry_block(g);
      break;
    case M_FRY2X64:
      st->w64[0] = n / 2;
      st->w64[6] = n % 2;
      if (st->w64[6]) fry_block(g);
      break;
    case M_FRY4X64:
      st->w64[0] = n / 4;
      st->w64[12] = n % 4;
      if (st->w64[12]) fry_block(g);
      break;
    default:
      break;
  }
}

static uint32_t temper32(uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

/* Regenerates all 624 words in place. The loop is split so that indices need no modulo: from k =
   227 on, the partner word k - 227 has already been renewed in this pass, as the recurrence
   demands. */
static void mt32_generate(uint32_t* mt) {
  static const uint32_t mag[2] = {0, 0x9908B0DFu};
  int k;
  uint32_t y;
  for (k = 0; k < 624 - 397; k++) {
    y = (mt[k] & 0x80000000u) | (mt[k + 1] & 0x7FFFFFFFu);
    mt[k] = mt[k + 397] ^ (y >> 1) ^ mag[y & 1];
  }
  for (; k < 623; k++) {
    y = (mt[k] & 0x80000000u) | (mt[k + 1] & 0x7FFFFFFFu);
    mt[k] = mt[k + (397 - 624)] ^ (y >> 1) ^ mag[y & 1];
  }
  /* The last word pairs with word 0, which already holds its new value at this point, so this step
     has to come last. */
  y = (mt[623] & 0x80000000u) | (mt[0] & 0x7FFFFFFFu);
  mt[623] = mt[396] ^ (y >> 1) ^ mag[y & 1];
}

static void mt64_generate(uint64_t* mt) {
  static const uint64_t mag[2] = {0, 0xB5026F5AA96619E9ull};
  const uint64_t UM = 0xFFFFFFFF80000000ull, LM = 0x7FFFFFFFull;
  int i;
  uint64_t x;
  for (i = 0; i < 312 - 156; i++) {
    x = (mt[i] & UM) | (mt[i + 1] & LM);
    mt[i] = mt[i + 156] ^ (x >> 1) ^ mag[x & 1];
  }
  for (; i < 311; i++) {
    x = (mt[i] & UM) | (mt[i + 1] & LM);
    mt[i] = mt[i + (156 - 312)] ^ (x >> 1) ^ mag[x & 1];
  }
  x = (mt[311] & UM) | (mt[0] & LM);
  mt[311] = mt[155] ^ (x >> 1) ^ mag[x & 1];
}

static uint32_t draw32(ref_gen* g) {
  ref_state* st = &g->s;
  switch (g->m) {
    case M_FRY2X32: {
      uint32_t idx = st->w32[6];
      if (idx == 0) fry_block(g);
      uint32_t v = st->w32[4 + idx];
      if (idx + 1 == 2) {
        st->w32[6] = 0;
        /* The counter moves on only after the block's last word is taken, carrying into the upper
           word when the lower one wraps to 0. */
        if (++st->w32[0] == 0) st->w32[1]++;
      } else {
        st->w32[6] = idx + 1;
      }
      return v;
    }
    case M_MT1998:
    case M_MT32:
    case M_MTHYBRID:
      for (;;) {
        if (st->w32[624] >= 624) {
          mt32_generate(st->w32);
          st->w32[624] = 0;
        }
        uint32_t y = temper32(st->w32[st->w32[624]++]);
        /* Zero outputs are skipped, so these methods never return 0 and a single draw may consume
           more than one state word. */
        if (y) return y;
      }
    case M_PCG32I: {
      uint32_t s = st->w32[0] * 747796405u + st->w32[1];
      st->w32[0] = s;
      /* The output comes from the state after its update. Its top four bits select the shift,
         which ranges from 4 to 19. */
      uint32_t w = ((s >> ((s >> 28) + 4)) ^ s) * 277803737u;
      return (w >> 22) ^ w;
    }
    case M_SUBKEY32:
      return st->w32[0] -= st->w32[1];
    case M_RANUNI: {
      uint64_t p = (uint64_t)st->w32[0] * 397204094u;
      /* Reduces modulo 2^31 - 1 without a division, as 2^31 is congruent to 1. A state of 6 gives
         p = 2383224564, which splits into 1 + 235740916 = 235740917. The sum stays below twice the
         modulus, so one subtraction is enough. */
      uint64_t v = (p >> 31) + (p & 0x7FFFFFFFu);
      if (v >= 0x7FFFFFFFu) v -= 0x7FFFFFFFu;
      st->w32[0] = (uint32_t)v;
      return (uint32_t)v;
    }
    default:
      return 0;
  }
}

static uint64_t draw64(ref_gen* g) {
  ref_state* st = &g->s;
  switch (g->m) {
    case M_FRY2X64:
    case M_FRY4X64: {
      int B = g->m == M_FRY2X64 ? 2 : 4;
      int nc = B;
      /* With B words each for counter, key and block, the index sits at word 3 * B: 6 for the
         two-word form and 12 for the four-word form. */
      uint64_t* idxp = &st->w64[3 * B];
      uint64_t idx = *idxp;
      if (idx == 0) fry_block(g);
      uint64_t v = st->w64[2 * B + idx];
      if (idx + 1 == (uint64_t)B) {
        *idxp = 0;
        for (int j = 0; j < nc; j++) {
          /* Carries into the next counter word only when the current one wraps to 0. */
          if (++st->w64[j] != 0) break;
        }
      } else {
        *idxp = idx + 1;
      }
      return v;
    }
    case M_MT64: {
      if (st->w64[312] >= 312) {
        mt64_generate(st->w64);
        st->w64[312] = 0;
      }
      uint64_t x = st->w64[st->w64[312]++];
      x ^= (x >> 29) & 0x5555555555555555ull;
      x ^= (x << 17) & 0x71D67FFFEDA60000ull;
      x ^= (x << 37) & 0xFFF7EEE000000000ull;
      x ^= x >> 43;
      return x;
    }
    case M_PCG64I: {
      uint64_t s = st->w64[0] * 6364136223846793005ull + st->w64[1];
      st->w64[0] = s;
      uint64_t w = ((s >> ((s >> 59) + 5)) ^ s) * 12605985483714917081ull;
      return (w >> 43) ^ w;
    }
    case M_XOR64: {
      uint64_t x = st->w64[0];
      x ^= x >> 12;
      x ^= x << 25;
      x ^= x >> 27;
      st->w64[0] = x;
      return x * 2685821657736338717ull;
    }
    case M_XOR128: {
      uint64_t t = st->w64[0], s1 = st->w64[1];
      st->w64[0] = s1;
      t ^= t << 23;
      uint64_t r = s1 + (t ^ s1 ^ (t >> 17) ^ (s1 >> 26));
      st->w64[1] = r;
      return r;
    }
    case M_XOR1024:
    case M_XOR4096: {
      int big = g->m == M_XOR4096;
      uint64_t mask = big ? 63 : 15;
      uint64_t* p = &st->w64[big ? 64 : 16];
      /* Reads the word at the old position, then steps on and combines it with the next one, which
         is overwritten with the new value. The multiplication affects the returned number, not the
         stored state. */
      uint64_t a = st->w64[*p];
      *p = (*p + 1) & mask;
      uint64_t b = st->w64[*p];
      if (big) {
        b ^= b << 25;
        st->w64[*p] = b ^ a ^ (b >> 3) ^ (a >> 49);
        return st->w64[*p] * 8372773778140471301ull;
      }
      b ^= b << 31;
      st->w64[*p] = b ^ a ^ (b >> 11) ^ (a >> 30);
      return st->w64[*p] * 1181783497276652981ull;
    }
    case M_XORGENS: {
      uint64_t i = st->w64[65];
      xorgens_recur(st->w64, &i);
      st->w64[65] = i;
      st->w64[64] += WEYL;
      uint64_t w = st->w64[64];
      return st->w64[i] + (w ^ (w >> 27));
    }
    case M_MH3:
      return st->w64[0] = ref_fmix64(st->w64[0]);
    case M_SUBKEY64:
      return st->w64[0] -= st->w64[1];
    default:
      return 0;
  }
}

uint32_t ref_next32(ref_gen* g) {
  if (ref_is32(g->m)) return draw32(g);
  /* Takes the upper half of a 64-bit draw and discards the lower, so each call costs one full
     draw. */
  return (uint32_t)(draw64(g) >> 32);
}

uint64_t ref_next64(ref_gen* g) {
  if (ref_is32(g->m)) {
    /* The first draw becomes the high half. Separate statements fix that order, since C leaves the
       order of two calls within one expression unspecified. */
    uint64_t hi = draw32(g);
    uint64_t lo = draw32(g);
    return (hi << 32) | lo;
  }
  return draw64(g);
}

/* ---- uniform reals ------------------------------------------------------ */

#define TOP1024 0xFFFFFFFFFFFFFC00ull /* 2^64 - 1024 */

/* The kind selects the interval ends: 0 and 1 avoid both ends, 2 excludes 0, 3 excludes 1, and the
   default can reach both. Kind 0 redraws zeros but gives up with 0.0 after 99 draws. */
static double kind32(ref_gen* g, int kind) {
  uint32_t u = ref_next32(g);
  switch (kind) {
    case 0:
      for (int n = 1; u == 0; n++) {
        if (n >= 99) return 0.0;
        u = ref_next32(g);
      }
      return (double)u * 0x1p-32;
    case 1:
      return ((double)u + 0.5) * 0x1p-32;
    case 2:
      return ((double)u + 1.0) * 0x1p-32;
    case 3:
      return (double)u * 0x1p-32;
    default:
      /* Rounds odd values up to the next even one, in 64 bits so that 2^32 fits: 0 stays 0, 1
         becomes 2, and 0xFFFFFFFF becomes 2^32, which scales to exactly 1.0. */
      return (double)((uint64_t)(u & ~1u) + 2 * (uint64_t)(u & 1)) * 0x1p-32;
  }
}

static double kind53(ref_gen* g, int kind) {
  uint64_t u = ref_next64(g);
  /* Keeps the top 53 bits, as many as a double holds exactly, so the scaling below involves no
     rounding. */
  uint64_t v = u >> 11;
  switch (kind) {
    case 0:
      for (int n = 1; v == 0; n++) {
        if (n >= 99) return 0.0;
        v = ref_next64(g) >> 11;
      }
      return (double)v * 0x1p-53;
    case 1:
      return (double)(v | 1) * 0x1p-53;
    case 2:
      return (double)(v + 1) * 0x1p-53;
    case 3:
      return (double)v * 0x1p-53;
    default:
      return (double)((u >> 12) + ((u >> 11) & 1)) * 0x1p-52;
  }
}

static double kind64(ref_gen* g, int kind) {
  uint64_t u = ref_next64(g);
  switch (kind) {
    case 0:
      while (u == 0 || (double)u * 0x1p-64 == 1.0) u = ref_next64(g);
      return (double)u * 0x1p-64;
    case 1: {
      uint64_t w = u | 1;
      /* From 2^64 - 1024 upwards, conversion to double rounds to 2^64 and would give 1.0. Such
         values have their low 10 bits moved to the top instead, giving at most 1023/1024; w is
         odd, so the result is not 0 either. */
      return w < TOP1024 ? (double)w * 0x1p-64 : (double)(w << 54) * 0x1p-64;
    }
    case 2:
      return ((double)u + 1.0) * 0x1p-64;
    case 3:
      return u < TOP1024 ? (double)u * 0x1p-64 : (double)(u << 54) * 0x1p-64;
    default:
      return (double)u * 0x1p-64;
  }
}

/* Fills the full mantissa even for tiny results, where a plain 64-bit scaling would run out of
   bits. Each all-zero word lowers the exponent by 64, until the value would be too small for a
   double. */
static double dense(ref_gen* g) {
  int e = -64;
  uint64_t x = ref_next64(g);
  while (x == 0) {
    e -= 64;
    if (e < -1074) return 0.0;
    x = ref_next64(g);
  }
  if (!(x >> 63)) {
    int z = __builtin_clzll(x);
    uint64_t y = ref_next64(g);
    /* Shifts out the z leading zeros and refills from a fresh draw. z is at least 1 here, so the
       shift by 64 - z is valid. For x = 1, z is 63 and e drops from -64 to -127, which preserves
       the magnitude near 2^-64. */
    x = (x << z) | (y >> (64 - z));
    e -= z;
  }
  /* Forcing the lowest bit on prevents exact ties when the 64 bits are rounded to 53. Results
     below the smallest normal double are returned as 0.0. */
  double r = ldexp((double)(x | 1), e);
  return r < DBL_MIN ? 0.0 : r;
}

double ref_real(ref_gen* g, int32_t slot) {
  int is32 = ref_is32(g->m);
  switch (slot) {
    case 17:
      /* RDRAND passes the ref_is32 test through its zero width, so it is excluded here and takes
         the 64-bit path. */
      return is32 && g->m != M_RDRAND ? kind32(g, 0) : kind64(g, 0);
    case 18:
      if (g->m == M_RANUNI) return (double)draw32(g) / 2147483647.0;
      {
        uint64_t b = 0x3DEFFFFFFFFFFFFFull; /* the real just below 2^-32 */
        double f;
        memcpy(&f, &b, 8);
        return (double)draw32(g) * f;
      }
    case 19:
      return is32 && g->m != M_RDRAND ? kind32(g, 3) : kind64(g, 4);
    case 36:
      return dense(g);
    default:
      /* Three runs of five slots map onto kinds 0 to 4 of the 32-, 53- and 64-bit scalings; slot
         28, for example, is kind 2 of kind53. */
      if (slot >= 21 && slot <= 25) return kind32(g, slot - 21);
      if (slot >= 26 && slot <= 30) return kind53(g, slot - 26);
      if (slot >= 31 && slot <= 35) return kind64(g, slot - 31);
      return 0.0;
  }
}

/* ---- key material ------------------------------------------------------- */

int32_t ref_seed_from_bytes(uint8_t* area, uint64_t S, const uint8_t* bytes, int32_t len, int32_t mode) {
  if (len < 1) return 0;
  if ((uint64_t)len >= S) {
    memcpy(area, bytes, S);
    return 2;
  }
  if (mode & 2) {
    for (uint64_t i = 0; i < S; i++) area[i] = bytes[i % (uint64_t)len];
    return 3;
  }
  memcpy(area, bytes, (size_t)len);
  if (mode & 1) return 1;
  uint64_t zlim = S == 4 ? 4 : 8;
  /* Zero-fills a short key up to one whole word, because the expansion below reads complete 8-byte
     words and would otherwise pick up old contents of the area. */
  if ((uint64_t)len < zlim) memset(area + len, 0, zlim - (uint64_t)len);
  uint64_t nw = S / 8;
  uint64_t k = (uint64_t)len / 8;
  if (k < 1) k = 1;
  /* Each further word is the hash of the one k places before it, including words just produced. A
     16-byte key in a 32-byte area gives k = 2, so word 2 comes from word 0 and word 3 from word 1.
     A 4-byte area has no full word and skips the loop. */
  for (uint64_t j = 0; k + j < nw; j++) {
    uint64_t w;
    memcpy(&w, area + 8 * j, 8);
    w = ref_fmix64(w);
    memcpy(area + 8 * (k + j), &w, 8);
  }
  return 4;
}
