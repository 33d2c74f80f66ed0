/* Independent test host: the task's random stream, reached through word 37
 * of the module area, and every generator method through the operation
 * table of its method descriptor, compared with the reference generators. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "ih_common.h"
#include "ih_ref.h"

/* The exponent bits are all ones and the fraction is not zero, so as a double this pattern is a
   NaN. It is held as bits and turned into a double with bits_dbl where a call needs the missing
   value, because the exact pattern matters and NaNs cannot be compared with ==. */
#define MISSING 0xFFFFD10000000000ull
/* The bit pattern of -pi as a double. The cached reals of a new stream are read with rd64 and
   compared with it as integers, so a last-bit difference would show. */
#define NEG_PI 0xC00921FB54442D18ull

/* Stream layout. */
enum {
  /* Byte offsets from the start of the stream record. They are read with rd32, rd64, rdptr and
     fn_at rather than through a struct, so the layout under test is stated here and does not
     depend on how a compiler would pad. */
  S_MAGIC = 0,
  S_NAME = 8,
  S_SEED = 40,
  S_STREAM = 48,
  S_SUBSTREAM = 56,
  S_FLAGS = 64,
  S_STATUS = 72,
  S_INIT = 76,
  S_SIZE = 80,
  /* The first of three state pointers, at offsets 88, 96 and 104. check_stream_fields expects all
     three to point to S_STATE in a new stream. */
  S_STATE0 = 88,
  S_UNIFORM = 112,
  S_DESC_PTR = 120,
  S_MSGSVC = 128,
  S_CACHE = 136,
  S_CACHE_INT = 160,
  S_CACHE_FLAGS = 164,
  S_SEED_COPY = 168,
  S_SEED_HASH = 176,
  S_TASK = 184,
  S_REQUEST = 192,
  S_SEED_REAL = 200,
  S_STREAM_REAL = 208,
  /* The method descriptor is embedded in the stream. Its operation table starts at 216 + 160 = 376
     and has 38 entries of 8 bytes, so it ends at 376 + 304 = 680, which is S_STATE. Changing the
     number of slots moves everything after it. */
  S_DESC = 216,
  /* The state area runs up to S_RESERVED: 3192 - 680 = 2512 bytes, the size of ref_state. A method
     with a smaller state must leave the rest of the area zero. */
  S_STATE = 680,
  S_RESERVED = 3192,
  S_END = 3512
};
/* Method descriptor layout. */
enum {
  /* Byte offsets from the start of the descriptor. The narrow name takes 16 bytes (8 to 23), the
     description 64 (24 to 87) and the wide name 16 units of 2 bytes (88 to 119). */
  D_NAMECAP = 0,
  D_DESCCAP = 4,
  D_NAME = 8,
  D_DESC = 24,
  D_WNAME = 88,
  D_KEYBYTES = 120,
  D_KEYBITS = 128,
  D_OUTBITS = 132,
  D_FLAGS = 136,
  D_MAXSEED = 144,
  D_MAXSTREAM = 152,
  /* The table of operation pointers, indexed by slot number, so slot i is at 160 + 8 * i. Slot 15,
     Next32, is at 280. */
  D_OPS = 160
};

/* Signatures for the slots. StateSize takes no argument, and the others take the address of a
   generator state, not of the stream record. A slot called through the wrong type would have
   undefined behaviour, so the m_ wrappers below pair slot numbers with these types. */
typedef uint64_t (*op_size_t)(void);
typedef void (*op_print_t)(void*, int32_t);
typedef int32_t (*op_bytes_t)(void*, const void*, int32_t, int32_t);
typedef int32_t (*op_u32_t)(void*, uint32_t);
typedef int32_t (*op_u64_t)(void*, uint64_t);
typedef int32_t (*op_real_in_t)(void*, double);
typedef void (*op_skip32_t)(void*, uint32_t);
typedef void (*op_skip64_t)(void*, uint64_t);
typedef uint32_t (*op_next32_t)(void*);
typedef uint64_t (*op_next64_t)(void*);
typedef double (*op_real_t)(void*);

/* One open stream. The record owns only t; s points to the stream of that task, d into the stream
   at S_DESC, and st is the state pointer read from the stream. These pointers must not be used
   after ms_close has freed the task. */
typedef struct mstream {
  ih_task* t;
  uint8_t* s;
  uint8_t* d;
  void* st;
  ref_method m;
} mstream;

/* Indexed by slot number, for messages only. Slots 0, 20 and 37 have no name here and slot_filled
   expects them to be empty. */
static const char* const k_slot_names[38] = {"",
                                             "StateSize",
                                             "PrintState32",
                                             "PrintState64",
                                             "SeedFromBytes",
                                             "Seed32",
                                             "Seed64",
                                             "SeedReal",
                                             "SetStream32",
                                             "SetStream64",
                                             "SetStreamReal",
                                             "SetSubstream32",
                                             "SetSubstream64",
                                             "Skip32",
                                             "Skip64",
                                             "Next32",
                                             "Next64",
                                             "Uniform",
                                             "UniformAlt",
                                             "UniformRaw",
                                             "",
                                             "32-bit A",
                                             "32-bit B",
                                             "32-bit C",
                                             "32-bit D",
                                             "32-bit E",
                                             "53-bit A",
                                             "53-bit B",
                                             "53-bit C",
                                             "53-bit D",
                                             "53-bit E",
                                             "64-bit A",
                                             "64-bit B",
                                             "64-bit C",
                                             "64-bit D",
                                             "64-bit E",
                                             "UniformDense",
                                             ""};

static ih_fn slot_fn(const mstream* ms, int i) { return fn_at(ms->d, D_OPS + 8 * (size_t)i); }

/* Guards the wrappers below: an empty slot is recorded as a failure and the wrapper returns a
   fixed value instead of jumping through a null pointer, so the remaining checks can still run. */
static int callable(const mstream* ms, int i) {
  if (slot_fn(ms, i)) return 1;
  ih_fail("%s: slot %d (%s) is empty", k_methods[ms->m].name, i, k_slot_names[i]);
  return 0;
}

static uint64_t m_size(mstream* ms) { return callable(ms, 1) ? ((op_size_t)slot_fn(ms, 1))() : 0; }
static void m_print32(mstream* ms, int32_t n) {
  if (callable(ms, 2)) ((op_print_t)slot_fn(ms, 2))(ms->st, n);
}
static void m_print64(mstream* ms, int32_t n) {
  if (callable(ms, 3)) ((op_print_t)slot_fn(ms, 3))(ms->st, n);
}
/* Unlike the other wrappers this one takes the destination as an argument. That lets the tests
   load key material into a plain buffer with guard bytes as well as into the stream's own state.
   An empty slot gives -99, which is none of the return codes written out in this file. */
static int32_t m_bytes(mstream* ms, void* area, const void* b, int32_t len, int32_t mode) {
  return callable(ms, 4) ? ((op_bytes_t)slot_fn(ms, 4))(area, b, len, mode) : -99;
}
static int32_t m_u32(mstream* ms, int i, uint32_t v) {
  return callable(ms, i) ? ((op_u32_t)slot_fn(ms, i))(ms->st, v) : -99;
}
static int32_t m_u64(mstream* ms, int i, uint64_t v) {
  return callable(ms, i) ? ((op_u64_t)slot_fn(ms, i))(ms->st, v) : -99;
}
static int32_t m_realin(mstream* ms, int i, double x) {
  return callable(ms, i) ? ((op_real_in_t)slot_fn(ms, i))(ms->st, x) : -99;
}
/* FRY2X32 has its skip in slot 13 with a 32-bit count, and the 64-bit counter methods have it in
   slot 14. For FRY2X32 the count is cut to its low 32 bits here, so the caller must cut the
   reference's count in the same way, as method_skip does. */
static void m_skip(mstream* ms, uint64_t n) {
  if (ms->m == M_FRY2X32) {
    if (callable(ms, 13)) ((op_skip32_t)slot_fn(ms, 13))(ms->st, (uint32_t)n);
  } else if (callable(ms, 14)) {
    ((op_skip64_t)slot_fn(ms, 14))(ms->st, n);
  }
}
static uint32_t m_next32(mstream* ms) { return callable(ms, 15) ? ((op_next32_t)slot_fn(ms, 15))(ms->st) : 0; }
static uint64_t m_next64(mstream* ms) { return callable(ms, 16) ? ((op_next64_t)slot_fn(ms, 16))(ms->st) : 0; }
/* The fallback of -1.0 lies outside the closed interval from 0 to 1, so an empty slot also fails
   the interval tests. */
static double m_real(mstream* ms, int i) { return callable(ms, i) ? ((op_real_t)slot_fn(ms, i))(ms->st) : -1.0; }

/* Starts a task whose stream uses the named method, or the default method for NULL. On success it
   returns 1 and the caller must call ms_close. On failure it returns 0 with ms->t null and nothing
   left to free. The method setting stays in the store after closing, until the next ms_open
   replaces or deletes it. */
static int ms_open(mstream* ms, const char* method) {
  memset(ms, 0, sizeof *ms);
  if (method)
    ih_kv_set_text("OSENV.VAK_RNG_METHOD", method);
  else
    ih_kv_delete("OSENV.VAK_RNG_METHOD");
  /* The setting has to be in the store before the task starts, since the stream obtained next is
     expected to have been created with it. */
  ms->t = ih_task_started();
  if (!ms->t) return 0;
  ms->s = ih_task_stream(ms->t);
  if (!ih_check(ms->s != NULL, "no random stream at offset 8 of the instance state")) {
    ih_task_free(ms->t);
    ms->t = NULL;
    return 0;
  }
  ms->d = ms->s + S_DESC;
  /* The state address is taken from the stream rather than computed from S_STATE, so the
     operations get the pointer a stream holder would pass. check_stream_fields compares the two. */
  ms->st = rdptr(ms->s, S_STATE0);
  /* The method is recognised by the descriptor's narrow name. If no name matches, m keeps the 0
     from memset, which is M_FRY2X32, so callers that depend on the method also compare the name. */
  for (int m = 0; m < M_COUNT; m++) {
    if (strcmp((const char*)ms->d + D_NAME, k_methods[m].name) == 0) ms->m = (ref_method)m;
  }
  return 1;
}

/* Clearing the record leaves t null, which group_known_answers uses to tell open streams from
   unopened ones. */
static void ms_close(mstream* ms) {
  ih_task_free(ms->t);
  memset(ms, 0, sizeof *ms);
}

/* The common starting point for the groups. The start-up text gives the seed 1234 that the stream
   checks expect. The value 777 goes both into the store and into the reference's automatic seeds,
   so that a Seed call with 0 has the same result on both sides. Groups that change these settings
   call this again at their end. */
static void standard_settings(void) {
  ih_kv_set_double("kwbug.RNGSEED", 777.0);
  ih_kv_delete("OSENV.VAK_RNG_MESSAGES");
  ih_kv_delete("OSENV.VAK_RNG_SEVERITY");
  ih_kv_delete("OSENV.VAK_RNG_NOTE_LIMIT");
  ih_kv_delete("OSENV.VAK_RNG_ERROR_LIMIT");
  ref_auto32 = 777;
  ref_auto64 = 777;
  /* The simulated report follows the real processor, so the hardware method is offered only where
     the instruction exists. Tests clear the report to imitate a processor without it. */
  g_cpu_report_rdrand = g_cpu_has_rdrand;
  g_cpu_record_null = 0;
  g_cpu_record_status = 0;
  g_startup_text = "RNGSEED=1234";
}

/* ======================================================================== */
/* Comparisons                                                              */
/* ======================================================================== */

static void resync(const mstream* ms, ref_gen* g) { memcpy(g->s.b, ms->st, k_methods[g->m].state_bytes); }

/* Returns 1 when the whole state matches. On a mismatch it reports once, copies the module's state
   into the reference and returns 0. The callers then skip the draws for that case, and the next
   case does not inherit the difference. */
static int cmp_state(const mstream* ms, ref_gen* g, const char* what) {
  char w[200];
  snprintf(w, sizeof w, "%s: state after %s", k_methods[g->m].name, what);
  if (ih_check_bytes(w, ms->st, g->s.b, k_methods[g->m].state_bytes)) return 1;
  resync(ms, g);
  return 0;
}

/* The start value is fixed, so the mix of widths is the same in each run of the same groups. The
   sequence carries on from one call to the next, so adding draws in one group changes the mix in
   later ones. */
static uint32_t g_lcg = 12345;
/* Takes bit 16 rather than bit 0. With an odd multiplier, an odd increment and a modulus of 2^32,
   bit 0 simply alternates 0, 1, 0, 1, which would make the mix a strict alternation of Next32 and
   Next64. */
static int pick(void) {
  g_lcg = g_lcg * 1103515245u + 12345u;
  return (g_lcg >> 16) & 1;
}

