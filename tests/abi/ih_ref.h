/* Independent test host: reference generators, written from the published
 * algorithms, with state kept in the byte layout that a stream holder sees. */
#ifndef IH_REF_H
#define IH_REF_H

#include <stdint.h>

typedef enum ref_method {
  M_FRY2X32,
  M_FRY2X64,
  M_FRY4X64,
  M_MH3,
  M_MT1998,
  M_MT32,
  M_MT64,
  M_MTHYBRID,
  M_PCG32I,
  M_PCG64I,
  M_RANUNI,
  M_RDRAND,
  M_SUBKEY32,
  M_SUBKEY64,
  M_XOR64,
  M_XOR128,
  M_XOR1024,
  M_XOR4096,
  M_XORGENS,
  M_COUNT
} ref_method;

typedef struct ref_catalogue {
  const char* name;
  const char* description;
  uint32_t output_bits;
  uint64_t key_bytes;
  uint32_t key_bits;
  uint64_t state_bytes;
  uint64_t max_seed;
  uint64_t max_stream;
  uint64_t flags;
  const char* selected_by[6];
} ref_catalogue;

extern const ref_catalogue k_methods[M_COUNT];

typedef union ref_state {
  uint8_t b[2512];
  uint32_t w32[628];
  uint64_t w64[314];
} ref_state;

typedef struct ref_gen {
  ref_method m;
  ref_state s;
} ref_gen;

/* The automatic seeds the model takes for a seed of 0. */
extern uint32_t ref_auto32;
extern uint64_t ref_auto64;

uint32_t ref_fmix32(uint32_t h);
uint64_t ref_fmix64(uint64_t k);
uint32_t ref_murmur3_32(const void* key, int32_t len, uint32_t seed);
void ref_murmur3_x64_128(const void* key, int32_t len, uint32_t seed, uint64_t out[2]);
uint64_t ref_word_hash64(const uint64_t* words, int32_t count, uint64_t seed);
void ref_threefry2x32(const uint32_t c[2], const uint32_t k[2], uint32_t out[2]);
void ref_threefry2x64(const uint64_t c[2], const uint64_t k[2], uint64_t out[2]);
void ref_threefry4x64(const uint64_t c[4], const uint64_t k[4], uint64_t out[4]);
double ref_normalize_seed(double x, uint64_t maximum);
int ref_is_missing(double x);

void ref_init(ref_gen* g, ref_method m);
int ref_is32(ref_method m); /* output bits of 32 or fewer */
int32_t ref_seed32(ref_gen* g, uint32_t v);
int32_t ref_seed64(ref_gen* g, uint64_t v);
int32_t ref_seed_real(ref_gen* g, double x);
int32_t ref_set_stream32(ref_gen* g, uint32_t v);
int32_t ref_set_stream64(ref_gen* g, uint64_t v);
int32_t ref_set_stream_real(ref_gen* g, double x);
int32_t ref_set_substream32(ref_gen* g, uint32_t v);
int32_t ref_set_substream64(ref_gen* g, uint64_t v);
void ref_skip(ref_gen* g, uint64_t n);
uint32_t ref_next32(ref_gen* g);
uint64_t ref_next64(ref_gen* g);
/* Slot 21-36 conversions, by slot number; 17 Uniform, 18 UniformAlt, 19 UniformRaw. */
double ref_real(ref_gen* g, int32_t slot);
int32_t ref_seed_from_bytes(uint8_t* area, uint64_t key_bytes, const uint8_t* bytes, int32_t len, int32_t mode);

/* MT reference seedings used for the published known answers. */
void ref_mt32_init_by_array(uint32_t mt[624], const uint32_t* key, int32_t n);
void ref_mt64_init_by_array(uint64_t mt[312], const uint64_t* key, int32_t n);

#endif
