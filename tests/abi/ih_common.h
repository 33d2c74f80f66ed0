/* Independent test host: shared declarations.
 *
 * The host is written from the published host interface only. It builds its
 * own anchor, vectors, pools, name-value store and message service, loads the
 * module the way any host does and checks what the module hands back. */
#ifndef IH_COMMON_H
#define IH_COMMON_H

#include <inttypes.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* ---- reporting ------------------------------------------------------- */

/* Windows builds use the C99-conforming stdio of the toolchain
   (__USE_MINGW_ANSI_STDIO), whose formats are those of gnu_printf. */
#ifdef __MINGW32__
#define IH_FORMAT gnu_printf
#else
#define IH_FORMAT printf
#endif

void ih_fail(const char* fmt, ...) __attribute__((format(IH_FORMAT, 1, 2)));
void ih_note(const char* fmt, ...) __attribute__((format(IH_FORMAT, 1, 2)));
int ih_failures_in_group(void);
void ih_run_group(const char* name, void (*fn)(void));
int ih_finish(void);

int ih_check(int cond, const char* fmt, ...) __attribute__((format(IH_FORMAT, 2, 3)));
int ih_check_u64(const char* what, uint64_t got, uint64_t expected);
int ih_check_i64(const char* what, int64_t got, int64_t expected);
int ih_check_bits(const char* what, double got, double expected);
int ih_check_bytes(const char* what, const void* got, const void* expected, size_t n);
int ih_check_zero(const char* what, const void* p, size_t n);
int ih_check_text(const char* what, const char* got, const char* expected);

/* Unaligned little-endian field access. */
static inline uint64_t rd64(const void* p, size_t off) {
  uint64_t v;
  memcpy(&v, (const uint8_t*)p + off, 8);
  return v;
}
static inline uint32_t rd32(const void* p, size_t off) {
  uint32_t v;
  memcpy(&v, (const uint8_t*)p + off, 4);
  return v;
}
static inline uint16_t rd16(const void* p, size_t off) {
  uint16_t v;
  memcpy(&v, (const uint8_t*)p + off, 2);
  return v;
}
static inline void* rdptr(const void* p, size_t off) {
  void* v;
  memcpy(&v, (const uint8_t*)p + off, sizeof v);
  return v;
}
static inline double rddbl(const void* p, size_t off) {
  double v;
  memcpy(&v, (const uint8_t*)p + off, 8);
  return v;
}
static inline void wr64(void* p, size_t off, uint64_t v) { memcpy((uint8_t*)p + off, &v, 8); }
static inline void wr32(void* p, size_t off, uint32_t v) { memcpy((uint8_t*)p + off, &v, 4); }
static inline uint64_t dbl_bits(double d) {
  uint64_t v;
  memcpy(&v, &d, 8);
  return v;
}
static inline double bits_dbl(uint64_t v) {
  double d;
  memcpy(&d, &v, 8);
  return d;
}

/* ---- generic entry addresses ------------------------------------------ */

typedef void (*ih_fn)(void);

static inline ih_fn fn_at(const void* p, size_t off) {
  ih_fn f;
  memcpy(&f, (const uint8_t*)p + off, sizeof f);
  return f;
}

/* ---- memory pools ------------------------------------------------------ */

typedef struct ih_block {
  void* p;
  int64_t size;
  int32_t flags;
  int32_t live;
} ih_block;

typedef struct ih_pool {
  void* (*alloc)(void* pool, int64_t size, int32_t flags);
  void (*release)(void* pool, void* block, int64_t size, int32_t flags);
  /* host data */
  const char* name;
  ih_block* blocks;
  int32_t nblocks, cap;
  int64_t alloc_calls, free_calls;
  int64_t fail_size; /* -2: never fail; -1: fail every request; n: fail requests of n bytes */
} ih_pool;

void ih_pool_init(ih_pool* pool, const char* name);
void ih_pool_release_all(ih_pool* pool);
int32_t ih_pool_live(const ih_pool* pool);
const ih_block* ih_pool_find(const ih_pool* pool, const void* p);
/* Checks that p is a live block of the pool with the given size and flags. */
int ih_check_block(const char* what, const ih_pool* pool, const void* p, int64_t size, int32_t flags);

/* ---- tasks -------------------------------------------------------------- */

typedef struct ih_task {
  uint64_t ctx[16];  /* task context: offset 40 pool, offset 48 module area */
  uint64_t area[64]; /* module area */
  ih_pool pool;
  int32_t id;
} ih_task;

ih_task* ih_task_new(void);
void ih_task_free(ih_task* t);

/* ---- call frames ------------------------------------------------------- */

typedef struct ih_argslot {
  uint8_t attr;
  uint8_t error;
  uint8_t pad[6];
  void* value;
} ih_argslot;

typedef struct ih_frame {
  void* task;
  void* reserved;
  void* work;
  uint8_t kind;
  uint8_t pad[7];
  int32_t argc;
  int32_t pad2;
  ih_argslot args[8];
} ih_frame;

typedef struct ih_charval {
  int64_t capacity;
  int64_t length;
  char* text;
} ih_charval;

_Static_assert(offsetof(ih_frame, kind) == 24, "caller kind at 24");
_Static_assert(offsetof(ih_frame, argc) == 32, "argument count at 32");
_Static_assert(offsetof(ih_frame, args) == 40, "argument slots at 40");
_Static_assert(sizeof(ih_argslot) == 16, "argument slot of 16 bytes");
_Static_assert(sizeof(ih_charval) == 24, "character value of 24 bytes");