/* pattern 0: Next32, 1: Next64, 2: mixed */
static int cmp_draws(mstream* ms, ref_gen* g, int n, int pattern, const char* what) {
  /* The width is chosen once per step and used for both sides, so module and reference consume
     their states in step. The first difference ends the run, since the later outputs would differ
     as well, and resync lets the next check start from equal states. */
  for (int i = 0; i < n; i++) {
    int use64 = pattern == 2 ? pick() : pattern;
    if (use64) {
      uint64_t got = m_next64(ms), exp = ref_next64(g);
      if (got != exp) {
        ih_fail("%s: %s: Next64 draw %d: expected 0x%016" PRIX64 ", got 0x%016" PRIX64, k_methods[g->m].name, what, i,
                exp, got);
        resync(ms, g);
        return 0;
      }
    } else {
      uint32_t got = m_next32(ms), exp = ref_next32(g);
      if (got != exp) {
        ih_fail("%s: %s: Next32 draw %d: expected %" PRIu32 ", got %" PRIu32, k_methods[g->m].name, what, i, exp, got);
        resync(ms, g);
        return 0;
      }
    }
  }
  return 1;
}

static int cmp_reals(mstream* ms, ref_gen* g, int slot, int n, const char* what) {
  for (int i = 0; i < n; i++) {
    double got = m_real(ms, slot), exp = ref_real(g, slot);
    /* Compared as bit patterns, so that a difference in the last bit, or 0.0 against -0.0, counts
       as a difference. */
    if (dbl_bits(got) != dbl_bits(exp)) {
      ih_fail("%s: %s: slot %d (%s) draw %d: expected %.17g (0x%016" PRIX64 "), got %.17g (0x%016" PRIX64 ")",
              k_methods[g->m].name, what, slot, k_slot_names[slot], i, exp, dbl_bits(exp), got, dbl_bits(got));
      resync(ms, g);
      return 0;
    }
  }
  return 1;
}

/* Callers pass the module call and the reference call as the last two arguments. Both are
   therefore made whatever the codes turn out to be, and the two states stay in step. */
static void check_code(const char* method, const char* call, int32_t got, int32_t exp) {
  ih_check(got == exp, "%s: %s returned %d, expected %d", method, call, got, exp);
}

/* ======================================================================== */
/* Descriptor and stream fields                                             */
/* ======================================================================== */

static int slot_filled(ref_method m, int i) {
  /* The rule for which table entries must be present. Slots outside 1 to 36 and slot 20 are empty
     for each method; the remaining lines treat the slots that depend on the method. */
  if (i <= 0 || i == 20 || i >= 37) return 0;
  int is32 = ref_is32(m);
  /* Tested before the width rules because RDRAND fills both the 32-bit conversions (21 to 25) and
     the wider ones (26 to 36), while other methods have only the set for their own output width. */
  if (m == M_RDRAND) return !(i == 13 || i == 14 || i == 18);
  if (i == 13) return m == M_FRY2X32;
  if (i == 14) return m == M_FRY2X64 || m == M_FRY4X64;
  if (i == 18) return m == M_MT1998 || m == M_MT32 || m == M_MTHYBRID || m == M_RANUNI;
  if (i >= 21 && i <= 25) return is32;
  if (i >= 26 && i <= 36) return !is32;
  return 1;
}

/* Compares the embedded descriptor with the catalogue entry of the method. The catalogue name must
   fit in 16 characters and the description in 64, because they are copied into buffers of those
   sizes by their own length. */
static void check_descriptor(const mstream* ms, ref_method m) {
  const ref_catalogue* c = &k_methods[m];
  const uint8_t* d = ms->d;
  char w[128];
  ih_check_u64("descriptor name capacity", rd32(d, D_NAMECAP), 16);
  ih_check_u64("descriptor description capacity", rd32(d, D_DESCCAP), 64);
  /* Zeroed buffers, so that the comparison over the full capacity also requires zero padding
     behind the text. */
  uint8_t name[16] = {0}, desc[64] = {0};
  uint16_t wname[16] = {0};
  memcpy(name, c->name, strlen(c->name));
  memcpy(desc, c->description, strlen(c->description));
  /* The expected wide name is the narrow one with each byte widened to 16 bits. The cast to
     uint8_t prevents sign extension where char is signed. */
  for (size_t i = 0; c->name[i]; i++) wname[i] = (uint8_t)c->name[i];
  snprintf(w, sizeof w, "%s: descriptor name", c->name);
  ih_check_bytes(w, d + D_NAME, name, 16);
  snprintf(w, sizeof w, "%s: descriptor description", c->name);
  ih_check_bytes(w, d + D_DESC, desc, 64);
  snprintf(w, sizeof w, "%s: descriptor wide name", c->name);
  ih_check_bytes(w, d + D_WNAME, wname, 32);
  snprintf(w, sizeof w, "%s: key bytes", c->name);
  ih_check_u64(w, rd64(d, D_KEYBYTES), c->key_bytes);
  snprintf(w, sizeof w, "%s: key bits", c->name);
  ih_check_u64(w, rd32(d, D_KEYBITS), c->key_bits);
  snprintf(w, sizeof w, "%s: output bits", c->name);
  ih_check_u64(w, rd32(d, D_OUTBITS), c->output_bits);
  snprintf(w, sizeof w, "%s: flags", c->name);
  ih_check_u64(w, rd64(d, D_FLAGS), c->flags);
  snprintf(w, sizeof w, "%s: maximum seed", c->name);
  ih_check_u64(w, rd64(d, D_MAXSEED), c->max_seed);
  snprintf(w, sizeof w, "%s: maximum stream", c->name);
  ih_check_u64(w, rd64(d, D_MAXSTREAM), c->max_stream);
  for (int i = 0; i < 38; i++) {
    ih_fn f = fn_at(d, D_OPS + 8 * (size_t)i);
    if (slot_filled(m, i)) {
      /* A pointer that is not null is not enough: the target must also lie inside the module,
         which catches a table filled from the wrong place before anything is called through it. */
      ih_check(f && ih_in_module((const void*)f), "%s: slot %d (%s) should hold an operation of the module", c->name, i,
               k_slot_names[i]);
    } else {
      ih_check(f == NULL, "%s: slot %d (%s) should be empty", c->name, i, k_slot_names[i]);
    }
  }
}

/* Checks the record of a newly created stream. It must run before another operation changes the
   state, and after check_descriptor, because some expected values are taken from the stream's own
   descriptor. */
static void check_stream_fields(const mstream* ms, ref_method m, uint64_t seed, uint32_t status) {
  const uint8_t* s = ms->s;
  const ref_catalogue* c = &k_methods[m];
  char w[128];
#define FIELD(label, got, exp)                              \
  do {                                                      \
    snprintf(w, sizeof w, "%s: stream %s", c->name, label); \
    ih_check_u64(w, (got), (exp));                          \
  } while (0)
  FIELD("magic", rd64(s, S_MAGIC), 123456789);
  snprintf(w, sizeof w, "%s: stream method name", c->name);
  /* The stream's copy is compared with the descriptor's wide name, which check_descriptor has
     already compared with the catalogue. */
  ih_check_bytes(w, s + S_NAME, ms->d + D_WNAME, 32);
  FIELD("seed", rd64(s, S_SEED), seed);
  FIELD("stream number", rd64(s, S_STREAM), 0);
  FIELD("substream number", rd64(s, S_SUBSTREAM), 0);
  FIELD("request flags", rd64(s, S_FLAGS), 0);
  FIELD("status", rd32(s, S_STATUS), status);
  FIELD("initialised", rd32(s, S_INIT), 1);
  FIELD("state size", rd64(s, S_SIZE), c->state_bytes);
  for (int i = 0; i < 3; i++) {
    ih_check(rdptr(s, S_STATE0 + 8 * (size_t)i) == s + S_STATE,
             "%s: state pointer %d does not designate the state area", c->name, i);
  }
  ih_fn uni = fn_at(s, S_UNIFORM);
  /* A method that fills UniformAlt (slot 18) has it as the stream's default uniform; otherwise the
     default is Uniform (slot 17). */
  ih_fn exp_uni = slot_fn(ms, slot_filled(m, 18) ? 18 : 17);
  ih_check(uni == exp_uni, "%s: default uniform is not the descriptor's %s", c->name,
           slot_filled(m, 18) ? "UniformAlt" : "Uniform");
  ih_check(rdptr(s, S_DESC_PTR) == s + S_DESC, "%s: descriptor pointer does not designate the embedded descriptor",
           c->name);
  ih_check(rdptr(s, S_MSGSVC) == g_msgsvc, "%s: message service is not entry 26 of the platform services table",
           c->name);
  for (int i = 0; i < 3; i++) FIELD("cached real", rd64(s, S_CACHE + 8 * (size_t)i), NEG_PI);
  FIELD("cached integer", rd32(s, S_CACHE_INT), 0x80000001u);
  FIELD("cache flags and padding", rd32(s, S_CACHE_FLAGS), 0);
  FIELD("seed copy", rd64(s, S_SEED_COPY), seed);
  /* The hash field is 64 bits wide but holds a 32-bit value. A 32-bit method hashes the low half
     of the seed; the others hash all 64 bits and keep the low half of the result. For a seed of 2,
     ref_fmix64 gives 0x3ABF2A20650683E7, so a 64-bit method would store 0x650683E7. */
  FIELD("seed hash", rd64(s, S_SEED_HASH), ref_is32(m) ? ref_fmix32((uint32_t)seed) : (uint32_t)ref_fmix64(seed));
  ih_check(rdptr(s, S_TASK) == ms->t->ctx, "%s: stream task is not the task context", c->name);
  const void* req = rdptr(s, S_REQUEST);
  /* Either name in the descriptor is accepted here. group_default_stream notes which one was
     found. */
  ih_check(req == s + S_DESC + D_NAME || req == s + S_DESC + D_WNAME,
           "%s: method request does not designate the descriptor's name", c->name);
  FIELD("seed as real", rd64(s, S_SEED_REAL), 0);
  FIELD("stream number as real", rd64(s, S_STREAM_REAL), 0);
  snprintf(w, sizeof w, "%s: state area beyond the state size", c->name);
  /* The unused rest of the state area must be zero. For XOR64 with 8 state bytes that is 3192 -
     680 - 8 = 2504 bytes starting at offset 688. */
  ih_check_zero(w, s + S_STATE + c->state_bytes, S_RESERVED - S_STATE - c->state_bytes);
  snprintf(w, sizeof w, "%s: reserved stream bytes 3192 to 3511", c->name);
  ih_check_zero(w, s + S_RESERVED, S_END - S_RESERVED);
#undef FIELD
}

/* ======================================================================== */
/* One generator method                                                     */
/* ======================================================================== */

static const uint32_t k_seed32_cases[] = {1, 5489, 8192, 8193, 0x80000000u, 0xFFFFFFFFu, 0};
/* The values differ in how their halves combine. Folding v ^ (v >> 32) turns 0x123456789ABCDEF0
   into 0x88888888, 0x0000000100000007 into 6, and all ones into 0. The final 0 asks for the
   automatic seed, which is 777 on both sides. */
static const uint64_t k_seed64_cases[] = {
    1, 0x123456789ABCDEF0ull, 0xFFFFFFFF00000000ull, 0x0000000100000007ull, 0xFFFFFFFFFFFFFFFFull, 0};
/* Whole numbers in range, fractions, zero and a negative value, with the borders around them:
   2^32, 2^53 + 2, 1.5e19 between 2^63 and 2^64, 2^64 itself and 1e30 far beyond it. */
static const double k_seedreal_cases[] = {12345.0, 3.75, 1e30, 4294967296.0,          1.5e19, 9007199254740994.0,
                                          0.5,     0.0,  -2.0, 18446744073709551616.0};
static const uint32_t k_stream32_cases[] = {0, 3, 0xFFFFFFFFu};
/* 0x100000000 has a low half of 0 and 0x123456789 a non-zero upper half, so a method that keeps
   only the low 32 bits and one that uses all 64 give different results. */
static const uint64_t k_stream64_cases[] = {0, 3, 0x100000000ull, 0x123456789ull, 0xFFFFFFFFFFFFFFFFull};
/* 4294967301 is 2^32 + 5, which would look like stream 5 if it were cut to 32 bits. 1e20 is above
   2^64. */
static const double k_streamreal_cases[] = {0.0, 5.0, 3.75, 4294967296.0, 4294967301.0, 1e20};
static const uint32_t k_sub32_cases[] = {0, 7, 0xDEADBEEFu};
static const uint64_t k_sub64_cases[] = {0, 7, 0x100000000ull, 0xDEADBEEF12345678ull};

/* The methods for which method_seeding leaves out non-zero 64-bit seeds that fold to 0. In the
   table above that removes only the value with all bits set. */
static int small32(ref_method m) { return m == M_PCG32I || m == M_SUBKEY32 || m == M_RANUNI; }

/* Puts both sides into the same known state before a case, so that a case does not depend on what
   the previous one left behind. It uses Seed64 for the 32-bit methods too. The return codes are
   ignored here because method_seeding checks them. */
static void reseed_both(mstream* ms, ref_gen* g, uint64_t v) {
  m_u64(ms, 6, v);
  ref_seed64(g, v);
}

/* Runs the three seeding slots over their tables. Each case compares the return code, then the
   whole state, then 60 draws of mixed width. The draws also leave the state advanced, so the next
   seeding has to replace a used state, not a fresh one. */