/* ---- host --------------------------------------------------------------- */

#define IH_NVECTORS 517
#define IH_VECTOR_ENTRIES 520

extern void* g_anchor[128];
extern ih_pool g_module_pool;
extern void* g_main_task[64];
extern uint8_t g_usage[IH_NVECTORS + 3];
extern void* g_platform[40];
extern uint8_t g_upper[256];
extern uint8_t g_class[256];

/* Start-up option text served by vector 39 entry 56 (null: none). */
extern const char* g_startup_text;
extern int32_t g_startup_status;
/* YEARCUTOFF as stored by the host, and the status of its lookup. */
extern uint8_t g_yearcutoff[8];
extern int32_t g_yearcutoff_status;
extern char g_host_text8[8]; /* served by vector 39 entry 194 */

/* Processor record handed out by the system query. */
extern int32_t g_cpu_has_rdrand;    /* the real processor's answer */
extern int32_t g_cpu_report_rdrand; /* what the host reports */
extern int32_t g_cpu_record_null;
extern int32_t g_cpu_record_status;
extern int64_t g_cpu_queries;

/* Clock and counter of the system query. */
extern int64_t g_clock_reads;
extern double g_clock_values[8]; /* the first readings served since the reset */
void ih_clock_reset(double start, double step);
extern uint64_t g_counter_value;
extern uint64_t g_task_identity;

/* Call log of vector entries. */
typedef struct ih_call {
  int32_t k, s;
  int64_t a[10];
  const void* p[4];
  char text[32]; /* copy of a text argument */
} ih_call;
void ih_calls_reset(void);
int32_t ih_calls_count(void);
const ih_call* ih_call_at(int32_t i);
int32_t ih_count_calls(int32_t k, int32_t s);
int32_t ih_traps_hit(void);

/* Fatal stop (vector 39 entry 4). Runs fn(arg); returns 1 if the module
 * stopped fatally, with the message number in *message. */
int ih_guarded(void (*fn)(void*), void* arg, int32_t* message);

/* Name-value store. */
void ih_kv_clear(void);
void ih_kv_set_text(const char* name, const char* text);
void ih_kv_set_double(const char* name, double v);
void ih_kv_delete(const char* name);
/* Returns the stored type, or 0 when absent; copies the value. */
int32_t ih_kv_get(const char* name, void* out, int64_t* size);

/* Message service log. */
typedef struct ih_issued {
  int32_t severity;
  uint32_t code;
  char text[400];   /* readable rendering of code and inserts */
  char narrow[128]; /* first narrow insert */
  char wide[64];    /* first wide insert (ASCII) */
  uint64_t u[5];
  double d[3];
  int32_t nu, nd;
} ih_issued;
typedef struct ih_printed {
  int32_t severity;
  char text[512];
} ih_printed;
void ih_msgs_reset(void);
int32_t ih_issued_count(void);
const ih_issued* ih_issued_at(int32_t i);
int32_t ih_printed_count(void);
const ih_printed* ih_printed_at(int32_t i);
extern void* g_msgsvc;  /* the message service record of the platform table */
extern void* g_msgsvc2; /* a second one for the re-anchoring check */

/* Builds the anchor and everything it reaches. */
void ih_host_init(void);
void ih_host_shutdown(void);

/* ---- module ------------------------------------------------------------- */

typedef void* (*ih_mcn_main_fn)(void* anchor, void* context);
typedef int64_t (*ih_kwvercn1_fn)(void* dest);
typedef void* (*ih_provider_fn)(int32_t mode);
typedef int32_t (*ih_numfn)(ih_frame* frame, double* result);
typedef int32_t (*ih_charfn)(ih_frame* frame, ih_charval* result);

extern ih_mcn_main_fn g_mcn_main;
extern ih_kwvercn1_fn g_kwvercn1;
extern const uint8_t* g_image; /* image information block */
extern ih_provider_fn g_provider;
extern ih_fn* g_impl; /* implementation table from mode 2 */

int ih_module_load(const char* path_or_null);
/* Names of the module's exported symbols (sorted is not guaranteed). */
int32_t ih_module_exports(char names[][64], int32_t max);
int ih_in_module(const void* p);
const char* ih_module_path(void);

/* Calls SYSRC and SYSMSG of the implementation table for a task. */
int32_t ih_call_sysrc(ih_task* t, double* result);
int32_t ih_call_sysmsg(ih_task* t, ih_charval* result);

/* Creates a task and its instance state (first SYSRC). Returns the task,
 * or null after reporting a failure. */
ih_task* ih_task_started(void);
uint8_t* ih_task_instance(const ih_task* t);
uint8_t* ih_task_stream(const ih_task* t);

/* ---- scripted host entries --------------------------------------------- */

/* Logs a call of vector k entry s after checking the usage mark. */
ih_call* ih_enter(int32_t k, int32_t s);
/* Logs a call that reaches the host without a vector (k is a pseudo vector). */
ih_call* ih_log_direct(int32_t k, int32_t s);
/* Installs a host entry; vectors without one keep trapping. */
void ih_vector_set(int32_t k, int32_t s, ih_fn f);
/* What word 34 of the main task record designates. */
void* ih_main_service(void);

/* ---- groups ------------------------------------------------------------- */

void ih_frame_groups(void);
void ih_stream_groups(void);
void ih_dataset_groups(void);
void ih_extfile_groups(void);

#endif