static void method_seeding(mstream* ms, ref_gen* g) {
  const char* name = k_methods[g->m].name;
  char arg[64];
  for (size_t i = 0; i < sizeof k_seed32_cases / sizeof k_seed32_cases[0]; i++) {
    uint32_t v = k_seed32_cases[i];
    snprintf(arg, sizeof arg, "Seed32(%" PRIu32 ")", v);
    check_code(name, arg, m_u32(ms, 5, v), ref_seed32(g, v));
    if (cmp_state(ms, g, arg)) cmp_draws(ms, g, 60, 2, arg);
  }
  for (size_t i = 0; i < sizeof k_seed64_cases / sizeof k_seed64_cases[0]; i++) {
    uint64_t v = k_seed64_cases[i];
    /* A non-zero value whose folded 32 bits are 0 is not used for the
       small-state 32-bit methods. */
    if (small32(g->m) && v && !(uint32_t)(v ^ (v >> 32))) continue;
    snprintf(arg, sizeof arg, "Seed64(0x%" PRIX64 ")", v);
    check_code(name, arg, m_u64(ms, 6, v), ref_seed64(g, v));
    if (cmp_state(ms, g, arg)) cmp_draws(ms, g, 60, 2, arg);
  }
  double reals[sizeof k_seedreal_cases / sizeof k_seedreal_cases[0] + 1];
  memcpy(reals, k_seedreal_cases, sizeof k_seedreal_cases);
  /* One element more than the table: the missing value, built from its bit pattern, goes last. */
  reals[sizeof reals / sizeof reals[0] - 1] = bits_dbl(MISSING);
  for (size_t i = 0; i < sizeof reals / sizeof reals[0]; i++) {
    snprintf(arg, sizeof arg, "SeedReal(%.17g)", reals[i]);
    check_code(name, arg, m_realin(ms, 7, reals[i]), ref_seed_real(g, reals[i]));
    if (cmp_state(ms, g, arg)) cmp_draws(ms, g, 60, 2, arg);
  }
}

static void method_streams(mstream* ms, ref_gen* g) {
  const char* name = k_methods[g->m].name;
  char arg[80];
/* Expands to one loop per selection slot. The format is a parameter because the case types differ
   (32-bit, 64-bit and real); it is joined to the text by literal concatenation. Each case starts
   from seed 99, so stream selections do not add up from one case to the next. */
#define STREAM_CASES(cases, slot, call, refcall, fmt)                       \
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {             \
    reseed_both(ms, g, 99);                                                 \
    snprintf(arg, sizeof arg, "%s(" fmt ")", k_slot_names[slot], cases[i]); \
    check_code(name, arg, call(ms, slot, cases[i]), refcall(g, cases[i]));  \
    if (cmp_state(ms, g, arg)) cmp_draws(ms, g, 60, 2, arg);                \
  }
  STREAM_CASES(k_stream32_cases, 8, m_u32, ref_set_stream32, "%" PRIu32)
  STREAM_CASES(k_stream64_cases, 9, m_u64, ref_set_stream64, "0x%" PRIX64)
  STREAM_CASES(k_streamreal_cases, 10, m_realin, ref_set_stream_real, "%.17g")
  STREAM_CASES(k_sub32_cases, 11, m_u32, ref_set_substream32, "%" PRIu32)
  STREAM_CASES(k_sub64_cases, 12, m_u64, ref_set_substream64, "0x%" PRIX64)
#undef STREAM_CASES
  reseed_both(ms, g, 99);
  /* A missing stream number is compared by return code and state only. The state comparison shows
     whether the call changed anything that the reference did not. */
  check_code(name, "SetStreamReal(missing)", m_realin(ms, 10, bits_dbl(MISSING)),
             ref_set_stream_real(g, bits_dbl(MISSING)));
  cmp_state(ms, g, "SetStreamReal(missing)");
  /* Repeated stream selection acts each time. */
  reseed_both(ms, g, 99);
  /* The second call with the same number must not be dropped as a repeat. For a method whose
     selection alters the state, two calls and one call end in different states, and the reference
     is advanced twice to match. */
  m_u32(ms, 8, 3);
  ref_set_stream32(g, 3);
  m_u32(ms, 8, 3);
  ref_set_stream32(g, 3);
  if (cmp_state(ms, g, "SetStream32(3) twice")) cmp_draws(ms, g, 60, 2, "SetStream32(3) twice");
}

static void method_skip(mstream* ms, ref_gen* g) {
  /* Small counts that stop inside and just past a block, a large odd count, and the largest 32-bit
     and 64-bit counts. */
  static const uint64_t cases[] = {0, 1, 2, 5, 7, 1000001, 0xFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull};
  char arg[64];
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    /* FRY2X32 skips by a 32-bit count, so the reference must be given the same cut value. The last
       case, 2^64 - 1, then becomes 0xFFFFFFFF, the same as the one before it. */
    uint64_t n = g->m == M_FRY2X32 ? (uint32_t)cases[i] : cases[i];
    reseed_both(ms, g, 2024);
    /* a substream first, so that the higher counter words are not zero */
    m_u32(ms, 11, 5);
    ref_set_substream32(g, 5);
    m_skip(ms, n);
    ref_skip(g, n);
    snprintf(arg, sizeof arg, "Skip(%" PRIu64 ")", n);
    if (cmp_state(ms, g, arg)) cmp_draws(ms, g, 40, 2, arg);
  }
  /* The counter wraps from all ones to zero. */
  reseed_both(ms, g, 2024);
  /* Number of counter words, which is also the number of outputs in a block: 4 for FRY4X64, 2 for
     the other two methods. */
  int words = g->m == M_FRY4X64 ? 4 : 2;
  for (int j = 0; j < words; j++) {
    if (g->m == M_FRY2X32)
      g->s.w32[j] = 0xFFFFFFFFu;
    else
      g->s.w64[j] = ~0ull;
  }
  /* Only the counter words were changed in the reference, so this gives the module the same key
     with a counter of all ones. */
  memcpy(ms->st, g->s.b, k_methods[g->m].state_bytes);
  /* Draws exactly one block at the method's own width. The carry then has to run through all
     counter words, and the counter is compared with literal zeros rather than with the reference.
     For FRY4X64 that is four Next64 calls and 32 counter bytes, for FRY2X32 two Next32 calls and 8
     bytes. */
  if (cmp_draws(ms, g, words, g->m == M_FRY2X32 ? 0 : 1, "counter at all ones")) {
    ref_state zero;
    memset(&zero, 0, sizeof zero);
    size_t cb = g->m == M_FRY2X32 ? 8 : (size_t)words * 8;
    ih_check_bytes("counter after wrapping", ms->st, zero.b, cb);
    cmp_draws(ms, g, 12, 2, "after the counter wrapped");
  }
}

static void method_uniforms(mstream* ms, ref_gen* g) {
  char what[64];
  for (int slot = 17; slot <= 36; slot++) {
    if (!slot_filled(g->m, slot)) continue;
    /* Each slot gets its own seed, for example 4259 for slot 17, so a conversion does not repeat
       the raw outputs used for another. */
    reseed_both(ms, g, 4242 + (uint64_t)slot);
    snprintf(what, sizeof what, "slot %d", slot);
    /* Equal values alone do not show that both sides used the same number of raw outputs, since
       some conversions draw again after rejecting a value. Comparing the state afterwards does. */
    if (cmp_reals(ms, g, slot, 300, what)) cmp_state(ms, g, what);
  }
  /* The stream's default uniform. */
  reseed_both(ms, g, 31);
  op_real_t def;
  /* Called through the pointer in the stream record, not through the descriptor table, as a stream
     holder would do it. */
  ih_fn f = fn_at(ms->s, S_UNIFORM);
  memcpy(&def, &f, sizeof f);
  int dslot = slot_filled(g->m, 18) ? 18 : 17;
  if (def) {
    for (int i = 0; i < 100; i++) {
      double got = def(ms->st), exp = ref_real(g, dslot);
      if (!ih_check(dbl_bits(got) == dbl_bits(exp), "%s: default uniform draw %d: expected %.17g, got %.17g",
                    k_methods[g->m].name, i, exp, got)) {
        resync(ms, g);
        break;
      }
    }
  }
}

static uint8_t g_src_bytes[2600];

/* Tests SeedFromBytes first on plain buffers, where writes outside the key can be seen, and then
   on the state itself, where the effect on later draws can be seen. */
static void method_seed_from_bytes(mstream* ms, ref_gen* g) {
  const ref_catalogue* c = &k_methods[g->m];
  uint64_t S = c->key_bytes;
  /* A fixed pattern: 11, 48, 85 and so on modulo 256. Because 37 is odd, 256 neighbouring bytes
     are all different, so a wrong source offset shows up. The array must hold at least the longest
     length used, the key size plus 5. */
  for (size_t i = 0; i < sizeof g_src_bytes; i++) g_src_bytes[i] = (uint8_t)(i * 37 + 11);
  static const struct {
    int32_t len; /* -100: S - 1, -200: S, -300: S + 5 */
    int32_t mode;
  } cases[] = {{0, 0},  {-1, 0}, {1, 0},  {3, 0},    {3, 1},    {3, 2},    {3, 3},    {12, 0},  {12, 1},
               {12, 2}, {20, 0}, {20, 1}, {-100, 0}, {-100, 2}, {-200, 0}, {-300, 1}, {-300, 2}};
  /* 64 bytes more than the key, so that writing past the key changes bytes that are compared
     below. They also give the buffers a size when the method has no key. */
  size_t cap = (size_t)S + 64;
  uint8_t* area = malloc(cap);
  uint8_t* exp = malloc(cap);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    int32_t len = cases[i].len;
    if (len == -100)
      len = (int32_t)S - 1;
    else if (len == -200)
      len = (int32_t)S;
    else if (len == -300)
      len = (int32_t)S + 5;
    /* Without a key the lengths relative to the key size would come out as -1, 0 and 5, so those
       cases are left out. */
    if (S == 0 && (cases[i].len <= -100)) continue;
    /* The same filler on both sides. Bytes that neither side writes compare equal, while a byte
       written or left out by one side only is reported. */
    memset(area, 0x5A, cap);
    memset(exp, 0x5A, cap);
    int32_t got = m_bytes(ms, area, g_src_bytes, len, cases[i].mode);
    /* A method without key bytes is expected to return -1 for a length of 1 or more and 0 for a
       shorter one, and to leave the buffer as it was, since exp is not touched in that case. */
    int32_t want = S ? ref_seed_from_bytes(exp, S, g_src_bytes, len, cases[i].mode)
                     : (g->m == M_RDRAND || len < 1 ? 0 : (int32_t)0xFFFFFFFF);
    char what[96];
    snprintf(what, sizeof what, "%s: SeedFromBytes length %d mode %d", c->name, len, cases[i].mode);
    ih_check(got == want, "%s returned %d, expected %d", what, got, want);
    ih_check_bytes(what, area, exp, cap);
  }
  free(area);
  free(exp);

  /* Loading key material into the state itself (the key leads the state
     of these methods). */
  if (S == 0 || g->m == M_FRY2X32 || g->m == M_FRY2X64 || g->m == M_FRY4X64) return;
  /* Here -2 stands for half the key and -1 for the whole key; the other entries are lengths in
     bytes. */
  static const int32_t lens[] = {3, 12, -2, -1};
  for (size_t i = 0; i < sizeof lens / sizeof lens[0]; i++) {
    int32_t len = lens[i] == -2 ? (int32_t)(S / 2) : lens[i] == -1 ? (int32_t)S : lens[i];
    reseed_both(ms, g, 31337);
    /* Moves both sides into the middle of their output, so that loading a key has to deal with a
       state that has been used. For a method with a position index the draws afterwards show
       whether the index was handled. */
    cmp_draws(ms, g, 5, 2, "draws before SeedFromBytes");
    int32_t got = m_bytes(ms, ms->st, g_src_bytes, len, 0);
    int32_t want = ref_seed_from_bytes(g->s.b, S, g_src_bytes, len, 0);
    char what[96];
    snprintf(what, sizeof what, "SeedFromBytes of %d bytes into the state", len);
    ih_check(got == want, "%s: %s returned %d, expected %d", c->name, what, got, want);
    if (cmp_state(ms, g, what)) cmp_draws(ms, g, 300, 2, what);
  }
}

/* The table operations work on the generator state only. After many reseedings and stream
   selections the record must still show the creation seed 1234 and stream 0. */
static void check_stream_stays(const mstream* ms, const char* what) {
  ih_check(rd64(ms->s, S_MAGIC) == 123456789 && rd64(ms->s, S_SEED) == 1234 && rd64(ms->s, S_STREAM) == 0 &&
               rdptr(ms->s, S_STATE0) == ms->s + S_STATE,
           "%s: operations on the state changed the stream record", what);
}

/* The hardware outputs cannot be predicted, so there is no reference here. The checks cover return
   codes, intervals, what must stay unwritten, and the fixed results when the processor reports no
   generator. */
static void method_rdrand(mstream* ms) {
  const char* name = "RDRAND";
  static const double reals[] = {0.0, 5.0, -1.0, 1e30};
  /* Seeding and selection slots take a real (7 and 10), a 32-bit value (5, 8 and 11) or a 64-bit
     value (6, 9 and 12). Each is expected to return 0 for every value tried. */
  for (int slot = 5; slot <= 12; slot++) {
    if (slot == 7 || slot == 10) {
      for (size_t i = 0; i < sizeof reals / sizeof reals[0]; i++) {
        check_code(name, k_slot_names[slot], m_realin(ms, slot, reals[i]), 0);
      }
    } else if (slot == 5 || slot == 8 || slot == 11) {
      check_code(name, k_slot_names[slot], m_u32(ms, slot, 0), 0);
      check_code(name, k_slot_names[slot], m_u32(ms, slot, 5), 0);
    } else {
      check_code(name, k_slot_names[slot], m_u64(ms, slot, 0), 0);
      check_code(name, k_slot_names[slot], m_u64(ms, slot, 1ull << 40), 0);
    }
  }
  uint8_t area[64];
  memset(area, 0x5A, sizeof area);
  ih_check(m_bytes(ms, area, "abcdefgh", 8, 0) == 0 && m_bytes(ms, area, "abcdefgh", 0, 0) == 0,
           "RDRAND: SeedFromBytes should return 0");
  for (size_t i = 0; i < sizeof area; i++) {
    if (area[i] != 0x5A) {
      ih_fail("RDRAND: SeedFromBytes wrote key material");
      break;
    }
  }
  uint32_t a32[64];
  uint64_t a64[64];
  int same32 = 1, same64 = 1;
  for (int i = 0; i < 64; i++) {
    a32[i] = m_next32(ms);
    a64[i] = m_next64(ms);
    /* The first draw is only the yardstick: same32 and same64 stay 1 if each later draw equals it.
       The test therefore fails only when a whole run is constant. */
    if (i) {
      same32 &= a32[i] == a32[0];
      same64 &= a64[i] == a64[0];
    }
  }
  ih_check(!same32 && !same64, "RDRAND: 64 draws all equal");
  /* interval of each conversion: A and B open, C (0,1], D [0,1), E [0,1] */
  for (int slot = 17; slot <= 36; slot++) {
    if (!slot_filled(M_RDRAND, slot)) continue;
    /* Slots 21 to 35 are three groups of five kinds in the order A to E, so slot 33 gives (33 -
       21) % 5 = 2, kind C. Slots 19 and 36 are set apart and tested against the closed interval;
       the formula alone would make slot 36 kind A, which excludes 0 and 1. */
    int kind = slot == 17 ? 0 : slot == 19 ? 4 : slot == 36 ? 5 : (slot - 21) % 5;
    for (int i = 0; i < 200; i++) {
      double x = m_real(ms, slot);
      int ok = kind == 0 || kind == 1 ? (x > 0 && x < 1)
               : kind == 2            ? (x > 0 && x <= 1)
               : kind == 3            ? (x >= 0 && x < 1)
                                      : (x >= 0 && x <= 1);
      if (!ih_check(ok, "RDRAND: slot %d (%s) gave %.17g", slot, k_slot_names[slot], x)) break;
    }
  }
  int32_t printed = ih_printed_count();
  m_print32(ms, 10);
  m_print64(ms, 10);
  m_print32(ms, 0);
  ih_check(ih_printed_count() == printed, "RDRAND: a state listing printed lines");
  ih_check_zero("RDRAND: state area", ms->s + S_STATE, S_RESERVED - S_STATE);
  check_stream_stays(ms, name);

  /* With the processor reporting no hardware generator every draw is 0. */
  g_cpu_report_rdrand = 0;
  /* With the report switched off each raw draw is 0, so the conversions below have exact expected
     values. */
  ih_check(m_next32(ms) == 0 && m_next64(ms) == 0, "RDRAND without the hardware generator: draws are not 0");
  ih_check_bits("RDRAND without hardware: 32-bit kind D", m_real(ms, 24), 0.0);
  /* Kind B excludes 0 by placing the value in the middle of its step: (0 + 0.5) / 2^32 = 2^-33. */
  ih_check_bits("RDRAND without hardware: 32-bit kind B", m_real(ms, 22), 0x1p-33);
  ih_check_bits("RDRAND without hardware: 64-bit kind C", m_real(ms, 33), 0x1p-64);
  /* The conversions of kind A reject 0. With every draw 0 they stop after 99 attempts and return
     0.0, and the number of processor tests reveals the number of attempts. UniformDense is
     expected to stop after 16. */
  int64_t q = g_cpu_queries;
  ih_check_bits("RDRAND without hardware: 32-bit kind A", m_real(ms, 21), 0.0);
  ih_check_i64("RDRAND without hardware: processor tests of 32-bit kind A", g_cpu_queries - q, 99);
  q = g_cpu_queries;
  ih_check_bits("RDRAND without hardware: 53-bit kind A", m_real(ms, 26), 0.0);
  ih_check_i64("RDRAND without hardware: processor tests of 53-bit kind A", g_cpu_queries - q, 99);
  q = g_cpu_queries;
  ih_check_bits("RDRAND without hardware: UniformDense", m_real(ms, 36), 0.0);
  ih_check_i64("RDRAND without hardware: processor tests of UniformDense", g_cpu_queries - q, 16);
  /* Must be restored before the second stream is opened; otherwise asking for RDRAND would give
     MTHYBRID instead. */
  g_cpu_report_rdrand = g_cpu_has_rdrand;

  /* Two streams with the same seed draw unrelated numbers. */
  mstream other;
  if (ms_open(&other, "RDRAND")) {
    ih_check(m_next64(&other) != m_next64(ms), "RDRAND: two streams drew the same number");
    ms_close(&other);
  }
}

/* Carries the method into group_method, because a group function takes no arguments.
   ih_stream_groups sets it before each run. */
static ref_method g_cur_method;

/* Runs one method from creation to key loading. The order matters: the record and descriptor are
   checked first, and calls through the table follow only if nothing has failed by then. The long
   draws come before the seeding tests, which replace the state the stream was created with. */
static void group_method(void) {
  ref_method m = g_cur_method;
  const ref_catalogue* c = &k_methods[m];
  standard_settings();
  ih_msgs_reset();
  if (m == M_RDRAND && !g_cpu_has_rdrand) {
    ih_note("the processor has no RDRAND: the hardware method is checked only as unavailable");
    return;
  }
  mstream ms;
  if (!ms_open(&ms, c->selected_by[0])) return;
  /* A fallback to another method would make the later comparisons use the wrong catalogue entry,
     so a different selection ends the group here. */
  if (!ih_check(ms.m == m, "\"%s\" selected \"%.16s\", expected %s", c->selected_by[0], (const char*)ms.d + D_NAME,
                c->name)) {
    ms_close(&ms);
    return;
  }
  check_descriptor(&ms, m);
  check_stream_fields(&ms, m, 1234, m == M_RDRAND ? 0x8C7FE80Du : 0);
  ih_check_u64("StateSize", m_size(&ms), c->state_bytes);
  if (ih_issued_count()) ih_fail("%s: message issued with the default settings: %s", c->name, ih_issued_at(0)->text);
  if (ih_failures_in_group()) {
    ms_close(&ms);
    return; /* the operation table cannot be trusted */
  }
  /* The hardware method has no reference generator, so it branches off before the comparisons. */
  if (m == M_RDRAND) {
    method_rdrand(&ms);
    ms_close(&ms);
    return;
  }
  ref_gen g;
  ref_init(&g, m);
  /* A 32-bit method is expected to have been created by its 32-bit seeding and the others by their
     64-bit seeding. The reference has to take the same route to arrive at the same state. */
  if (ref_is32(m))
    ref_seed32(&g, 1234);
  else
    ref_seed64(&g, 1234);
  if (cmp_state(&ms, &g, "creation with seed 1234")) {
    /* Long enough to pass through the 624-word state of the 32-bit Mersenne Twister about 16
       times, so its regeneration step is covered and not only the state left by seeding. */
    cmp_draws(&ms, &g, 10000, 0, "10000 Next32 after creation");
    cmp_draws(&ms, &g, 10000, 1, "10000 Next64 after creation");
    cmp_draws(&ms, &g, 2000, 2, "2000 mixed draws");
    cmp_state(&ms, &g, "22000 draws");
  }
  /* Long runs after seeding and stream selection through the table. */
  for (int run = 0; run < 2; run++) {
    /* The first run uses the 32-bit slots and the second the 64-bit slots, for each method
       whatever its own width, so conversions between widths are tested too. */
    if (run == 0) {
      check_code(c->name, "Seed32(20240607)", m_u32(&ms, 5, 20240607u), ref_seed32(&g, 20240607u));
      check_code(c->name, "SetStream32(5)", m_u32(&ms, 8, 5), ref_set_stream32(&g, 5));
    } else {
      check_code(c->name, "Seed64(0x5EED5EED5EED)", m_u64(&ms, 6, 0x5EED5EED5EEDull),
                 ref_seed64(&g, 0x5EED5EED5EEDull));
      check_code(c->name, "SetStream64(0x1234567)", m_u64(&ms, 9, 0x1234567ull), ref_set_stream64(&g, 0x1234567ull));
      check_code(c->name, "SetSubstream64(9)", m_u64(&ms, 12, 9), ref_set_substream64(&g, 9));
    }
    const char* what = run == 0 ? "Seed32 and SetStream32" : "Seed64, SetStream64 and SetSubstream64";
    if (cmp_state(&ms, &g, what)) {
      cmp_draws(&ms, &g, 10000, 0, what);
      cmp_draws(&ms, &g, 10000, 1, what);
    }
  }
  check_stream_stays(&ms, c->name);
  method_seeding(&ms, &g);
  method_streams(&ms, &g);
  /* These three are the methods for which slot_filled expects a skip operation. */
  if (m == M_FRY2X32 || m == M_FRY2X64 || m == M_FRY4X64) method_skip(&ms, &g);
  method_uniforms(&ms, &g);
  method_seed_from_bytes(&ms, &g);
  check_stream_stays(&ms, c->name);
  ms_close(&ms);
}

/* ======================================================================== */
/* Reference self-check                                                     */
/* ======================================================================== */

static const struct {
  /* The 32-bit vectors are kept in the 64-bit fields as plain values, so users must narrow them.
     For two-word vectors the last two elements of c, k and out are 0 and unused. */
  int words; /* 2 or 4 */
  int bits;  /* 32 or 64 */
  uint64_t c[4], k[4], out[4];
} k_threefry_kat[] = {
    {2, 32, {0, 0}, {0, 0}, {0x6b200159, 0x99ba4efe}},
    {2, 32, {0xffffffff, 0xffffffff}, {0xffffffff, 0xffffffff}, {0x1cb996fc, 0xbb002be7}},
    {2, 32, {0x243f6a88, 0x85a308d3}, {0x13198a2e, 0x03707344}, {0xc4923a9c, 0x483df7a0}},
    {2, 64, {0, 0}, {0, 0}, {0xc2b6e3a8c2c69865ull, 0x6f81ed42f350084dull}},
    {2, 64, {~0ull, ~0ull}, {~0ull, ~0ull}, {0xe02cb7c4d95d277aull, 0xd06633d0893b8b68ull}},
    {2,
     64,
     {0x243f6a8885a308d3ull, 0x13198a2e03707344ull},
     {0xa4093822299f31d0ull, 0x082efa98ec4e6c89ull},
     {0x263c7d30bb0f0af1ull, 0x56be8361d3311526ull}},
    {4,
     64,
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {0x09218ebde6c85537ull, 0x55941f5266d86105ull, 0x4bd25e16282434dcull, 0xee29ec846bd2e40bull}},
    {4,
     64,
     {~0ull, ~0ull, ~0ull, ~0ull},
     {~0ull, ~0ull, ~0ull, ~0ull},
     {0x29c24097942bba1bull, 0x0371bbfb0f6f4e11ull, 0x3c231ffa33f83a1cull, 0xcd29113fde32d168ull}},
    {4,
     64,
     {0x243f6a8885a308d3ull, 0x13198a2e03707344ull, 0xa4093822299f31d0ull, 0x082efa98ec4e6c89ull},
     {0x452821e638d01377ull, 0xbe5466cf34e90c6cull, 0xbe5466cf34e90c6cull, 0xc0ac29b7c97c50ddull},
     {0xa7e8fde591651bd9ull, 0xbaafd0c30138319bull, 0x84a5c1a729e685b9ull, 0x901d406ccebc1ba4ull}},
};

static const struct {
  uint32_t seed, expected;
  /* The input as pairs of hexadecimal digits in memory order: "21436587" is the bytes 21, 43, 65,
     87. */
  const char* hex;
} k_murmur_kat[] = {
    {0x00000000, 0x00000000, ""},
    {0xfba4c795, 0x6a396f08, ""},
    {0xffffffff, 0x81f16f39, ""},
    {0x00000000, 0x514e28b7, "00"},
    {0xfba4c795, 0xea3f0b17, "00"},
    {0x00000000, 0xfd6cf10d, "ff"},
    {0x00000000, 0x16c6b7ab, "0011"},
    {0x00000000, 0x8eb51c3d, "001122"},
    {0x00000000, 0xb4471bf8, "00112233"},
    {0x00000000, 0xe2301fa8, "0011223344"},
    {0x00000000, 0xfc2e4a15, "001122334455"},
    {0x00000000, 0xb074502c, "00112233445566"},
    {0x00000000, 0x8034d2a0, "0011223344556677"},
    {0x00000000, 0xb4698def, "001122334455667788"},
    {0x00000001, 0x514e28b7, ""},
    {0x00000000, 0x76293b50, "ffffffff"},
    {0x00000000, 0xf55b516b, "21436587"},
    {0x5082edee, 0x2362f9de, "21436587"},
    {0x00000000, 0x7e4a8634, "214365"},
    {0x00000000, 0xa0f7b07a, "2143"},
    {0x00000000, 0x72661cf4, "21"},
    {0x00000000, 0x2362f9de, "00000000"},
    {0x00000000, 0x85f0b427, "000000"},
    {0x00000000, 0x30f4c306, "0000"},
};

/* Published MT19937 outputs: index and value. */
typedef struct kat32 {
  /* Index counted from 0. Entries must be in ascending order, because check_kat walks through the
     list once while it draws. */
  int i;
  uint32_t v;
} kat32;
typedef struct kat64 {
  int i;
  uint64_t v;
} kat64;
static const kat32 k_mt_by_array[] = {{0, 1067595299U},   {1, 955945823U},    {2, 477289528U},    {3, 4107218783U},
                                      {4, 4228976476U},   {5, 3344332714U},   {6, 3355579695U},   {7, 227628506U},
                                      {8, 810200273U},    {9, 2591290167U},   {10, 2560260675U},  {11, 3242736208U},
                                      {500, 3082092067U}, {501, 3960461946U}, {502, 1663304043U}, {503, 2087473241U},
                                      {996, 3896204135U}, {997, 2416995901U}, {998, 1397735321U}, {999, 3460025646U}};
static const kat64 k_mt64_by_array[] = {
    {0, 7266447313870364031U},    {1, 4946485549665804864U},   {2, 16945909448695747420U},  {3, 16394063075524226720U},
    {4, 4873882236456199058U},    {5, 14877448043947020171U},  {6, 6740343660852211943U},   {7, 13857871200353263164U},
    {8, 5249110015610582907U},    {9, 10205081126064480383U},  {10, 1235879089597390050U},  {11, 17320312680810499042U},
    {500, 3692020001240358871U},  {501, 6444847992258394902U}, {502, 8687650838094264665U}, {503, 3028124591188972359U},
    {996, 13004818533162292132U}, {997, 9831652587047067687U}, {998, 7619315254749630976U}, {999, 994412663058993407U}};
static const kat32 k_mt1998_4357[] = {{0, 3510405877U},   {1, 4290933890U},   {2, 2191955339U},   {3, 564929546U},
                                      {4, 152112058U},    {5, 4262624192U},   {6, 2687398418U},   {7, 268830360U},
                                      {8, 1763988213U},   {9, 578848526U},    {10, 4212814465U},  {11, 3596577449U},
                                      {500, 1962666710U}, {501, 2222373514U}, {502, 1215751045U}, {503, 3569236064U},
                                      {996, 2579982422U}, {997, 3377853512U}, {998, 1926697291U}, {999, 1309179303U}};
/* The first ten outputs for seed 5489. They are checked on the reference and again on the module,
   which ties both to the same outside values. */
static const uint32_t k_mt_5489[10] = {3499211612u, 581869302u,  3890346734u, 3586334585u, 545404204u,
                                       4161255391u, 3922919429u, 949333985u,  2715962298u, 1323567403u};
static const uint64_t k_mt64_5489[10] = {14514284786278117030ull, 4620546740167642908ull, 13109570281517897720ull,
                                         17462938647148434322ull, 355488278567739596ull,  7469126240319926998ull,
                                         4635995468481642529ull,  418970542659199878ull,  9604170989252516556ull,
                                         6358044926049913402ull};

/* Converts pairs of digits and returns the number of bytes. The text must have an even number of
   digits, since the loop looks for the end only at every second character. For "0011" it reads 00
   and 11, finds the end at position 4 and returns 2. The caller's buffer must be large enough. */
static int hexbytes(const char* hex, uint8_t* out) {
  int n = 0;
  for (; hex[2 * n]; n++) {
    unsigned v;
    sscanf(hex + 2 * n, "%2x", &v);
    out[n] = (uint8_t)v;
  }
  return n;
}

/* Draws n outputs and checks the listed ones. */
typedef uint64_t (*draw_fn)(void* ctx);
/* Exactly one of k32 and k64 is given and the other is NULL. Outputs that are not listed are still
   drawn, to keep the count: a list ending at index 999 costs 1000 draws. The first wrong value
   ends the check. */
static void check_kat(const char* what, draw_fn draw, void* ctx, const kat32* k32, const kat64* k64, int nk) {
  int next = 0;
  int last = k32 ? k32[nk - 1].i : k64[nk - 1].i;
  for (int i = 0; i <= last && next < nk; i++) {
    uint64_t v = draw(ctx);
    int idx = k32 ? k32[next].i : k64[next].i;
    if (i != idx) continue;
    uint64_t exp = k32 ? k32[next].v : k64[next].v;
    if (!ih_check(v == exp, "%s: output %d: expected %" PRIu64 ", got %" PRIu64, what, i, exp, v)) return;
    next++;
  }
}

/* Adapters that give the reference and the module the same signature, so one checker serves both.
   32-bit outputs are widened without change. */
static uint64_t draw_ref32(void* g) { return ref_next32(g); }
static uint64_t draw_ref64(void* g) { return ref_next64(g); }
static uint64_t draw_mod32(void* ms) { return m_next32(ms); }
static uint64_t draw_mod64(void* ms) { return m_next64(ms); }

/* Compares the reference generators with published values before anything else relies on them. A
   failure here means that differences reported by the later groups may come from the reference and
   not from the module. */
static void group_reference(void) {
  for (size_t i = 0; i < sizeof k_threefry_kat / sizeof k_threefry_kat[0]; i++) {
    uint64_t out[4] = {0};
    if (k_threefry_kat[i].bits == 32) {
      uint32_t c[2] = {(uint32_t)k_threefry_kat[i].c[0], (uint32_t)k_threefry_kat[i].c[1]};
      uint32_t k[2] = {(uint32_t)k_threefry_kat[i].k[0], (uint32_t)k_threefry_kat[i].k[1]};
      uint32_t o[2];
      ref_threefry2x32(c, k, o);
      out[0] = o[0];
      out[1] = o[1];
    } else if (k_threefry_kat[i].words == 2) {
      ref_threefry2x64(k_threefry_kat[i].c, k_threefry_kat[i].k, out);
    } else {
      ref_threefry4x64(k_threefry_kat[i].c, k_threefry_kat[i].k, out);
    }
    /* Compares only the words that belong to the vector, 16 bytes for two-word vectors and 32 for
       four-word ones. */
    ih_check(memcmp(out, k_threefry_kat[i].out, 8 * (size_t)k_threefry_kat[i].words) == 0,
             "reference Threefry vector %zu disagrees with the published answer", i);
  }
  for (size_t i = 0; i < sizeof k_murmur_kat / sizeof k_murmur_kat[0]; i++) {
    uint8_t data[32];
    int n = hexbytes(k_murmur_kat[i].hex, data);
    uint32_t h = ref_murmur3_32(data, n, k_murmur_kat[i].seed);
    ih_check(h == k_murmur_kat[i].expected, "reference MurmurHash3 vector %zu: expected %08x, got %08x", i,
             k_murmur_kat[i].expected, h);
  }
  uint8_t key[256], hashes[256 * 16];
  /* The customary self-test for hash functions: key i is the bytes 0 to i - 1 hashed with seed 256
     - i, the results are laid end to end, and that block is hashed with seed 0. One number thereby
     covers lengths 0 to 255 and every tail length. */
  for (int i = 0; i < 256; i++) key[i] = (uint8_t)i;
  for (int i = 0; i < 256; i++) {
    uint32_t h = ref_murmur3_32(key, i, (uint32_t)(256 - i));
    memcpy(hashes + 4 * i, &h, 4);
  }
  uint32_t code = ref_murmur3_32(hashes, 256 * 4, 0);
  ih_check(code == 0xB0F57EE3u, "reference MurmurHash3_x86_32 verification code %08X", code);
  for (int i = 0; i < 256; i++) {
    uint64_t o[2];
    ref_murmur3_x64_128(key, i, (uint32_t)(256 - i), o);
    memcpy(hashes + 16 * i, o, 16);
  }
  uint64_t o[2];
  ref_murmur3_x64_128(hashes, 256 * 16, 0, o);
  /* The verification code is the low 32 bits of the first result word. The input is 256 results of
     16 bytes, 4096 bytes in all. */
  ih_check((uint32_t)o[0] == 0x6384BA69u, "reference MurmurHash3_x64_128 verification code %08X", (uint32_t)o[0]);

  ref_gen g;
  ref_init(&g, M_MT32);
  ref_seed32(&g, 5489);
  for (int i = 0; i < 10; i++) ih_check(ref_next32(&g) == k_mt_5489[i], "reference MT19937 5489 output %d", i);
  /* Discards outputs 11 to 9999, so that the next draw is the 10000th. */
  for (int i = 10; i < 9999; i++) ref_next32(&g);
  ih_check(ref_next32(&g) == 4123659995u, "reference MT19937 5489 output 10000");
  uint32_t key32[4] = {0x123, 0x234, 0x345, 0x456};
  ref_mt32_init_by_array(g.s.w32, key32, 4);
  /* init_by_array fills only the 624 words, while the index still has its value from the draws
     above. An index of 624 means that all words are used up, so the next draw regenerates the
     state, which is where the published sequence begins. */
  g.s.w32[624] = 624;
  check_kat("reference MT19937 init_by_array", draw_ref32, &g, k_mt_by_array, NULL, 20);
  ref_init(&g, M_MT1998);
  ref_seed32(&g, 4357);
  check_kat("reference MT19937 1998 seeding of 4357", draw_ref32, &g, k_mt1998_4357, NULL, 20);
  ref_init(&g, M_MT64);
  ref_seed64(&g, 5489);
  for (int i = 0; i < 10; i++) ih_check(ref_next64(&g) == k_mt64_5489[i], "reference MT19937-64 5489 output %d", i);
  for (int i = 10; i < 9999; i++) ref_next64(&g);
  ih_check(ref_next64(&g) == 9981545732273789042ull, "reference MT19937-64 5489 output 10000");
  uint64_t key64[4] = {0x12345, 0x23456, 0x34567, 0x45678};
  ref_mt64_init_by_array(g.s.w64, key64, 4);
  /* The 64-bit state has 312 words, and its index follows them in word 312. Setting it to 312
     makes the next draw regenerate. */
  g.s.w64[312] = 312;
  check_kat("reference MT19937-64 init_by_array64", draw_ref64, &g, NULL, k_mt64_by_array, 20);
  /* A whole number in range is kept, a value with a fraction is mapped to a whole number within
     the maximum, and a negative value becomes 0. */
  ih_check(ref_normalize_seed(12345.0, 0xFFFFFFFFull) == 12345.0 &&
               ref_normalize_seed(3.75, 0xFFFFFFFFull) == 3758096382.0 && ref_normalize_seed(-2.0, 0xFFFFFFFFull) == 0,
           "reference seed normalisation disagrees with the documented examples");
  /* This value appears again in group_known_answers as the second state or key word that XOR128
     and FRY2X64 derive from seed 1. */
  ih_check(ref_fmix64(2) == 0x3ABF2A20650683E7ull, "reference fmix64(2)");
}

/* ======================================================================== */
/* Published answers through the module                                     */
/* ======================================================================== */

static void group_known_answers(void) {
  standard_settings();
  mstream ms;
  if (ms_open(&ms, "MT32")) {
    m_u32(&ms, 5, 5489);
    for (int i = 0; i < 10; i++) {
      uint32_t v = m_next32(&ms);
      if (!ih_check(v == k_mt_5489[i], "MT32 seeded with 5489: output %d is %" PRIu32 ", expected %" PRIu32, i, v,
                    k_mt_5489[i]))
        break;
    }
    for (int i = 10; i < 9999; i++) m_next32(&ms);
    ih_check_u64("MT32 seeded with 5489: output 10000", m_next32(&ms), 4123659995u);
    /* One word longer than the state, but only the first 2496 bytes (624 * 4) are filled and
       handed over. */
    uint32_t mt[625];
    uint32_t key32[4] = {0x123, 0x234, 0x345, 0x456};
    ref_mt32_init_by_array(mt, key32, 4);
    /* Seeds with an unrelated value first, so that the published outputs can only come from the
       state loaded below. */
    m_u32(&ms, 5, 1);
    ih_check_i64("MT32 SeedFromBytes of 2496 bytes", m_bytes(&ms, ms.st, mt, 2496, 0), 2);
    /* The index follows the 624 words at byte 2496. Loading must leave it at 624 so that the first
       draw regenerates; otherwise the published sequence would start at the wrong word. */
    ih_check_u64("MT32 index after SeedFromBytes", rd32(ms.st, 2496), 624);
    check_kat("MT32 loaded with the init_by_array state", draw_mod32, &ms, k_mt_by_array, NULL, 20);
    /* The hybrid method seeds as MT32 for multiples of 8192 and as MT1998 otherwise. */
    mstream hy, old;
    /* Zeroed first because the && below may skip opening the second stream, and the closing code
       decides by t. */
    memset(&hy, 0, sizeof hy);
    memset(&old, 0, sizeof old);
    if (ms_open(&hy, "MTHYBRID") && ms_open(&old, "MT1998")) {
      m_u32(&hy, 5, 8192);
      m_u32(&ms, 5, 8192);
      /* 2500 bytes are the 2496 bytes of state words and the 4 bytes of the index. */
      ih_check_bytes("MTHYBRID seeded with 8192 against MT32", hy.st, ms.st, 2500);
      m_u32(&hy, 5, 8193);
      m_u32(&old, 5, 8193);
      ih_check_bytes("MTHYBRID seeded with 8193 against MT1998", hy.st, old.st, 2500);
      m_u32(&old, 5, 4357);
      check_kat("MT1998 seeded with 4357", draw_mod32, &old, k_mt1998_4357, NULL, 20);
      m_realin(&old, 7, 3.75);
      ih_check_u64("MT1998 SeedReal(3.75): mt[0]", rd32(old.st, 0), 3758096382u);
      m_realin(&old, 7, 12345.0);
      ih_check_u64("MT1998 SeedReal(12345): mt[0]", rd32(old.st, 0), 12345);
      /* A tempered zero is skipped. */
      m_u32(&old, 5, 99);
      m_next32(&old);
      uint8_t* st = old.st;
      uint32_t next2 = rd32(st, 8);
      /* A word of 0 is still 0 after tempering, because each step only combines the word with
         shifted and masked copies of itself. That makes the next draw meet an output of 0. */
      wr32(st, 4, 0);
      uint32_t y = next2;
      /* The tempering steps of MT19937, written out here to obtain the output expected from the
         word after the zero. */
      y ^= y >> 11;
      y ^= (y << 7) & 0x9D2C5680u;
      y ^= (y << 15) & 0xEFC60000u;
      y ^= y >> 18;
      ih_check_u64("MT1998 draw over a zero word", m_next32(&old), y);
      /* The index counts the first draw, the skipped zero and the word returned: 3. */
      ih_check_u64("MT1998 index after skipping a zero word", rd32(st, 2496), 3);
    }
    if (hy.t) ms_close(&hy);
    if (old.t) ms_close(&old);
    ms_close(&ms);
  }
  if (ms_open(&ms, "MT64")) {
    m_u64(&ms, 6, 5489);
    for (int i = 0; i < 10; i++) {
      uint64_t v = m_next64(&ms);
      if (!ih_check(v == k_mt64_5489[i], "MT64 seeded with 5489: output %d is %" PRIu64, i, v)) break;
    }
    for (int i = 10; i < 9999; i++) m_next64(&ms);
    ih_check_u64("MT64 seeded with 5489: output 10000", m_next64(&ms), 9981545732273789042ull);
    uint64_t mt[313];
    uint64_t key64[4] = {0x12345, 0x23456, 0x34567, 0x45678};
    ref_mt64_init_by_array(mt, key64, 4);
    m_u64(&ms, 6, 1);
    ih_check_i64("MT64 SeedFromBytes of 2496 bytes", m_bytes(&ms, ms.st, mt, 2496, 0), 2);
    check_kat("MT64 loaded with the init_by_array64 state", draw_mod64, &ms, NULL, k_mt64_by_array, 20);
    /* MT64 does not skip zero outputs. */
    m_u64(&ms, 6, 99);
    m_next64(&ms);
    /* After one draw the index is 1, so the word at byte 8 is next. It is set to 0 and must come
       out as 0, unlike with MT1998 above. */
    wr64(ms.st, 8, 0);
    ih_check_u64("MT64 draw of a zero word", m_next64(&ms), 0);
    ms_close(&ms);
  }
  if (ms_open(&ms, "XOR64")) {
    m_u64(&ms, 6, 1);
    ih_check_u64("XOR64 seeded with 1: first Next64", m_next64(&ms), 5180492295206395165ull);
    /* The shifts of xorshift64* are 12 right, 25 left and 27 right. Starting from 1, both right
       shifts add nothing and the left shift adds 2^25, so the state becomes 1 + 33554432 =
       33554433. The output is that state times the multiplier, which does not feed back into the
       state. */
    ih_check_u64("XOR64 seeded with 1: state after one step", rd64(ms.st, 0), 33554433);
    ms_close(&ms);
  }
  if (ms_open(&ms, "XOR128")) {
    m_u64(&ms, 6, 1);
    ih_check(rd64(ms.st, 0) == 1 && rd64(ms.st, 8) == 0x3ABF2A20650683E7ull, "XOR128 seeded with 1: state");
    uint64_t out = m_next64(&ms);
    /* A step moves the old second word into the first place and stores the new value, which is
       also the output, in the second. */
    ih_check(rd64(ms.st, 0) == 0x3ABF2A20650683E7ull && rd64(ms.st, 8) == out, "XOR128 after one step");
    ms_close(&ms);
  }
  if (ms_open(&ms, "FRY2X64")) {
    m_u64(&ms, 6, 1);
    /* The counter takes the first 16 bytes, so the key starts at byte 16. */
    ih_check(rd64(ms.st, 16) == 1 && rd64(ms.st, 24) == 0x3ABF2A20650683E7ull, "FRY2X64 seeded with 1: key");
    ih_check_u64("FRY2X64 seeded with 1: first Next64", m_next64(&ms), 0xA6091ABD7B1BB83Full);
    ih_check_u64("FRY2X64 seeded with 1: second Next64", m_next64(&ms), 0x30171C4DEF4B4450ull);
    ms_close(&ms);
  }
  /* The published block function vectors, by writing counter and key into the state. */
  for (size_t i = 0; i < sizeof k_threefry_kat / sizeof k_threefry_kat[0]; i++) {
    const char* name = k_threefry_kat[i].bits == 32 ? "FRY2X32" : k_threefry_kat[i].words == 2 ? "FRY2X64" : "FRY4X64";
    if (!ms_open(&ms, name)) continue;
    int w = k_threefry_kat[i].words;
    uint8_t* st = ms.st;
    /* Clears anything kept from an earlier block, so that the next draw has to compute a block
       from the counter and key written below. */
    memset(st, 0, k_methods[ms.m].state_bytes);
    for (int j = 0; j < w; j++) {
      if (k_threefry_kat[i].bits == 32) {
        wr32(st, 4 * (size_t)j, (uint32_t)k_threefry_kat[i].c[j]);
        wr32(st, 8 + 4 * (size_t)j, (uint32_t)k_threefry_kat[i].k[j]);
      } else {
        /* The key follows the counter directly: for FRY4X64 the counter is at bytes 0 to 31 and
           the key at 32 to 63. */
        wr64(st, 8 * (size_t)j, k_threefry_kat[i].c[j]);
        wr64(st, 8 * (size_t)(w + j), k_threefry_kat[i].k[j]);
      }
    }
    for (int j = 0; j < w; j++) {
      uint64_t v = k_threefry_kat[i].bits == 32 ? m_next32(&ms) : m_next64(&ms);
      ih_check(v == k_threefry_kat[i].out[j],
               "%s block of published vector %zu, word %d: expected 0x%" PRIX64 ", got 0x%" PRIX64, name, i, j,
               k_threefry_kat[i].out[j], v);
    }
    ms_close(&ms);
  }
  if (ms_open(&ms, "SUBKEY32")) {
    m_u32(&ms, 5, 10);
    /* Each output is the previous state minus the key. With stream 0 the key is 0, so 10 repeats. */
    ih_check(m_next32(&ms) == 10 && m_next32(&ms) == 10, "SUBKEY32 seeded with 10 and stream 0 should repeat 10");
    ih_check_i64("SUBKEY32 SetStream32(3)", m_u32(&ms, 8, 3), 2);
    /* With key 3 the state goes 10, 7, 4, 1, and then 1 - 3 wraps to 2^32 - 2 = 4294967294. */
    static const uint32_t exp[4] = {7, 4, 1, 4294967294u};
    for (int i = 0; i < 4; i++) ih_check_u64("SUBKEY32 with key 3", m_next32(&ms), exp[i]);
    ms_close(&ms);
  }
  if (ms_open(&ms, "RANUNI")) {
    m_u32(&ms, 5, 1);
    ih_check_u64("RANUNI seeded with 1: first output", m_next32(&ms), 397204094);
    /* The draw above has advanced the state, so it is seeded again for the default uniform to
       start from the same output. */
    m_u32(&ms, 5, 1);
    op_real_t def;
    ih_fn f = fn_at(ms.s, S_UNIFORM);
    memcpy(&def, &f, sizeof f);
    /* The real is the raw output divided by the modulus 2^31 - 1, not by a power of two. */
    if (def) ih_check_bits("RANUNI default uniform seeded with 1", def(ms.st), 397204094 / 2147483647.0);
    m_u32(&ms, 5, 2147483647u);
    /* A seed equal to the modulus is 0 modulo 2^31 - 1, and each product of it is 0 again. */
    ih_check(m_next32(&ms) == 0 && m_next32(&ms) == 0, "RANUNI seeded with 2^31-1 should stay at 0");
    ms_close(&ms);
  }
  if (ms_open(&ms, "PCG64I")) {
    m_u64(&ms, 6, 10);
    ih_check_i64("PCG64I SetStream64(3)", m_u64(&ms, 9, 3), 2);
    /* Stream number 3 gives the increment 2 * 3 + 1 = 7. The state is 11 after seeding with 10,
       and raising the increment from 1 to 7 adds the difference of 6, giving 17. */
    ih_check(rd64(ms.st, 0) == 17 && rd64(ms.st, 8) == 7, "PCG64I SetStream64(3): state 11 + 6 and increment 7");
    ms_close(&ms);
  }
}

/* ======================================================================== */
/* Conversions at the edges, through the subtract-key methods               */
/* ======================================================================== */

static double edge(mstream* ms, uint64_t x, uint64_t k, int slot) {
  /* Makes the first raw output x - k modulo 2^64, which lets a test choose the exact value that a
     conversion receives. This holds only for SUBKEY64. */
  m_u64(ms, 6, x);
  m_u64(ms, 9, k);
  return m_real(ms, slot);
}

static void group_edges(void) {
  standard_settings();
  mstream ms;
  if (ms_open(&ms, "SUBKEY64")) {
    /* x - k is the first output */
    ih_check_bits("64-bit kind D of 2^64-1", edge(&ms, 1, 2, 34), 0.9990234375);
    ih_check_bits("64-bit kind E of 2^64-1", edge(&ms, 1, 2, 35), 1.0);
    /* As a double, 2^64 - 1 rounds up to 2^64, so a plain division would give 1.0. The kinds that
       exclude 1 are expected to stop at 1 - 2^-10 = 0.9990234375, while C and E may return 1.0. */
    ih_check_bits("64-bit kind B of 2^64-1", edge(&ms, 1, 2, 32), 0.9990234375);
    ih_check_bits("64-bit kind C of 2^64-1", edge(&ms, 1, 2, 33), 1.0);
    ih_check_bits("53-bit kind E of 2^64-1", edge(&ms, 1, 2, 30), 1.0);
    /* Equal seed and key give a first output of 0. Kinds B and C exclude 0 and are expected to
       return 2^-53. */
    ih_check_bits("53-bit kind B of 0", edge(&ms, 5, 5, 27), 0x1p-53);
    ih_check_bits("53-bit kind C of 0", edge(&ms, 5, 5, 28), 0x1p-53);
    ih_check_bits("64-bit kind D of 0", edge(&ms, 5, 5, 34), 0.0);
    ref_gen g;
    ref_init(&g, M_SUBKEY64);
    ref_seed64(&g, 1);
    ref_set_stream64(&g, 2);
    /* The first output, 2^64 - 1, converts to 1.0, which kind A rejects. Each further output is
       lower by the key, 2: 2^64 - 3, 2^64 - 5 and so on. The expected value comes from the
       reference, which was given the same seed and key. */
    ih_check_bits("64-bit kind A redraws while the real is 1.0", edge(&ms, 1, 2, 31), ref_real(&g, 31));
    /* first draw 1, second y = 1 - 2^62 */
    uint64_t y = 1 - (1ull << 62);
    /* The first draw, 1, supplies only a leading bit, and the upper 63 bits of y fill the places
       below it. The lowest bit is set to mark the remainder for rounding. Here y is 3 * 2^62 + 1,
       so the sum is 7 * 2^61 + 1 and the result is 7 * 2^61 / 2^127 = 1.75 * 2^-64. */
    ih_check_bits("UniformDense of 1 then y", edge(&ms, 1 + (1ull << 62), 1ull << 62, 36),
                  ldexp((double)(((1ull << 63) + (y >> 1)) | 1), -127));
    ref_init(&g, M_SUBKEY64);
    ref_seed64(&g, 77);
    ref_set_stream64(&g, 77);
    /* With a first draw of 0 the conversion has to take its leading bit from the second draw, 0 -
       77 = 2^64 - 77. */
    ih_check_bits("UniformDense of 0 then 2^64-77", edge(&ms, 77, 77, 36), ref_real(&g, 36));
    /* an all-zero state: 53-bit kind A gives up after 99 draws, UniformDense gives 0 */
    uint8_t zero[8] = {0};
    /* The bytes clear only the value; the key is cleared by the next call. With both at 0 each
       output is 0, which the two conversions below need. */
    m_bytes(&ms, ms.st, zero, 8, 0);
    ih_check_i64("SUBKEY64 SetStreamReal(2^64) sets the key 0", m_realin(&ms, 10, 18446744073709551616.0), 1);
    ih_check(rd64(ms.st, 0) == 0 && rd64(ms.st, 8) == 0, "SUBKEY64 state not all zero");
    ih_check_bits("53-bit kind A of zero draws", m_real(&ms, 26), 0.0);
    ih_check_bits("UniformDense of zero draws", m_real(&ms, 36), 0.0);
    ms_close(&ms);
  }
  if (ms_open(&ms, "SUBKEY32")) {
    m_u32(&ms, 5, 1);
    m_u32(&ms, 8, 2);
    ih_check_bits("32-bit kind C of 2^32-1", m_real(&ms, 23), 1.0);
    /* Seeding again replaces the value but keeps key 2, so the first output is again 1 - 2 = 2^32
       - 1 for the next kind. */
    m_u32(&ms, 5, 1);
    ih_check_bits("32-bit kind E of 2^32-1", m_real(&ms, 25), 1.0);
    m_u32(&ms, 5, 1);
    ih_check_bits("32-bit kind B of 2^32-1", m_real(&ms, 22), (4294967295.0 + 0.5) * 0x1p-32);
    m_u32(&ms, 5, 3);
    m_u32(&ms, 8, 3);
    /* The first output is 3 - 3 = 0, which kind A rejects. The second is 0 - 3 = 4294967293 modulo
       2^32 and gives the result. */
    ih_check_bits("32-bit kind A after a zero draw", m_real(&ms, 21), 4294967293.0 * 0x1p-32);
    uint8_t zero[4] = {0};
    m_bytes(&ms, ms.st, zero, 4, 0);
    ih_check_i64("SUBKEY32 SetStreamReal(2^32) sets the key 0", m_realin(&ms, 10, 4294967296.0), 1);
    /* One 64-bit read covers both the 32-bit value and the 32-bit key. */
    ih_check(rd64(ms.st, 0) == 0, "SUBKEY32 state not all zero");
    ih_check_bits("32-bit kind A of zero draws", m_real(&ms, 21), 0.0);
    ms_close(&ms);
  }
}

/* ======================================================================== */
/* Method selection                                                         */
/* ======================================================================== */

static void expect_selection(const char* env, const char* name, uint32_t status) {
  /* Opens a stream with the given setting and checks which method was chosen and with what status.
     Messages are reset first so that the count at the end belongs to this creation alone. A null
     env means that no setting is stored. */
  mstream ms;
  ih_msgs_reset();
  if (!ms_open(&ms, env)) return;
  const char* shown = env ? env : "(unset)";
  ih_check(strcmp((const char*)ms.d + D_NAME, name) == 0, "\"%s\" selected \"%.16s\", expected %s", shown,
           (const char*)ms.d + D_NAME, name);
  ih_check(rd32(ms.s, S_STATUS) == status, "\"%s\": stream status 0x%08X, expected 0x%08X", shown, rd32(ms.s, S_STATUS),
           status);
  ih_check(rd64(ms.s, S_FLAGS) == 0, "\"%s\": request flags %" PRIu64 " after the first choice", shown,
           rd64(ms.s, S_FLAGS));
  ih_check(ih_issued_count() == 0, "\"%s\": messages issued with the default settings", shown);
  ms_close(&ms);
}

static void group_selection(void) {
  standard_settings();
  for (int m = 0; m < M_COUNT; m++) {
    for (int j = 0; j < 6 && k_methods[m].selected_by[j]; j++) {
      /* Where the processor has no hardware generator, each name of the hardware method must lead
         to MTHYBRID with its own status code, which differs from the one for an unknown name. */
      if (m == M_RDRAND && !g_cpu_has_rdrand)
        expect_selection(k_methods[m].selected_by[j], "MTHYBRID", 0x8C7FE80Cu);
      else
        expect_selection(k_methods[m].selected_by[j], k_methods[m].name, m == M_RDRAND ? 0x8C7FE80Du : 0);
    }
  }
  /* Names match in either case, and several methods have aliases. Blanks around a name are not
     removed, and a shortened name such as MT6 is not completed. An unknown name leads to MTHYBRID
     with a non-zero status, while a setting that is not stored gives the same method with status
     0. */
  static const struct {
    const char* env;
    const char* name;
    uint32_t status;
  } cases[] = {
      {"threefry", "FRY4X64", 0},
      {"mt2002", "MT32", 0},
      {"Xor128", "XOR128", 0},
      {"tf2", "FRY2X64", 0},
      {"pcg", "PCG64I", 0},
      {"mthybrid", "MTHYBRID", 0},
      {"XOR", "MTHYBRID", 0x8C7FE80Bu},
      {"  MT64  ", "MTHYBRID", 0x8C7FE80Bu},
      {"MT64 ", "MTHYBRID", 0x8C7FE80Bu},
      {"XXXXXXXXXXXXXXXX", "MTHYBRID", 0x8C7FE80Bu},
      {"QUUX", "MTHYBRID", 0x8C7FE80Bu},
      {"MT6", "MTHYBRID", 0x8C7FE80Bu},
      {"", "MTHYBRID", 0},
      {NULL, "MTHYBRID", 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
    expect_selection(cases[i].env, cases[i].name, cases[i].status);
  ih_kv_delete("OSENV.VAK_RNG_METHOD");
}

static void group_no_hardware(void) {
  standard_settings();
  static const char* const names[] = {"RDRAND", "TRNG", "hard"};
  for (int variant = 0; variant < 3; variant++) {
    /* Three ways in which the hardware can be missing: variant 0 reports no such instruction,
       variant 1 gives no processor record, and variant 2 gives a record with a non-zero status.
       Each must end in the same fallback, and each is tried with a different name of the method. */
    g_cpu_report_rdrand = variant != 0 ? g_cpu_has_rdrand : 0;
    g_cpu_record_null = variant == 1;
    g_cpu_record_status = variant == 2 ? 1 : 0;
    expect_selection(names[variant], "MTHYBRID", 0x8C7FE80Cu);
  }
  standard_settings();
}

/* ======================================================================== */
/* Automatic seeds                                                          */
/* ======================================================================== */

static uint32_t clock_seed32(double t0, double t1) {
  /* Models the automatic seed of the 32-bit methods from two clock readings. For 123456789.0 and
     123456789.125 the difference is 0.125, so x is 123456789.125 * 8, just above 987654313. The
     factor is slightly more than 1 and is lost in trunc. The value is below 2^31, so the mask
     leaves the seed at 987654313. */
  double d = t1 - t0;
  /* Two equal readings would mean dividing by 0, so the later reading is then used as it is. */
  double x = d != 0 ? t1 * bits_dbl(0x3FF0000000000004ull) / d : t1;
  uint32_t v = (uint32_t)(uint64_t)trunc(fmod(x, 4294967296.0));
  if (v == 0) v = 1;
  v &= 0x7FFFFFFFu;
  if (v == 0x7FFFFFFFu) v = 1;
  return v;
}

static uint64_t clock_seed64(double t1) {
  /* The second reading in nanoseconds, the counter and the task's identity are added and hashed,
     so that they spread over all 64 bits. */
  uint64_t v = ref_fmix64((uint64_t)trunc(t1 * 1e9) + g_counter_value + 2 * g_task_identity + 1);
  /* Dropping 11 bits keeps the seed below 2^53, where a double can hold it exactly. Small values
     are kept whole, because shifting them would leave 0: 2049 becomes 1, but 2048 stays 2048. */
  return v > 2048 ? v >> 11 : v;
}

/* Opens a stream without a start-up seed and checks the seed it chose, the number of clock
   readings and the state that follows. The caller must have removed RNGSEED from the start-up
   text. */
static void expect_auto(const char* method, uint64_t seed, int64_t clock_reads) {
  mstream ms;
  /* The simulated clock restarts for each case, so that the readings are 123456789.0 and then
     123456789.125. The caller computes its expected seeds from the same two numbers. */
  ih_clock_reset(123456789.0, 0.125);
  if (!ms_open(&ms, method)) return;
  ih_check(rd64(ms.s, S_SEED) == seed, "%s automatic seed: expected %" PRIu64 ", got %" PRIu64, method, seed,
           rd64(ms.s, S_SEED));
  ih_check(g_clock_reads == clock_reads, "%s automatic seed: %" PRId64 " clock readings, expected %" PRId64, method,
           g_clock_reads, clock_reads);
  ref_gen g;
  ref_init(&g, ms.m);
  if (ref_is32(ms.m))
    ref_seed32(&g, (uint32_t)seed);
  else
    ref_seed64(&g, seed);
  cmp_state(&ms, &g, "an automatic seed");
  ms_close(&ms);
}

static void group_auto_seed(void) {
  standard_settings();
  g_startup_text = "NOSPLASH";
  /* The override in the name-value store. */
  ih_kv_set_double("kwbug.RNGSEED", 5.0);
  expect_auto("MTHYBRID", 5, 0);
  expect_auto("XOR64", 5, 0);
  /* 4294967301 is 2^32 + 5. The 32-bit method is expected to record only the low half, 5, and the
     64-bit method the whole value. */
  ih_kv_set_double("kwbug.RNGSEED", 4294967301.0);
  expect_auto("MT32", 5, 0);
  expect_auto("MT64", 4294967301ull, 0);
  ih_kv_delete("kwbug.RNGSEED");

  /* Without a hardware generator: the clock. */
  g_cpu_report_rdrand = 0;
  /* Must agree with the start and step given to ih_clock_reset in expect_auto. */
  double t0 = 123456789.0, t1 = 123456789.125;
  expect_auto("MTHYBRID", clock_seed32(t0, t1), 2);
  expect_auto("FRY2X32", clock_seed32(t0, t1), 2);
  expect_auto("XOR64", clock_seed64(t1), 2);
  /* A missing processor record has to lead to the clock just as a report without the hardware
     generator does. */
  g_cpu_record_null = 1;
  expect_auto("PCG64I", clock_seed64(t1), 2);
  g_cpu_record_null = 0;
  g_cpu_report_rdrand = g_cpu_has_rdrand;

  /* Seeds from the hardware differ from run to run, so only the range is checked: 1 to 2^31 - 2
     for the 32-bit method and 1 to 2^53 - 1 for the 64-bit one. */
  if (g_cpu_has_rdrand) {
    for (int i = 0; i < 3; i++) {
      mstream ms;
      if (ms_open(&ms, "MTHYBRID")) {
        uint64_t s = rd64(ms.s, S_SEED);
        ih_check(s >= 1 && s <= 0x7FFFFFFE, "MTHYBRID hardware automatic seed %" PRIu64 " out of range", s);
        ms_close(&ms);
      }
      if (ms_open(&ms, "XOR64")) {
        uint64_t s = rd64(ms.s, S_SEED);
        ih_check(s >= 1 && s < (1ull << 53), "XOR64 hardware automatic seed %" PRIu64 " out of range", s);
        ms_close(&ms);
      }
    }
  }
  standard_settings();
}

/* ======================================================================== */
/* Library messages and their settings                                      */
/* ======================================================================== */

static int64_t stored_int(const char* key, int32_t* type) {
  /* Reads a stored number together with its type. The value starts at 0, so a key that is not
     stored shows as value 0 and type 0. */
  int64_t v = 0, size = 8;
  *type = ih_kv_get(key, &v, &size);
  return v;
}

static void group_messages(void) {
  standard_settings();
  ih_kv_set_text("OSENV.VAK_RNG_MESSAGES", "all");
  ih_msgs_reset();
  mstream ms;
  if (ms_open(&ms, "XOR64")) {
    int n = ih_issued_count();
    if (ih_check(n == 2, "with messages ALL the creation issued %d messages, expected 2", n)) {
      const ih_issued* a = ih_issued_at(0);
      const ih_issued* b = ih_issued_at(1);
      ih_check(a->code == 0x8C7FE851u && a->severity == 2 && strcmp(a->narrow, "64-bit XORSHIFT64*") == 0,
               "first message should be 0x8C7FE851 severity 2 with the description, got %s", a->text);
      ih_check(b->code == 0x8C7FE852u && b->severity == 2 && strcmp(b->narrow, "XOR64") == 0 && b->u[0] == 8,
               "second message should be 0x8C7FE852 severity 2 with XOR64 and 8, got %s", b->text);
    }
    /* With messages on, the StateSize operation itself announces the size, so this call raises the
       message count to 3. */
    ih_check_u64("StateSize", m_size(&ms), 8);
    n = ih_issued_count();
    if (ih_check(n == 3, "StateSize issued no message")) {
      const ih_issued* c = ih_issued_at(2);
      ih_check(c->code == 0x8C7FE852u && c->u[0] == 8, "StateSize message: %s", c->text);
    }
    int32_t type;
    int64_t left = stored_int("OSENV.VAK_RNG_NOTE_LIMIT", &type);
    /* Two messages leave a countdown at 99 and three leave it at 98, so the first message stores
       100 and each later one takes off 1. */
    ih_check(type == 3 && left == 98, "note countdown after three notes: type %d value %" PRId64 ", expected 3 and 98",
             type, left);
    ms_close(&ms);
  }
  /* The countdown lives in the store and outlasts the stream, so it is removed before the next
     case starts. */
  ih_kv_delete("OSENV.VAK_RNG_NOTE_LIMIT");
  ih_msgs_reset();
  if (ms_open(&ms, "RANUNI")) {
    ih_check(ih_issued_count() >= 1 && ih_issued_at(0)->code == 0x8C7FE851u &&
                 strcmp(ih_issued_at(0)->narrow, "RANUNI") == 0,
             "RANUNI set-up should be announced by its name");
    ms_close(&ms);
  }

  /* Raised severity: informational messages shown as warnings. */
  ih_kv_delete("OSENV.VAK_RNG_NOTE_LIMIT");
  ih_kv_set_text("OSENV.VAK_RNG_MESSAGES", "WARN");
  ih_kv_set_text("OSENV.VAK_RNG_SEVERITY", "warning");
  ih_msgs_reset();
  if (ms_open(&ms, "MH3")) {
    /* Raising the severity moves the two set-up messages from 2 to 3. They are then counted by the
       error countdown, and the note countdown must not come into existence. */
    ih_check(ih_issued_count() == 2 && ih_issued_at(0)->severity == 3 && ih_issued_at(1)->severity == 3,
             "with severity WARNING the two set-up messages should be issued at severity 3");
    int32_t type;
    int64_t left = stored_int("OSENV.VAK_RNG_ERROR_LIMIT", &type);
    ih_check(type == 3 && left == 99, "error countdown after two messages: type %d value %" PRId64, type, left);
    ih_check(stored_int("OSENV.VAK_RNG_NOTE_LIMIT", &type) == 0 && type == 0, "the note countdown was used");
    ms_close(&ms);
  }
  ih_kv_delete("OSENV.VAK_RNG_SEVERITY");
  ih_kv_delete("OSENV.VAK_RNG_ERROR_LIMIT");

  /* The last note allowed announces the end of the countdown. */
  ih_kv_set_text("OSENV.VAK_RNG_MESSAGES", "ALL ");
  /* Stored as text, while the checks after creation expect a number (type 3), so the module has to
     convert it and write it back in the other form. */
  ih_kv_set_text("OSENV.VAK_RNG_NOTE_LIMIT", "1");
  ih_msgs_reset();
  if (ms_open(&ms, "XOR64")) {
    int n = ih_issued_count();
    /* Two set-up messages would normally follow, but only one note is left. The end of the
       countdown is announced first, with the name of the setting; then the first set-up message
       appears and the second is held back. */
    ih_check(
        n == 2 && ih_issued_at(0)->code == 0x8C7FE8CAu && ih_issued_at(0)->severity == 2 &&
            strcmp(ih_issued_at(0)->wide, "OSENV.VAK_RNG_NOTE_LIMIT") == 0 && ih_issued_at(1)->code == 0x8C7FE851u,
        "a countdown at 1 should give note 0x8C7FE8CA, then the set-up message, then silence (%d messages, first %s)",
        n, n ? ih_issued_at(0)->text : "none");
    int32_t type;
    int64_t left = stored_int("OSENV.VAK_RNG_NOTE_LIMIT", &type);
    ih_check(type == 3 && left == -1, "exhausted note countdown: type %d value %" PRId64 ", expected 3 and -1", type,
             left);
    ms_close(&ms);
  }
  ih_kv_delete("OSENV.VAK_RNG_NOTE_LIMIT");

  /* A seed given to the hardware method is warned about. */
  if (g_cpu_has_rdrand) {
    ih_kv_set_text("OSENV.VAK_RNG_MESSAGES", "ALL");
    ih_msgs_reset();
    if (ms_open(&ms, "RDRAND")) {
      int n = ih_issued_count();
      /* The entries are looked at only if all three exist, so that a missing message is reported
         as a failure and not read from beyond the list. */
      int ok = n == 3;
      if (ok) {
        const ih_issued* a = ih_issued_at(0);
        const ih_issued* b = ih_issued_at(1);
        const ih_issued* c = ih_issued_at(2);
        ok = a->code == 0x8C7FE851u && strcmp(a->narrow, "Intel RDRAND") == 0 && b->code == 0x8C7FE852u &&
             strcmp(b->narrow, "RDRAND") == 0 && b->u[0] == 0 && c->code == 0x8C7FE817u && c->severity == 3 &&
             c->d[0] == 1234.0 && strcmp(c->wide, "RDRAND") == 0;
      }
      ih_check(ok,
               "RDRAND with a seed: expected 0x8C7FE851, 0x8C7FE852 and warning 0x8C7FE817 (1234, RDRAND), got %d "
               "messages, last %s",
               n, n ? ih_issued_at(n - 1)->text : "none");
      ms_close(&ms);
    }
    /* Notes and the warning use different countdowns, so both have to be removed. */
    ih_kv_delete("OSENV.VAK_RNG_NOTE_LIMIT");
    ih_kv_delete("OSENV.VAK_RNG_ERROR_LIMIT");
  }

  /* An unknown setting is reported once and emptied. */
  ih_kv_set_text("OSENV.VAK_RNG_MESSAGES", "LOUD");
  ih_msgs_reset();
  if (ms_open(&ms, "XOR64")) {
    int n = ih_issued_count();
    /* The unknown setting also leaves messages switched off: the error is the only message, and
       the two set-up notes do not appear. */
    ih_check(n == 1 && ih_issued_at(0)->code == 0x8C7FE8C9u && ih_issued_at(0)->severity == 4 &&
                 strcmp(ih_issued_at(0)->wide, "LOUD") == 0,
             "an unknown message setting should give one error 0x8C7FE8C9 (%d messages, first %s)", n,
             n ? ih_issued_at(0)->text : "none");
    uint16_t buf[8];
    /* The size goes in as the capacity of the buffer in bytes and comes back as the length of the
       stored text. */
    int64_t size = sizeof buf;
    int32_t type = ih_kv_get("OSENV.VAK_RNG_MESSAGES", buf, &size);
    ih_check(type == 4 && size == 0, "the unknown setting was not replaced by an empty text");
    ms_close(&ms);
  }
  standard_settings();
}

/* ======================================================================== */
/* State listings                                                           */
/* ======================================================================== */

static void expect_listing(mstream* ms, int wide, int32_t count, int words) {
  /* Builds the listing expected for the current state and compares it line by line with what was
     printed. The state must not change between the print call and the reading of the words. The
     line buffer holds 32 lines, enough for the 17 words at most that are listed here. */
  int32_t first = ih_printed_count();
  if (wide)
    m_print64(ms, count);
  else
    m_print32(ms, count);
  int n = count < words ? count : words;
  char lines[32][512];
  int nl = 0;
  /* Four elements to a line. With a count of 5 and 7 words there is one line for elements 0 to 3,
     one for element 4, and the line about omitted elements: 3 in all. */
  for (int i = 0; i < n; i += 4) {
    size_t pos = 0;
    for (int j = i; j < n && j < i + 4; j++) {
      if (wide) {
        pos += (size_t)snprintf(lines[nl] + pos, 512 - pos, "%s%3d: %16" PRIx64, j == i ? "   " : "  ", j,
                                rd64(ms->st, 8 * (size_t)j));
      } else {
        pos += (size_t)snprintf(lines[nl] + pos, 512 - pos, "%s%3d: %8" PRIx32, j == i ? "   " : "  ", j,
                                rd32(ms->st, 4 * (size_t)j));
      }
    }
    nl++;
  }
  /* Printed only when the count is smaller than the state. A count of 0 therefore gives this line
     alone, and a count equal to the number of words gives none. */
  if (count < words) snprintf(lines[nl++], 512, "        Further elements omitted.");
  int got = ih_printed_count() - first;
  if (!ih_check(got == nl, "%s PrintState%d(%d): %d lines, expected %d", k_methods[ms->m].name, wide ? 64 : 32, count,
                got, nl))
    return;
  for (int i = 0; i < nl; i++) {
    const ih_printed* p = ih_printed_at(first + i);
    ih_check(p->severity == 0 && strcmp(p->text, lines[i]) == 0,
             "%s PrintState%d(%d) line %d: expected \"%s\" at severity 0, got \"%s\" at %d", k_methods[ms->m].name,
             wide ? 64 : 32, count, i, lines[i], p->text, p->severity);
  }
}

static void group_listings(void) {
  standard_settings();
  mstream ms;
  if (ms_open(&ms, "FRY2X32")) {
    /* A draw first, so that the state being listed has advanced from its freshly seeded form. */
    m_next32(&ms);
    expect_listing(&ms, 0, 5, 7);
    expect_listing(&ms, 0, 100, 7);
    expect_listing(&ms, 0, 7, 7);
    /* The 64-bit listing counts whole 64-bit words: seven 32-bit words make three, and the odd one
       is left out. */
    expect_listing(&ms, 1, 2, 3);
    expect_listing(&ms, 0, 0, 7);
    ms_close(&ms);
  }
  if (ms_open(&ms, "XOR128")) {
    expect_listing(&ms, 1, 2, 2);
    expect_listing(&ms, 0, 9, 4);
    ms_close(&ms);
  }
  if (ms_open(&ms, "XOR1024")) {
    /* Seventeen words fill four lines of four and one line with a single element, and the narrow
       remainder must end the line without padding. */
    expect_listing(&ms, 1, 1000, 17);
    ms_close(&ms);
  }
}

/* ======================================================================== */

static void group_default_stream(void) {
  standard_settings();
  ih_msgs_reset();
  mstream ms;
  if (!ms_open(&ms, NULL)) return;
  ih_check(ms.m == M_MTHYBRID, "without a setting the method is %.16s, expected MTHYBRID", (const char*)ms.d + D_NAME);
  check_descriptor(&ms, M_MTHYBRID);
  check_stream_fields(&ms, M_MTHYBRID, 1234, 0);
  ih_check(ih_issued_count() == 0, "the first choice of a method was announced");
  ref_gen g;
  ref_init(&g, M_MTHYBRID);
  ref_seed32(&g, 1234);
  cmp_state(&ms, &g, "creation with seed 1234");
  /* Both addresses were accepted by check_stream_fields, so this only records which one the module
     uses. */
  const void* req = rdptr(ms.s, S_REQUEST);
  if (req == ms.s + S_DESC + D_NAME)
    ih_note("the method request designates the descriptor's narrow name");
  else if (req == ms.s + S_DESC + D_WNAME)
    ih_note("the method request designates the descriptor's wide name");
  ms_close(&ms);
  /* -5 as the start-up seed: 2^64 - 5, of which the low 32 bits seed by the 1998 rule. */
  g_startup_text = "RNGSEED=-5";
  if (ms_open(&ms, NULL)) {
    /* The record keeps the full 64-bit value, although the method seeds from its low half,
       0xFFFFFFFB. The state and the hash below are therefore computed from that half. */
    ih_check_u64("seed of RNGSEED=-5", rd64(ms.s, S_SEED), 0xFFFFFFFFFFFFFFFBull);
    ref_init(&g, M_MTHYBRID);
    ref_seed32(&g, 0xFFFFFFFBu);
    cmp_state(&ms, &g, "creation with seed -5");
    ih_check_u64("seed hash of -5", rd64(ms.s, S_SEED_HASH), ref_fmix32(0xFFFFFFFBu));
    ms_close(&ms);
  }
  standard_settings();
}

/* The reference check comes first, because the groups for the single methods judge the module by
   the reference generators. Most groups set their own starting conditions, so those after it can
   be rearranged. */
void ih_stream_groups(void) {
  ih_run_group("reference generators reproduce published answers", group_reference);
  ih_run_group("random stream of the default method", group_default_stream);
  for (int m = 0; m < M_COUNT; m++) {
    char name[64];
    snprintf(name, sizeof name, "generator method %s", k_methods[m].name);
    g_cur_method = (ref_method)m;
    ih_run_group(name, group_method);
  }
  ih_run_group("published answers through the module", group_known_answers);
  ih_run_group("uniform conversions at the edges", group_edges);
  ih_run_group("method selection by name", group_selection);
  ih_run_group("hardware method unavailable", group_no_hardware);
  ih_run_group("automatic seeds", group_auto_seed);
  ih_run_group("library messages and their settings", group_messages);
  ih_run_group("state listings", group_listings);
}
