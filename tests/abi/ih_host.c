/* Independent test host: the host side (anchor, vectors, pools, tasks,
 * name-value store, message service, platform services) and the loader. */
#ifndef _WIN32
#define _GNU_SOURCE /* dladdr, readlink */
#endif
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "ih_common.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>
#include <setjmp.h>
#include <unistd.h>
#endif

/* ======================================================================== */
/* Reporting                                                                */
/* ======================================================================== */

static int32_t g_group_failures;
// Counted apart from the failures because printing stops after 40 lines while counting goes on;
// ih_run_group sets both back to zero.
static int32_t g_group_lines;
static int32_t g_groups_run;
static int32_t g_groups_failed;
static char g_failed_names[128][96];

// Counts every failure but prints only the first 40 of a group. The 41st call finds g_group_lines
// at 40, prints the notice and moves the counter to 41, so the notice appears once and later calls
// only count.
void ih_fail(const char* fmt, ...) {
  g_group_failures++;
  if (g_group_lines >= 40) {
    if (g_group_lines == 40) printf("      ... further failures of this group not shown\n");
    g_group_lines++;
    return;
  }
  g_group_lines++;
  va_list ap;
  va_start(ap, fmt);
  printf("      FAIL: ");
  vprintf(fmt, ap);
  printf("\n");
  va_end(ap);
}

void ih_note(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  printf("      note: ");
  vprintf(fmt, ap);
  printf("\n");
  va_end(ap);
}

int ih_failures_in_group(void) { return g_group_failures; }

// Returns cond as 1 or 0, so a caller can skip checks that depend on this one. The text is
// formatted here and handed on through "%s", because ih_fail takes no va_list and a percent sign
// in the finished text must not be read as a directive. Text beyond 599 characters is cut.
int ih_check(int cond, const char* fmt, ...) {
  if (cond) return 1;
  char buf[600];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  ih_fail("%s", buf);
  return 0;
}

int ih_check_u64(const char* what, uint64_t got, uint64_t expected) {
  if (got == expected) return 1;
  ih_fail("%s: expected %" PRIu64 " (0x%" PRIX64 "), got %" PRIu64 " (0x%" PRIX64 ")", what, expected, expected, got,
          got);
  return 0;
}

int ih_check_i64(const char* what, int64_t got, int64_t expected) {
  if (got == expected) return 1;
  ih_fail("%s: expected %" PRId64 ", got %" PRId64, what, expected, got);
  return 0;
}

// Compares bit patterns instead of values: 0.0 and -0.0 count as different, and a NaN matches a
// NaN with the same bits, which == would deny.
int ih_check_bits(const char* what, double got, double expected) {
  if (dbl_bits(got) == dbl_bits(expected)) return 1;
  ih_fail("%s: expected %.17g (0x%016" PRIX64 "), got %.17g (0x%016" PRIX64 ")", what, expected, dbl_bits(expected),
          got, dbl_bits(got));
  return 0;
}

// Stops at the first difference, so a wrong block costs one failure, however many bytes differ.
int ih_check_bytes(const char* what, const void* got, const void* expected, size_t n) {
  const uint8_t* g = got;
  const uint8_t* e = expected;
  for (size_t i = 0; i < n; i++) {
    if (g[i] != e[i]) {
      ih_fail("%s: first difference at byte %zu of %zu: expected 0x%02X, got 0x%02X", what, i, n, e[i], g[i]);
      return 0;
    }
  }
  return 1;
}

int ih_check_zero(const char* what, const void* p, size_t n) {
  const uint8_t* b = p;
  for (size_t i = 0; i < n; i++) {
    if (b[i] != 0) {
      ih_fail("%s: byte %zu of %zu is 0x%02X, expected zero", what, i, n, b[i]);
      return 0;
    }
  }
  return 1;
}

// A null address is reported as a failure before strcmp could read it. At most 80 characters of
// the received text are printed, while the comparison covers the whole text.
int ih_check_text(const char* what, const char* got, const char* expected) {
  if (got == NULL) {
    ih_fail("%s: expected \"%s\", got a null address", what, expected);
    return 0;
  }
  if (strcmp(got, expected) == 0) return 1;
  ih_fail("%s: expected \"%s\", got \"%.80s\"", what, expected, got);
  return 0;
}

/* ---- fatal stop --------------------------------------------------------- */

#ifdef _WIN32
typedef void* ih_jmp[5];
// The builtin pair needs a buffer of five words, and its jump must pass the value 1. It restores
// the saved frame and stack pointer without unwinding the frames in between, so nothing the jump
// skips gets cleaned up.
#define IH_SETJMP(b) __builtin_setjmp(b)
#define IH_LONGJMP(b) __builtin_longjmp(b, 1)
#else
typedef jmp_buf ih_jmp;
#define IH_SETJMP(b) setjmp(b)
#define IH_LONGJMP(b) longjmp(b, 1)
#endif

static ih_jmp* g_fatal_target;
static int32_t g_fatal_message;

// Runs fn with a new jump target and returns 1 if v39_fatal jumped back, 0 if fn returned. The
// previous target is put back on both paths, so guarded calls can nest and a stop reaches the
// innermost one. The locals are volatile because a jump may otherwise lose values held in
// registers. The setjmp frame has to stay active while fn runs, which is why fn is called from
// here.
static int guarded_inner(void (*fn)(void*), void* arg) {
  ih_jmp jb;
  ih_jmp* volatile saved = g_fatal_target;
  volatile int stopped = 0;
  g_fatal_target = &jb;
  if (IH_SETJMP(jb) == 0) {
    fn(arg);
  } else {
    stopped = 1;
  }
  g_fatal_target = saved;
  return stopped;
}

// The message is set to -1 before the call, so a caller that passes an address reads -1 when fn
// returned normally and the number given to v39_fatal when it was stopped.
int ih_guarded(void (*fn)(void*), void* arg, int32_t* message) {
  g_fatal_message = -1;
  int stopped = guarded_inner(fn, arg);
  if (message) *message = g_fatal_message;
  return stopped;
}

// arg is the address of a function pointer, not the function itself, because standard C has no
// conversion between function pointers and void*. The pointer variable must therefore outlive the
// guarded call, as the parameter of ih_run_group does.
static void group_body(void* arg) {
  void (*fn)(void);
  memcpy(&fn, arg, sizeof fn);
  fn();
}

// Runs one group with fresh failure counters and an empty call log. The issued and printed
// messages are not cleared here; a group that counts them calls ih_msgs_reset itself.
void ih_run_group(const char* name, void (*fn)(void)) {
  g_group_failures = 0;
  g_group_lines = 0;
  ih_calls_reset();
  int32_t msg = 0;
  // A fatal stop ends only this group: it becomes one more failure, and the caller can go on with
  // the next group.
  if (ih_guarded(group_body, &fn, &msg)) {
    ih_fail("the module stopped the task fatally (vector 39 entry 4, message %d)", msg);
  }
  g_groups_run++;
  if (g_group_failures == 0) {
    printf("[       OK ] %s\n", name);
  } else {
    printf("[  FAILED  ] %s (%d failed checks)\n", name, g_group_failures);
    // Only the first 128 names are kept for the final list, but g_groups_failed goes on counting,
    // so it must not be used as an index without this bound.
    if (g_groups_failed < 128) snprintf(g_failed_names[g_groups_failed], sizeof g_failed_names[0], "%s", name);
    g_groups_failed++;
  }
  // Flushed after each group so that the results so far are written out even if a later group
  // crashes the process.
  fflush(stdout);
}

// Returns 0 when no group failed and 1 otherwise. The total covers all failed groups, the list
// only those whose names were kept.
int ih_finish(void) {
  if (g_groups_failed == 0) {
    printf("[  PASSED  ] %d tests.\n", g_groups_run);
    return 0;
  }
  printf("[  FAILED  ] %d of %d tests, listed below:\n", g_groups_failed, g_groups_run);
  for (int32_t i = 0; i < g_groups_failed && i < 128; i++) printf("[  FAILED  ] %s\n", g_failed_names[i]);
  return 1;
}

/* ======================================================================== */
/* Pools                                                                    */
/* ======================================================================== */

static void* pool_alloc(void* pool, int64_t size, int32_t flags) {
  // Called through the pool record. Requests are counted before any test, so alloc_calls includes
  // refused ones.
  ih_pool* p = pool;
  p->alloc_calls++;
  if (size <= 0 || size > (int64_t)1 << 30) {
    ih_fail("pool %s: allocation of %" PRId64 " bytes", p->name, size);
    return NULL;
  }
  // fail_size scripts a shortage: -1 refuses every request, a positive number refuses only
  // requests of exactly that many bytes, and -2 from ih_pool_init refuses none, since sizes below
  // 1 have already been turned away. With fail_size 4096, a request for 4096 returns null and one
  // for 4095 succeeds.
  if (p->fail_size == -1 || p->fail_size == size) return NULL;
  void* b = malloc((size_t)size);
  if (!b) return NULL;
  // Two flag values yield zeroed memory. Every other value yields bytes of 0xA5, so code that
  // relies on zeros it did not ask for shows up in the checks.
  memset(b, (flags == 8198 || flags == 12294) ? 0 : 0xA5, (size_t)size);
  // The table starts at 64 entries and doubles when full (64, 128, 256). Growing can move it, so a
  // pointer from ih_pool_find must not be kept across an allocation.
  if (p->nblocks == p->cap) {
    p->cap = p->cap ? p->cap * 2 : 64;
    p->blocks = realloc(p->blocks, (size_t)p->cap * sizeof *p->blocks);
  }
  // Entries are appended and never removed on release, only marked dead, so the table keeps the
  // history of the pool and nblocks is not the number of live blocks.
  p->blocks[p->nblocks++] = (ih_block){b, size, flags, 1};
  return b;
}

static void pool_free(void* pool, void* block, int64_t size, int32_t flags) {
  ih_pool* p = pool;
  (void)size;
  (void)flags;
  // Size and flags of the release are not compared with the allocation; only the address counts. A
  // null block is counted as a call and otherwise ignored.
  p->free_calls++;
  if (!block) return;
  // malloc may hand out a released address again, so several entries can carry the same address.
  // At most one of them is live, and the search from the newest entry usually meets it early.
  for (int32_t i = p->nblocks - 1; i >= 0; i--) {
    if (p->blocks[i].p == block && p->blocks[i].live) {
      p->blocks[i].live = 0;
      free(block);
      return;
    }
  }
  // A second release of the same block ends here too, because its entry is dead by then. free is
  // not called, so the heap stays intact and the test can go on.
  ih_fail("pool %s: release of %p, which is no live block of the pool", p->name, block);
}

// The name is stored as an address and not copied, so it must live as long as the pool.
void ih_pool_init(ih_pool* pool, const char* name) {
  memset(pool, 0, sizeof *pool);
  pool->alloc = pool_alloc;
  pool->release = pool_free;
  pool->name = name;
  pool->fail_size = -2;
}

// Frees what is still live and then the table. The callbacks, the name and the call counters stay,
// so the pool can be used again with an empty table.
void ih_pool_release_all(ih_pool* pool) {
  for (int32_t i = 0; i < pool->nblocks; i++) {
    if (pool->blocks[i].live) free(pool->blocks[i].p);
  }
  free(pool->blocks);
  pool->blocks = NULL;
  pool->nblocks = pool->cap = 0;
}

int32_t ih_pool_live(const ih_pool* pool) {
  int32_t n = 0;
  for (int32_t i = 0; i < pool->nblocks; i++) n += pool->blocks[i].live;
  return n;
}

// Matches only the start address of a live block; an address inside a block gives null.
const ih_block* ih_pool_find(const ih_pool* pool, const void* p) {
  for (int32_t i = pool->nblocks - 1; i >= 0; i--) {
    if (pool->blocks[i].p == p && pool->blocks[i].live) return &pool->blocks[i];
  }
  return NULL;
}

// Looks up the block and reports a wrong size and wrong flags separately, so one call can add two
// failures.
int ih_check_block(const char* what, const ih_pool* pool, const void* p, int64_t size, int32_t flags) {
  const ih_block* b = ih_pool_find(pool, p);
  if (!b) {
    ih_fail("%s: %p is no live block of pool %s", what, p, pool->name);
    return 0;
  }
  int ok = 1;
  if (b->size != size) {
    ih_fail("%s: block of %" PRId64 " bytes, expected %" PRId64, what, b->size, size);
    ok = 0;
  }
  if (b->flags != flags) {
    ih_fail("%s: allocated with flags %d, expected %d", what, b->flags, flags);
    ok = 0;
  }
  return ok;
}

/* ======================================================================== */
/* Tasks                                                                    */
/* ======================================================================== */

#define IH_MAX_TASKS 256
// Registry of the existing tasks. It lets a vector entry that receives only a context address find
// the ih_task it belongs to, and lets ih_host_shutdown free tasks left over.
static ih_task* g_tasks[IH_MAX_TASKS];
static int32_t g_next_task_id = 1;

// Builds a zeroed task with its own pool and stores the addresses of the pool and of the module
// area in words 5 and 6 of its context. The task owns the allocated pool name. The zeroed area
// matters to ih_task_started, which takes a nonzero word 37 as proof that the module has published
// its state.
ih_task* ih_task_new(void) {
  ih_task* t = calloc(1, sizeof *t);
  char* name = malloc(32);
  snprintf(name, 32, "task%d", g_next_task_id);
  ih_pool_init(&t->pool, name);
  t->id = g_next_task_id++;
  t->ctx[5] = (uint64_t)(uintptr_t)&t->pool;
  t->ctx[6] = (uint64_t)(uintptr_t)t->area;
  for (int i = 0; i < IH_MAX_TASKS; i++) {
    if (!g_tasks[i]) {
      g_tasks[i] = t;
      break;
    }
  }
  return t;
}

// Accepts null. The registry slot is cleared first, so task_of_ctx no longer finds the task, and
// the name goes only after the pool that refers to it. The cast drops the const of the pool field,
// as the name came from malloc in ih_task_new.
void ih_task_free(ih_task* t) {
  if (!t) return;
  for (int i = 0; i < IH_MAX_TASKS; i++) {
    if (g_tasks[i] == t) g_tasks[i] = NULL;
  }
  ih_pool_release_all(&t->pool);
  free((void*)t->pool.name);
  free(t);
}

// Compares addresses and never reads through ctx, so it can be given any pointer, including a
// wrong one that the caller wants to report.
static ih_task* task_of_ctx(const void* ctx) {
  for (int i = 0; i < IH_MAX_TASKS; i++) {
    if (g_tasks[i] && (const void*)g_tasks[i]->ctx == ctx) return g_tasks[i];
  }
  return NULL;
}

/* ======================================================================== */
/* Vectors                                                                  */
/* ======================================================================== */

void* g_anchor[128];
ih_pool g_module_pool;
void* g_main_task[64];
uint8_t g_usage[IH_NVECTORS + 3];
void* g_platform[40];
uint8_t g_upper[256];
uint8_t g_class[256];
// One table address per vector. Vectors 0 and 39 have tables of their own; the others share
// g_vec_trap until ih_vector_set gives them one.
static void* g_vectors[IH_NVECTORS];
static ih_fn g_vec0[IH_VECTOR_ENTRIES];
static ih_fn g_vec39[IH_VECTOR_ENTRIES];
static ih_fn g_vec_trap[IH_VECTOR_ENTRIES];
static uint8_t g_main_service[64]; /* the main task's service handle designates this */

// The variables from here to g_host_text8 script the answers of the vector 39 entries. A null
// startup text counts as empty, and a nonzero status is returned in place of any data.
const char* g_startup_text;
int32_t g_startup_status;
uint8_t g_yearcutoff[8];
int32_t g_yearcutoff_status;
char g_host_text8[8];

#define IH_MAX_CALLS 4096
static ih_call g_calls[IH_MAX_CALLS];
static int32_t g_ncalls;
static int32_t g_ntraps;

// Only the counters go back to zero. The records stay in place until new calls overwrite them, so
// a pointer from ih_call_at should not be used past a reset.
void ih_calls_reset(void) {
  g_ncalls = 0;
  g_ntraps = 0;
}
int32_t ih_calls_count(void) { return g_ncalls; }
const ih_call* ih_call_at(int32_t i) { return &g_calls[i]; }
int32_t ih_traps_hit(void) { return g_ntraps; }
int32_t ih_count_calls(int32_t k, int32_t s) {
  int32_t n = 0;
  for (int32_t i = 0; i < g_ncalls; i++) n += g_calls[i].k == k && g_calls[i].s == s;
  return n;
}

/* Every entry the host offers first checks the usage mark that the module
 * sets before the call, then clears the map, so that a trap can tell which
 * vector was called. */
static ih_call* enter(int32_t k, int32_t s) {
  if (!g_usage[k]) ih_fail("vector %d entry %d was called without marking byte %d of the usage map", k, s, k);
  // A mark for another vector means that the module prepared a call it did not make, or made it in
  // a way that never reached the host, so it is reported with the next call that does arrive.
  for (int i = 0; i < IH_NVECTORS; i++) {
    if (g_usage[i] && i != k) ih_fail("usage map byte %d set without a call of vector %d", i, i);
  }
  memset(g_usage, 0, sizeof g_usage);
  // When the log is full, the last record is reused, so callers always get a record to fill and
  // the count stays at 4096. The last record then describes the latest call.
  ih_call* c = &g_calls[g_ncalls < IH_MAX_CALLS ? g_ncalls++ : IH_MAX_CALLS - 1];
  memset(c, 0, sizeof *c);
  c->k = k;
  c->s = s;
  return c;
}

// Vectors without a table of their own share the trap table, so the entry number is known but the
// vector is not; the marks in the usage map supply it. The call is counted in g_ntraps but gets no
// record in the call log. The map is cleared so that the next call is not blamed for these marks.
static int32_t trap_hit(int32_t s) {
  int found = 0;
  g_ntraps++;
  for (int k = 0; k < IH_NVECTORS; k++) {
    if (g_usage[k]) {
      ih_fail("unexpected call of vector %d entry %d", k, s);
      found = 1;
    }
  }
  if (!found) ih_fail("unexpected call of vector ? entry %d (no usage mark set)", s);
  memset(g_usage, 0, sizeof g_usage);
  return (int32_t)0x80000805;
}

// clang-format off
/* One trap per entry number, 0 to 519. */
#define IH_T3(a, b, c) \
  static int32_t ih_trap_##a##b##c(void) { return trap_hit((a) * 100 + (b) * 10 + (c)); }
// The digits are passed one at a time because the entry number is computed from them: 0, 1, 0
// gives the name ih_trap_010 and the number 10, while a pasted literal 010 would be octal 8.
#define IH_T2(a, b) \
  IH_T3(a, b, 0) IH_T3(a, b, 1) IH_T3(a, b, 2) IH_T3(a, b, 3) IH_T3(a, b, 4) \
  IH_T3(a, b, 5) IH_T3(a, b, 6) IH_T3(a, b, 7) IH_T3(a, b, 8) IH_T3(a, b, 9)
#define IH_T1(a) \
  IH_T2(a, 0) IH_T2(a, 1) IH_T2(a, 2) IH_T2(a, 3) IH_T2(a, 4) \
  IH_T2(a, 5) IH_T2(a, 6) IH_T2(a, 7) IH_T2(a, 8) IH_T2(a, 9)
// Five hundreds give entries 0 to 499 and the two tens give 500 to 519. The table below must list
// the same ranges, as each of its items names a function defined here.
IH_T1(0) IH_T1(1) IH_T1(2) IH_T1(3) IH_T1(4) IH_T2(5, 0) IH_T2(5, 1)

#define IH_P3(a, b, c) (ih_fn) ih_trap_##a##b##c,
#define IH_P2(a, b) \
  IH_P3(a, b, 0) IH_P3(a, b, 1) IH_P3(a, b, 2) IH_P3(a, b, 3) IH_P3(a, b, 4) \
  IH_P3(a, b, 5) IH_P3(a, b, 6) IH_P3(a, b, 7) IH_P3(a, b, 8) IH_P3(a, b, 9)
#define IH_P1(a) \
  IH_P2(a, 0) IH_P2(a, 1) IH_P2(a, 2) IH_P2(a, 3) IH_P2(a, 4) \
  IH_P2(a, 5) IH_P2(a, 6) IH_P2(a, 7) IH_P2(a, 8) IH_P2(a, 9)
static const ih_fn k_trap_table[IH_VECTOR_ENTRIES] = {
  IH_P1(0) IH_P1(1) IH_P1(2) IH_P1(3) IH_P1(4) IH_P2(5, 0) IH_P2(5, 1)
};
// clang-format on

/* ---- vector 0 ----------------------------------------------------------- */

static void v0_inserts(int32_t count, ...) {
  // The arguments after count come in pairs of an address and an int. Pair i goes to p[i] and a[1
  // + i], while a[0] holds the count as given: with a count of 6, a[0] is 6 but only the first
  // four pairs are recorded.
  ih_call* c = enter(0, 144);
  c->a[0] = count;
  va_list ap;
  va_start(ap, count);
  for (int32_t i = 0; i < count && i < 4; i++) {
    c->p[i] = va_arg(ap, const void*);
    c->a[1 + i] = va_arg(ap, int);
  }
  va_end(ap);
}

// Stores a value in one word of the module area of a task. This is how word 37, which
// ih_task_started and ih_task_instance read, gets filled. An unknown context or a word outside 0
// to 63 is reported and nothing is stored.
static void v0_task_word(void* task, int32_t word, void* value) {
  ih_call* c = enter(0, 192);
  c->p[0] = task;
  c->a[0] = word;
  c->p[1] = value;
  ih_task* t = task_of_ctx(task);
  if (!t) {
    ih_fail("vector 0 entry 192: %p is no task context of this host", task);
    return;
  }
  if (word < 0 || word >= 64) {
    ih_fail("vector 0 entry 192: word %d outside the module area", word);
    return;
  }
  t->area[word] = (uint64_t)(uintptr_t)value;
}

static int32_t v0_parse_int(const char* text, int32_t len, int32_t zero, int32_t* consumed, int32_t* value) {
  ih_call* c = enter(0, 320);
  c->p[0] = text;
  c->a[0] = len;
  c->a[1] = zero;
  // At most 31 bytes go into the log. enter has zeroed the record, so a shorter text stays
  // terminated although the input need not be.
  if (text) memcpy(c->text, text, (size_t)(len > 0 ? (len < 31 ? len : 31) : 0));
  // Takes blanks, one optional sign and then digits, and stops at the first other character. For "
  // -12x" with length 5, i is 1 after the blank, 2 after the sign and 4 after the digits, so
  // consumed is 4 and the value is -12. The blanks and the sign count as consumed.
  int32_t i = 0;
  int neg = 0;
  int64_t v = 0;
  while (i < len && text[i] == ' ') i++;
  if (i < len && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  int32_t digits = 0;
  // The bound on v ends the loop once v has reached 100000000000, so the 64-bit accumulator cannot
  // overflow on a long run of digits.
  while (i < len && text[i] >= '0' && text[i] <= '9' && v < 100000000000LL) {
    v = v * 10 + (text[i++] - '0');
    digits++;
  }
  // Without a digit, as for "-" or an empty text, nothing counts as consumed and *value keeps what
  // the caller had in it.
  if (!digits) {
    *consumed = 0;
    return (int32_t)0x8000200A;
  }
  *consumed = i;
  *value = (int32_t)(neg ? -v : v);
  c->a[2] = *value;
  return 0;
}

/* ---- vector 39 ---------------------------------------------------------- */

static void v39_fatal(int32_t message, int32_t zero) {
  ih_call* c = enter(39, 4);
  c->a[0] = message;
  c->a[1] = zero;
  // Stored before the jump, since ih_guarded reads it after control has come back through the
  // jump.
  g_fatal_message = message;
  // This entry never returns to the module: it jumps to the innermost guarded call or, without
  // one, ends the process with status 2.
  if (g_fatal_target) IH_LONGJMP(*g_fatal_target);
  printf("fatal stop %d outside a guarded call\n", message);
  exit(2);
}

static int32_t v39_startup(const char* name, int32_t number, int32_t a3, int32_t a4, int32_t kind, void* value,
                           int32_t* length, int32_t a8, void* handle) {
  ih_call* c = enter(39, 56);
  c->p[0] = name;
  c->a[0] = number;
  c->a[1] = a3;
  c->a[2] = a4;
  c->a[3] = kind;
  c->p[1] = value;
  // -12345 in the log stands for a null length address, so a test can tell it from a length that
  // was passed.
  c->a[4] = length ? *length : -12345;
  c->a[5] = a8;
  c->p[2] = handle;
  if (kind != 0 || !value || !length) return (int32_t)0x80000805;
  // Comes before any write, so a scripted status leaves the buffer and the length of the caller
  // unchanged.
  if (g_startup_status) return g_startup_status;
  // value is the address of a pointer to the buffer, not the buffer itself, hence the extra level.
  char* buf = *(char**)value;
  size_t n = g_startup_text ? strlen(g_startup_text) : 0;
  // On entry *length is the capacity, on return the number of bytes copied. A text of 10
  // characters with a length of 8 gives 8 bytes and a length of 8; the status stays 0 and no
  // terminator is added.
  if (n > (size_t)*length) n = (size_t)*length;
  if (n) memcpy(buf, g_startup_text, n);
  *length = (int32_t)n;
  return 0;
}

static int32_t v39_option(const char* name, int32_t len, int32_t a3, int32_t a4, int32_t kind, void* out, int32_t a7,
                          void* task) {
  ih_call* c = enter(39, 57);
  c->p[0] = name;
  if (name) memcpy(c->text, name, (size_t)(len > 0 ? (len < 31 ? len : 31) : 0));
  c->a[0] = len;
  c->a[1] = a3;
  c->a[2] = a4;
  c->a[3] = kind;
  c->p[1] = out;
  c->a[4] = a7;
  c->p[2] = task;
  // A scripted status comes back before out is touched. Otherwise the eight bytes are written only
  // for kind 0; another kind gets status 0 and an unchanged buffer.
  if (g_yearcutoff_status) return g_yearcutoff_status;
  if (kind == 0 && out) memcpy(out, g_yearcutoff, 8);
  return 0;
}

// The text is always 21 characters, 13 fixed ones and 8 hex digits, so a test can work out the
// expected message from the code. A smaller capacity cuts it: 10 gives "HOST MESSA" and a return
// value of 10. The buffer gets no terminator.
static int32_t v39_message_text(void* task, char* buffer, int32_t code, int32_t capacity, int32_t a5, int32_t a6) {
  ih_call* c = enter(39, 104);
  c->p[0] = task;
  c->p[1] = buffer;
  c->a[0] = code;
  c->a[1] = capacity;
  c->a[2] = a5;
  c->a[3] = a6;
  char text[64];
  int n = snprintf(text, sizeof text, "HOST MESSAGE %08X", (unsigned)code);
  if (n > capacity) n = capacity;
  memcpy(buffer, text, (size_t)n);
  return n;
}

// Does nothing but log, so a test can check which modes the module set and in which order.
static void v39_mode(void* task, int32_t mode) {
  ih_call* c = enter(39, 108);
  c->p[0] = task;
  c->a[0] = mode;
}

static void v39_138(void* zero, int32_t a, int32_t b) {
  ih_call* c = enter(39, 138);
  c->p[0] = zero;
  c->a[0] = a;
  c->a[1] = b;
}

static void v39_text8(char* out8) {
  ih_call* c = enter(39, 194);
  c->p[0] = out8;
  // Copies exactly eight bytes. g_host_text8 has no room for a terminator and must not be treated
  // as a C string.
  memcpy(out8, g_host_text8, 8);
}

/* ======================================================================== */
/* Name-value store                                                         */
/* ======================================================================== */

typedef struct ih_kv {
  // A slot is free when this is 0. The other fields then still hold the old entry until kv_put
  // clears the slot for reuse.
  int32_t used;
  int32_t nlen;
  uint16_t name[64];
  int32_t type;
  // Size in bytes, not characters, and without a terminator for text. The value can take up at
  // most the 512 bytes of data.
  int64_t size;
  uint8_t data[512];
} ih_kv;
static ih_kv g_kv[32];

static int32_t wlen(const uint16_t* s) {
  int32_t n = 0;
  while (s[n]) n++;
  return n;
}

// Names match only with equal length and identical code units, so upper and lower case differ. The
// length is compared first, which also keeps memcmp within the stored name.
static ih_kv* kv_find(const uint16_t* name, int32_t len) {
  for (int i = 0; i < 32; i++) {
    if (g_kv[i].used && g_kv[i].nlen == len && memcmp(g_kv[i].name, name, (size_t)len * 2) == 0) return &g_kv[i];
  }
  return NULL;
}

static int32_t to_wide(const char* s, uint16_t* out, int32_t cap) {
  int32_t n = 0;
  while (s[n] && n < cap - 1) {
    // The cast to uint8_t keeps bytes from 0x80 up from being sign-extended where char is signed;
    // without it 0xE9 would become 0xFFE9.
    out[n] = (uint8_t)s[n];
    n++;
  }
  out[n] = 0;
  return n;
}

// Returns the existing entry with its old type and value, or a cleared new one. The caller has to
// set type, size and data in either case. A full store is reported and gives null.
static ih_kv* kv_put(const uint16_t* name, int32_t len) {
  ih_kv* e = kv_find(name, len);
  if (e) return e;
  for (int i = 0; i < 32; i++) {
    if (!g_kv[i].used) {
      e = &g_kv[i];
      memset(e, 0, sizeof *e);
      e->used = 1;
      e->nlen = len > 63 ? 63 : len;
      memcpy(e->name, name, (size_t)e->nlen * 2);
      return e;
    }
  }
  ih_fail("name-value store full");
  return NULL;
}

void ih_kv_clear(void) { memset(g_kv, 0, sizeof g_kv); }

void ih_kv_set_text(const char* name, const char* text) {
  uint16_t wn[64];
  int32_t n = to_wide(name, wn, 64);
  ih_kv* e = kv_put(wn, n);
  if (!e) return;
  e->type = 4;
  uint16_t wt[256];
  int32_t tl = to_wide(text, wt, 256);
  // The terminator is left out of the size: "AB" is stored as 4 bytes. to_wide stops at 255
  // characters, so the value needs at most 510 of the 512 bytes.
  e->size = tl * 2;
  memcpy(e->data, wt, (size_t)e->size);
}

void ih_kv_set_double(const char* name, double v) {
  uint16_t wn[64];
  int32_t n = to_wide(name, wn, 64);
  ih_kv* e = kv_put(wn, n);
  if (!e) return;
  e->type = 2;
  e->size = 8;
  memcpy(e->data, &v, 8);
}

void ih_kv_delete(const char* name) {
  uint16_t wn[64];
  int32_t n = to_wide(name, wn, 64);
  ih_kv* e = kv_find(wn, n);
  if (e) e->used = 0;
}

// Returns the type of the entry, or 0 if there is none. *size is the capacity on entry and the
// full stored size on return, even when fewer bytes were copied, so a caller can notice a cut
// value. pf_get differs: it returns the copied count.
int32_t ih_kv_get(const char* name, void* out, int64_t* size) {
  uint16_t wn[64];
  int32_t n = to_wide(name, wn, 64);
  ih_kv* e = kv_find(wn, n);
  if (!e) return 0;
  int64_t m = e->size < *size ? e->size : *size;
  memcpy(out, e->data, (size_t)m);
  *size = e->size;
  return e->type;
}

static uint8_t pf_exists(void* table, const uint16_t* name, int32_t len) {
  (void)table;
  if (!name) return 0;
  // A length of zero or less means that the name is terminated; pf_get and pf_set follow the same
  // rule.
  if (len <= 0) len = wlen(name);
  return kv_find(name, len) != NULL;
}

static int32_t pf_get(void* table, const uint16_t* name, int32_t len, int32_t type, void* buffer, int64_t* size) {
  (void)table;
  if (!name || !size) return (int32_t)0x803FC002;
  if (len <= 0) len = wlen(name);
  ih_kv* e = kv_find(name, len);
  if (!e) return (int32_t)0x803FC26A;
  // A missing name and a wrong type have different statuses. Values are not converted, so asking
  // for type 2 fails on an entry stored as type 4. In both cases the buffer and *size stay
  // unchanged.
  if (e->type != type) return (int32_t)0x803FC009;
  int64_t n = e->size < *size ? e->size : *size;
  if (n > 0) memcpy(buffer, e->data, (size_t)n);
  *size = n;
  return 0;
}

static int32_t pf_set(void* table, const uint16_t* name, int32_t len, int32_t type, const void* value, int64_t size,
                      int64_t a7, int64_t a8) {
  (void)table;
  (void)a7;
  (void)a8;
  // 512 is the size of the data array in ih_kv, so the two have to change together. The test comes
  // before kv_put, so a refused call creates no entry.
  if (!name || size < 0 || size > 512) return (int32_t)0x803FC002;
  if (len <= 0) len = wlen(name);
  ih_kv* e = kv_put(name, len);
  if (!e) return (int32_t)0x803FC002;
  e->type = type;
  e->size = size;
  if (size) memcpy(e->data, value, (size_t)size);
  return 0;
}

/* ======================================================================== */
/* Message service                                                          */
/* ======================================================================== */

static void ascii_of_wide(const uint16_t* w, int32_t n, char* out, size_t cap) {
  size_t j = 0;
  // A negative n reads up to the terminator; otherwise exactly n units are read and no terminator
  // is needed. Units from 128 up become '?'. The bound on j leaves room for the final zero, so cap
  // must be at least 1.
  for (int32_t i = 0; (n < 0 ? w[i] != 0 : i < n) && j + 1 < cap; i++) out[j++] = w[i] < 128 ? (char)w[i] : '?';
  out[j] = 0;
}

/* Formats a wide format with the directives the library uses. */
static int32_t wformat(uint16_t* out, int32_t cap, const uint16_t* fmt, va_list* ap) {
  // Counts every unit of the full result, as snprintf does, while PUT stores only what fits before
  // the terminator. A result of n >= cap therefore means that the text was cut.
  int32_t n = 0;
#define PUT(ch)                     \
  do {                              \
    if (n < cap - 1) out[n] = (ch); \
    n++;                            \
  } while (0)
  // Width, precision and the h and l prefixes are collected first and then decide which type
  // va_arg reads. Each directive has to take exactly the argument the caller passed, or all later
  // ones are misread.
  for (int32_t i = 0; fmt[i]; i++) {
    if (fmt[i] != '%') {
      PUT(fmt[i]);
      continue;
    }
    i++;
    int width = 0, prec = -1, h = 0, l = 0;
    while (fmt[i] >= '0' && fmt[i] <= '9') width = width * 10 + (fmt[i++] - '0');
    if (fmt[i] == '.') {
      i++;
      if (fmt[i] == '*') {
        prec = va_arg(*ap, int);
        i++;
      } else {
        prec = 0;
        while (fmt[i] >= '0' && fmt[i] <= '9') prec = prec * 10 + (fmt[i++] - '0');
      }
    }
    while (fmt[i] == 'h' || fmt[i] == 'l') {
      if (fmt[i] == 'h')
        h++;
      else
        l++;
      i++;
    }
    char tmp[128];
    tmp[0] = 0;
    switch (fmt[i]) {
      case '%':
        PUT('%');
        continue;
      case 's':
      case 'S':
        // With an h prefix the argument is narrow text, otherwise it is 16-bit text, whatever the
        // size of wchar_t on the platform. Short text is padded on the left: "%5hs" with "abc"
        // gives two blanks and then abc.
        if (h) {
          const char* s = va_arg(*ap, const char*);
          int32_t len = s ? (int32_t)strlen(s) : 0;
          if (prec >= 0 && prec < len) len = prec;
          for (int32_t k = len; k < width; k++) PUT(' ');
          for (int32_t k = 0; k < len; k++) PUT((uint8_t)s[k]);
        } else {
          const uint16_t* s = va_arg(*ap, const uint16_t*);
          int32_t len = 0;
          if (s) {
            // For wide text the precision is taken as the exact length and no terminator is looked
            // for, so "%.*s" can print text that has none.
            if (prec >= 0)
              len = prec;
            else
              len = wlen(s);
          }
          for (int32_t k = len; k < width; k++) PUT(' ');
          for (int32_t k = 0; k < len; k++) PUT(s[k]);
        }
        // Continues the loop over the format, not the switch. Text has already been stored unit by
        // unit, so it passes by tmp and its 128-byte limit.
        continue;
      case 'i':
      case 'd':
        // Two l prefixes select a 64-bit argument; none or one selects an int. The same rule holds
        // for u and x.
        if (l >= 2)
          snprintf(tmp, sizeof tmp, "%*" PRId64, width, va_arg(*ap, int64_t));
        else
          snprintf(tmp, sizeof tmp, "%*d", width, va_arg(*ap, int));
        break;
      case 'u':
        if (l >= 2)
          snprintf(tmp, sizeof tmp, "%*" PRIu64, width, va_arg(*ap, uint64_t));
        else
          snprintf(tmp, sizeof tmp, "%*u", width, va_arg(*ap, unsigned));
        break;
      case 'x':
        if (l >= 2)
          snprintf(tmp, sizeof tmp, "%*" PRIx64, width, va_arg(*ap, uint64_t));
        else
          snprintf(tmp, sizeof tmp, "%*x", width, va_arg(*ap, unsigned));
        break;
      case 'g':
        snprintf(tmp, sizeof tmp, "%*g", width, va_arg(*ap, double));
        break;
      default:
        // An unknown directive appears in the text as, for example, <?q> and takes no argument,
        // which makes it easy to spot in the output.
        snprintf(tmp, sizeof tmp, "<?%c>", fmt[i] < 128 ? (char)fmt[i] : '?');
        break;
    }
    for (int32_t k = 0; tmp[k]; k++) PUT((uint8_t)tmp[k]);
  }
#undef PUT
  // Ends the text at its full length or, if it was cut, in the last unit of the buffer. A capacity
  // of 0 writes nothing at all.
  if (cap > 0) out[n < cap ? n : cap - 1] = 0;
  return n;
}

#define IH_MAX_MSGS 1024
static ih_issued g_issued[IH_MAX_MSGS];
static int32_t g_nissued;
static ih_printed g_printed[IH_MAX_MSGS];
static int32_t g_nprinted;

// ih_run_group does not call this, so messages pile up across groups until a test resets them.
// Once 1024 entries are stored, further messages are dropped.
void ih_msgs_reset(void) {
  g_nissued = 0;
  g_nprinted = 0;
}
int32_t ih_issued_count(void) { return g_nissued; }
const ih_issued* ih_issued_at(int32_t i) { return &g_issued[i]; }
int32_t ih_printed_count(void) { return g_nprinted; }
const ih_printed* ih_printed_at(int32_t i) { return &g_printed[i]; }

// A table of functions that callers reach through a handle, so the order and signatures of the
// members are the interface. The functions ignore svc, as all state is in the file-wide logs.
typedef struct ih_msgsvc {
  int32_t (*format)(void* svc, const uint16_t* format, uint16_t* buffer, int32_t capacity, int32_t* written, ...);
  int32_t (*print)(void* svc, int32_t severity, const uint16_t* format, ...);
  int32_t (*issue)(void* svc, int32_t severity, uint32_t code, ...);
} ih_msgsvc;

static int32_t ms_format(void* svc, const uint16_t* format, uint16_t* buffer, int32_t capacity, int32_t* written, ...) {
  (void)svc;
  va_list ap;
  va_start(ap, written);
  int32_t n = wformat(buffer, capacity, format, &ap);
  va_end(ap);
  // The count leaves out the terminator and covers only what was stored: a text of 12 units in a
  // buffer of 10 gives 9.
  if (written) *written = n < capacity ? n : capacity - 1;
  return 0;
}

static int32_t ms_print(void* svc, int32_t severity, const uint16_t* format, ...) {
  (void)svc;
  uint16_t buf[600];
  va_list ap;
  va_start(ap, format);
  wformat(buf, 600, format, &ap);
  va_end(ap);
  if (g_nprinted < IH_MAX_MSGS) {
    ih_printed* p = &g_printed[g_nprinted++];
    p->severity = severity;
    ascii_of_wide(buf, -1, p->text, sizeof p->text);
  }
  return 0;
}

/* Inserts of the catalogued messages, in order: d double, u 64-bit integer,
 * n narrow text, w wide text, i int, W int length then wide text. */
static const char* insert_kinds(uint32_t code) {
  // The letters have to match the arguments the module passes for each code in type and order,
  // since ms_issue reads them with va_arg and cannot check them. An unlisted code gives an empty
  // string: its arguments are left unread and only code and severity are logged.
  switch (code) {
    case 0x8C7FE817u:
    case 0x8C7FE81Au:
      return "dw";
    case 0x8C7FE818u:
      return "duwuu";
    case 0x8C7FE819u:
      return "ddd";
    case 0x8C7FE81Bu:
      return "duw";
    case 0x8C7FE81Cu:
      return "uuw";
    case 0x8C7FE828u:
    case 0x8C7FE851u:
      return "n";
    case 0x8C7FE829u:
      return "nuu";
    case 0x8C7FE82Au:
      return "nuuuu";
    case 0x8C7FE852u:
      return "nu";
    case 0x8C7FE8C8u:
      return "WWdd";
    case 0x8C7FE8C9u:
      return "WW";
    case 0x8C7FE8CAu:
      return "W";
    default:
      return "";
  }
}

static int32_t ms_issue(void* svc, int32_t severity, uint32_t code, ...) {
  (void)svc;
  if (g_nissued >= IH_MAX_MSGS) return 0;
  ih_issued* m = &g_issued[g_nissued++];
  memset(m, 0, sizeof *m);
  m->severity = severity;
  m->code = code;
  // The text is a readable form of the message. Code 0x8C7FE81A with severity 2, the number 1.5
  // and the wide text BEST becomes "0x8C7FE81A severity 2 [1.5, L'BEST']".
  size_t pos = (size_t)snprintf(m->text, sizeof m->text, "0x%08X severity %d [", code, severity);
  va_list ap;
  va_start(ap, code);
  const char* kinds = insert_kinds(code);
  for (int k = 0; kinds[k] && pos < sizeof m->text - 80; k++) {
    char item[200];
    switch (kinds[k]) {
      case 'd': {
        double d = va_arg(ap, double);
        // The argument is read even when the array is full, because skipping it would shift all
        // later ones. The typed fields let a test compare values without parsing the text.
        if (m->nd < 3) m->d[m->nd++] = d;
        snprintf(item, sizeof item, "%.17g", d);
        break;
      }
      case 'u': {
        uint64_t u = va_arg(ap, uint64_t);
        if (m->nu < 5) m->u[m->nu++] = u;
        snprintf(item, sizeof item, "%" PRIu64, u);
        break;
      }
      case 'n': {
        const char* s = va_arg(ap, const char*);
        snprintf(item, sizeof item, "'%.120s'", s ? s : "(null)");
        // Only the first nonempty narrow text is kept in this field; later ones appear in the
        // message text alone. The wide field follows the same rule.
        if (!m->narrow[0] && s) snprintf(m->narrow, sizeof m->narrow, "%s", s);
        break;
      }
      case 'w': {
        const uint16_t* s = va_arg(ap, const uint16_t*);
        char a[64] = "(null)";
        if (s) ascii_of_wide(s, -1, a, sizeof a);
        snprintf(item, sizeof item, "L'%s'", a);
        if (!m->wide[0]) snprintf(m->wide, sizeof m->wide, "%s", a);
        break;
      }
      case 'W': {
        // The length comes first as an int, then the text, which needs no terminator. A negative
        // length is shown as given but reads no characters.
        int len = va_arg(ap, int);
        const uint16_t* s = va_arg(ap, const uint16_t*);
        char a[64] = "(null)";
        if (s) ascii_of_wide(s, len < 0 ? 0 : len, a, sizeof a);
        snprintf(item, sizeof item, "%d:L'%s'", len, a);
        if (!m->wide[0]) snprintf(m->wide, sizeof m->wide, "%s", a);
        break;
      }
      default:
        item[0] = 0;
    }
    pos += (size_t)snprintf(m->text + pos, sizeof m->text - pos, "%s%s", k ? ", " : "", item);
  }
  va_end(ap);
  // snprintf returns the length it wanted, so pos can lie beyond the end after a long item. The
  // loop condition and this test both compare pos before it is used as an offset again.
  if (pos < sizeof m->text - 2) snprintf(m->text + pos, sizeof m->text - pos, "]");
  return 0;
}

static ih_msgsvc g_msgsvc_rec = {ms_format, ms_print, ms_issue};
// Same functions and same logs as the first record but another address, so two handles that differ
// can be given to the module.
static ih_msgsvc g_msgsvc_rec2 = {ms_format, ms_print, ms_issue};
void* g_msgsvc = &g_msgsvc_rec;
void* g_msgsvc2 = &g_msgsvc_rec2;

/* ======================================================================== */
/* Platform services                                                        */
/* ======================================================================== */

int32_t g_cpu_has_rdrand;
// What the host tells the module, while g_cpu_has_rdrand keeps what the processor really offers. A
// test can change this one and still consult the other.
int32_t g_cpu_report_rdrand;
int32_t g_cpu_record_null;
int32_t g_cpu_record_status;
int64_t g_cpu_queries;
static uint32_t g_cpu_ecx;
// Static because pf_query hands out its address, which has to stay valid after the query returns.
static struct {
  int32_t status;
  uint32_t ecx;
} g_cpu_record;

int64_t g_clock_reads;
double g_clock_values[8];
static double g_clock_next, g_clock_step;
uint64_t g_counter_value = 0x0123456789ABCDEFull;
uint64_t g_task_identity = 4242;
static uint64_t g_identity_record[4];

// The next reading is start, and each further one adds step. The read count returns to zero, so
// g_clock_values is filled again from its first element.
void ih_clock_reset(double start, double step) {
  g_clock_next = start;
  g_clock_step = step;
  g_clock_reads = 0;
}

static void* pf_load_extension(void* table, void* record40, int32_t zero, const char* name) {
  (void)table;
  (void)record40;
  (void)zero;
  (void)name;
  // The host offers no extensions, so reaching this entry fails the group; the null result tells
  // the module that nothing was loaded.
  ih_fail("platform services entry 6 (extension loading) called");
  return NULL;
}

static const void* pf_identity(void* table) {
  (void)table;
  // Copied on each call, so a test can change g_task_identity between calls. The other three words
  // of the record stay zero.
  g_identity_record[0] = g_task_identity;
  return g_identity_record;
}

static void pf_upper(uint16_t* text, int32_t len) {
  for (int32_t i = 0; i < len; i++) {
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = (uint16_t)(text[i] - 32);
  }
}

// Answers by request code. The expected unit equals the number of bytes written to buffer, 16 or
// 8; a wrong unit is reported, but the answer is written all the same.
static int32_t pf_query(int32_t unit, void* buffer, uint32_t request) {
  switch (request) {
    case 0x10800000u: {
      if (unit != 16) ih_fail("clock query with unit %d", unit);
      double reading = g_clock_next;
      g_clock_next += g_clock_step;
      // Only the first eight readings are kept for comparison, while g_clock_reads counts all of
      // them.
      if (g_clock_reads < 8) g_clock_values[g_clock_reads] = reading;
      g_clock_reads++;
      // The two numbers differ by the reading. With the start 1000.0 and step 0.25, the first
      // query returns 2.0 and 1002.0, the second 2.0 and 1002.25, so code that uses the second
      // number alone is off by 2.
      double two[2] = {2.0, reading + 2.0};
      memcpy(buffer, two, 16);
      return 0;
    }
    case 0x10000000u: {
      if (unit != 8) ih_fail("counter query with unit %d", unit);
      memcpy(buffer, &g_counter_value, 8);
      return 0;
    }
    case 0x10200000u: {
      if (unit != 16) ih_fail("processor query with unit %d", unit);
      g_cpu_queries++;
      g_cpu_record.status = g_cpu_record_status;
      // Bit 30 of ECX from CPUID leaf 1 announces RDRAND. Only this bit follows the test setting;
      // the others stay as the processor reported them.
      g_cpu_record.ecx = g_cpu_report_rdrand ? (g_cpu_ecx | 0x40000000u) : (g_cpu_ecx & ~0x40000000u);
      // The answer is the address of the record in the first bytes of the buffer, with zeros
      // behind it. g_cpu_record_null turns the address into null, so a test can try out that case.
      void* p = g_cpu_record_null ? NULL : (void*)&g_cpu_record;
      memset(buffer, 0, 16);
      memcpy(buffer, &p, sizeof p);
      return 0;
    }
    default:
      ih_fail("system query with unknown request 0x%08X", request);
      return (int32_t)0x803FC002;
  }
}

typedef struct ih_converter {
  int32_t (*convert)(void* conv, const char* src, int32_t srcLen, uint16_t* dst, int32_t capBytes, int32_t* written,
                     int32_t zero);
} ih_converter;

static int32_t pf_convert(void* conv, const char* src, int32_t srcLen, uint16_t* dst, int32_t capBytes,
                          int32_t* written, int32_t zero) {
  (void)conv;
  (void)zero;
  int32_t n = 0;
  // Each byte becomes one 16-bit unit, and a unit is stored only if both its bytes fit: with 5
  // source bytes and a capacity of 7 bytes, 3 units are stored. No terminator is added.
  for (; n < srcLen && (n + 1) * 2 <= capBytes; n++) dst[n] = (uint8_t)src[n];
  // Reported in bytes, not units, so the 3 units of that case give 6.
  if (written) *written = n * 2;
  return 0;
}
static ih_converter g_converter = {pf_convert};

// clang-format off
#define IH_Q2(a, b) \
  static void ih_pftrap_##a##b(void) { ih_fail("unexpected call of platform services entry %d", (a) * 10 + (b)); }
#define IH_Q1(a) \
  IH_Q2(a, 0) IH_Q2(a, 1) IH_Q2(a, 2) IH_Q2(a, 3) IH_Q2(a, 4) \
  IH_Q2(a, 5) IH_Q2(a, 6) IH_Q2(a, 7) IH_Q2(a, 8) IH_Q2(a, 9)
IH_Q1(0) IH_Q1(1) IH_Q1(2) IH_Q1(3)
#define IH_R2(a, b) ih_pftrap_##a##b,
#define IH_R1(a) \
  IH_R2(a, 0) IH_R2(a, 1) IH_R2(a, 2) IH_R2(a, 3) IH_R2(a, 4) \
  IH_R2(a, 5) IH_R2(a, 6) IH_R2(a, 7) IH_R2(a, 8) IH_R2(a, 9)
static const ih_fn k_pftraps[40] = {IH_R1(0) IH_R1(1) IH_R1(2) IH_R1(3)};
// clang-format on

static void set_fn(void** table, int i, ih_fn f) { memcpy(&table[i], &f, sizeof f); }

// Has to run before the module is called, as it fills the anchor and all tables reached from it.
// It also initializes the module pool anew, so blocks still in that pool would no longer be
// tracked.
void ih_host_init(void) {
#if defined(__x86_64__) || defined(_M_X64)
  unsigned a = 0, b = 0, c = 0, d = 0;
  // If the leaf is not available, g_cpu_ecx stays zero and RDRAND counts as absent, as it does on
  // other processors.
  if (__get_cpuid(1, &a, &b, &c, &d)) g_cpu_ecx = c;
#endif
  g_cpu_has_rdrand = (g_cpu_ecx >> 30) & 1;
  g_cpu_report_rdrand = g_cpu_has_rdrand;

  // The tables are filled with traps first and the offered entries set afterwards; the other way
  // round, the copy would wipe them out. What is not set below reports itself when called.
  memcpy(g_vec_trap, k_trap_table, sizeof g_vec_trap);
  memcpy(g_vec0, k_trap_table, sizeof g_vec0);
  memcpy(g_vec39, k_trap_table, sizeof g_vec39);
  g_vec0[144] = (ih_fn)v0_inserts;
  g_vec0[192] = (ih_fn)v0_task_word;
  g_vec0[320] = (ih_fn)v0_parse_int;
  g_vec39[4] = (ih_fn)v39_fatal;
  g_vec39[56] = (ih_fn)v39_startup;
  g_vec39[57] = (ih_fn)v39_option;
  g_vec39[104] = (ih_fn)v39_message_text;
  g_vec39[108] = (ih_fn)v39_mode;
  g_vec39[138] = (ih_fn)v39_138;
  g_vec39[194] = (ih_fn)v39_text8;
  // Points every vector at the shared traps, including any that ih_vector_set had linked, so that
  // function must be called after this one.
  for (int k = 0; k < IH_NVECTORS; k++) g_vectors[k] = g_vec_trap;
  g_vectors[0] = g_vec0;
  g_vectors[39] = g_vec39;

  for (int i = 0; i < 256; i++) {
    g_upper[i] = (uint8_t)((i >= 'a' && i <= 'z') ? i - 32 : i);
    // One bit per class: 1 upper case, 2 lower case, 4 digit, 8 white space. 'A' gives 1, '7'
    // gives 4, a tab gives 8 and '_' gives 0. Only ASCII ranges are used, so the table does not
    // depend on the C locale.
    uint8_t cl = 0;
    if (i >= 'A' && i <= 'Z') cl |= 0x01;
    if (i >= 'a' && i <= 'z') cl |= 0x02;
    if (i >= '0' && i <= '9') cl |= 0x04;
    if (i == ' ' || i == '\t' || i == '\n' || i == '\r' || i == '\f' || i == '\v') cl |= 0x08;
    g_class[i] = cl;
  }

  ih_pool_init(&g_module_pool, "module");
  memset(g_main_task, 0, sizeof g_main_task);
  g_main_task[0] = (void*)(uintptr_t)1;
  g_main_task[34] = g_main_service;

  // Each slot starts with a trap that reports its number. Slots 26 and 35 are then given addresses
  // of records instead of functions, so they are read as data and not called.
  for (int i = 0; i < 40; i++) set_fn(g_platform, i, k_pftraps[i]);
  set_fn(g_platform, 6, (ih_fn)pf_load_extension);
  set_fn(g_platform, 11, (ih_fn)pf_identity);
  set_fn(g_platform, 13, (ih_fn)pf_exists);
  set_fn(g_platform, 14, (ih_fn)pf_get);
  set_fn(g_platform, 15, (ih_fn)pf_set);
  g_platform[26] = g_msgsvc;
  set_fn(g_platform, 27, (ih_fn)pf_upper);
  set_fn(g_platform, 33, (ih_fn)pf_query);
  g_platform[35] = &g_converter;

  // The anchor is the root through which the vectors, usage map, main task, character tables,
  // module pool and platform table are found. Slots not assigned below stay null.
  memset(g_anchor, 0, sizeof g_anchor);
  g_anchor[0] = g_vectors;
  g_anchor[1] = g_usage;
  g_anchor[4] = g_main_task;
  g_anchor[6] = g_upper;
  g_anchor[8] = g_class;
  g_anchor[10] = &g_module_pool;
  g_anchor[13] = NULL;
  g_anchor[56] = NULL;
  g_anchor[82] = g_platform;
  g_anchor[95] = NULL;

  memcpy(g_yearcutoff, "\x00\x00\x00\x00\x00\x18\x9E\x40", 8); /* the real 1926 */
  memcpy(g_host_text8, "AB C    ", 8);
  // Steps of 0.25 are exact in binary, so the sums add no rounding error and readings can be
  // compared bit for bit.
  ih_clock_reset(1000.0, 0.25);
}

// Frees the tasks the tests left behind and then the module pool; every ih_task pointer is invalid
// afterwards. The module itself stays loaded.
void ih_host_shutdown(void) {
  for (int i = 0; i < IH_MAX_TASKS; i++) {
    if (g_tasks[i]) ih_task_free(g_tasks[i]);
  }
  ih_pool_release_all(&g_module_pool);
}

/* ======================================================================== */
/* Loading                                                                  */
/* ======================================================================== */

ih_mcn_main_fn g_mcn_main;
ih_kwvercn1_fn g_kwvercn1;
const uint8_t* g_image;
ih_provider_fn g_provider;
ih_fn* g_impl;
static char g_path[4096];

// Valid after ih_module_load, also when loading failed, and kept in a static buffer the caller
// must not free.
const char* ih_module_path(void) { return g_path; }

#ifdef _WIN32
static HMODULE g_module;

int ih_module_load(const char* path) {
  WCHAR wpath[4096];
  if (path) {
    snprintf(g_path, sizeof g_path, "%s", path);
    MultiByteToWideChar(CP_UTF8, 0, path, -1, wpath, 4096);
  } else {
    // Without a path the library is taken from the directory of the executable: everything after
    // the last separator is cut off and the file name put in its place. The limit of 4000 leaves
    // room for that name in the 4096 units.
    DWORD n = GetModuleFileNameW(NULL, wpath, 4000);
    while (n > 0 && wpath[n - 1] != L'\\' && wpath[n - 1] != L'/') n--;
    wcscpy(wpath + n, L"vakfnlib.dll");
    WideCharToMultiByte(CP_UTF8, 0, wpath, -1, g_path, sizeof g_path, NULL, NULL);
  }
  g_module = LoadLibraryW(wpath);
  if (!g_module) {
    ih_fail("LoadLibraryW(%s) failed with error %" PRIu32, g_path, (uint32_t)GetLastError());
    return 0;
  }
  // A missing entry point leaves its pointer null and the load still counts as successful, so
  // callers have to test the pointers before they use them.
  FARPROC a = GetProcAddress(g_module, "mcn_main");
  FARPROC b = GetProcAddress(g_module, "kwvercn1");
  memcpy(&g_mcn_main, &a, sizeof a);
  memcpy(&g_kwvercn1, &b, sizeof b);
  return 1;
}

int32_t ih_module_exports(char names[][64], int32_t max) {
  // The module handle is the address at which the image is mapped, so the headers can be read
  // directly from memory, and the addresses in the directory are offsets from this base.
  const uint8_t* base = (const uint8_t*)g_module;
  const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
  const IMAGE_NT_HEADERS64* nt = (const IMAGE_NT_HEADERS64*)(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY* dir = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir->Size == 0) return 0;
  const IMAGE_EXPORT_DIRECTORY* ex = (const IMAGE_EXPORT_DIRECTORY*)(base + dir->VirtualAddress);
  const uint32_t* nameRvas = (const uint32_t*)(base + ex->AddressOfNames);
  int32_t n = 0;
  for (uint32_t i = 0; i < ex->NumberOfNames && n < max; i++) {
    snprintf(names[n++], 64, "%s", (const char*)(base + nameRvas[i]));
  }
  // More functions than names means that some entry is exported by number only or that the
  // numbering has gaps. The list of names cannot show this, hence the separate failure.
  if (ex->NumberOfFunctions != ex->NumberOfNames) {
    ih_fail("the export directory has %u entry points but %u names", (unsigned)ex->NumberOfFunctions,
            (unsigned)ex->NumberOfNames);
  }
  return n;
}

int ih_in_module(const void* p) {
  const uint8_t* base = (const uint8_t*)g_module;
  const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
  const IMAGE_NT_HEADERS64* nt = (const IMAGE_NT_HEADERS64*)(base + dos->e_lfanew);
  // SizeOfImage spans all mapped sections, so code and data of the module both count as inside;
  // the end address is excluded.
  return (const uint8_t*)p >= base && (const uint8_t*)p < base + nt->OptionalHeader.SizeOfImage;
}
#else
static void* g_module;
static Dl_info g_module_info;

int ih_module_load(const char* path) {
  if (path) {
    snprintf(g_path, sizeof g_path, "%s", path);
  } else {
    char exe[3800];
    // readlink adds no terminator, so one byte is kept free for it. On failure n becomes 0, the
    // directory is empty and dlopen gets the bare file name, which it looks up in its search path.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n < 0) n = 0;
    exe[n] = 0;
    while (n > 0 && exe[n - 1] != '/') n--;
    exe[n] = 0;
    snprintf(g_path, sizeof g_path, "%slibvakfnlib.so", exe);
  }
  // RTLD_NOW resolves all functions at once, so an unresolved one makes the load fail here and not
  // in the middle of a test. RTLD_LOCAL keeps the symbols of the module from serving other
  // libraries.
  g_module = dlopen(g_path, RTLD_NOW | RTLD_LOCAL);
  if (!g_module) {
    ih_fail("dlopen(%s) failed: %s", g_path, dlerror());
    return 0;
  }
  void* a = dlsym(g_module, "mcn_main");
  void* b = dlsym(g_module, "kwvercn1");
  memcpy(&g_mcn_main, &a, sizeof a);
  memcpy(&g_kwvercn1, &b, sizeof b);
  // The record supplies the load address that ih_in_module compares with. If mcn_main is missing,
  // it stays zeroed and ih_in_module returns 0 for every address.
  if (a && !dladdr(a, &g_module_info)) memset(&g_module_info, 0, sizeof g_module_info);
  return 1;
}

/* Defined global symbols of the dynamic symbol table of the module file. */
int32_t ih_module_exports(char names[][64], int32_t max) {
  // Reads the file again instead of the mapped image, because the section headers used here are
  // generally not part of the loaded segments.
  FILE* f = fopen(g_path, "rb");
  if (!f) {
    ih_fail("cannot read %s", g_path);
    return 0;
  }
  fseek(f, 0, SEEK_END);
  int64_t size = (int64_t)ftell(f);
  fseek(f, 0, SEEK_SET);
  uint8_t* img = malloc((size_t)size);
  int32_t n = 0;
  if (size > (int64_t)sizeof(Elf64_Ehdr) && fread(img, 1, (size_t)size, f) == (size_t)size) {
    const Elf64_Ehdr* eh = (const Elf64_Ehdr*)img;
    const Elf64_Shdr* sh = (const Elf64_Shdr*)(img + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; i++) {
      if (sh[i].sh_type != SHT_DYNSYM) continue;
      const Elf64_Sym* sym = (const Elf64_Sym*)(img + sh[i].sh_offset);
      // The sh_link field of a symbol table holds the section index of its string table, in which
      // st_name is an offset.
      const char* str = (const char*)(img + sh[sh[i].sh_link].sh_offset);
      size_t count = sh[i].sh_size / sizeof(Elf64_Sym);
      // Entry 0 of an ELF symbol table is reserved and names nothing, so the count starts at 1.
      for (size_t j = 1; j < count; j++) {
        int bind = ELF64_ST_BIND(sym[j].st_info);
        if (sym[j].st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
        if (sym[j].st_shndx == SHN_ABS && sym[j].st_value == 0) continue; /* version definition names */
        if (n < max) snprintf(names[n++], 64, "%s", str + sym[j].st_name);
      }
    }
  }
  free(img);
  fclose(f);
  return n;
}

int ih_in_module(const void* p) {
  Dl_info info;
  if (!p || !dladdr(p, &info)) return 0;
  // Compares the base of the object that holds p with that of the module. The null test keeps an
  // unknown module base from matching.
  return info.dli_fbase == g_module_info.dli_fbase && g_module_info.dli_fbase != NULL;
}
#endif

/* ======================================================================== */
/* Calling the module                                                       */
/* ======================================================================== */

static void frame_for(ih_frame* f, ih_task* t) {
  // Prepares a call without arguments. The frame only refers to the task context, so the task must
  // exist until the call has returned.
  memset(f, 0, sizeof *f);
  f->task = t->ctx;
  f->kind = 'h';
  f->argc = 0;
}

// Calls slot 28 of the function table, which yields a number, with an empty frame. g_impl has to
// point to the table by then. The return value is the status; the number goes to *result.
int32_t ih_call_sysrc(ih_task* t, double* result) {
  ih_frame f;
  frame_for(&f, t);
  ih_numfn fn;
  memcpy(&fn, &g_impl[28], sizeof fn);
  return fn(&f, result);
}

// Like ih_call_sysrc, but for slot 29, which yields a character value and therefore needs the
// other function type.
int32_t ih_call_sysmsg(ih_task* t, ih_charval* result) {
  ih_frame f;
  frame_for(&f, t);
  ih_charfn fn;
  memcpy(&fn, &g_impl[29], sizeof fn);
  return fn(&f, result);
}

// Creates a task and makes a first call into the module, during which the module has to publish
// its instance state through vector 0 entry 192. Callers must expect null.
ih_task* ih_task_started(void) {
  ih_task* t = ih_task_new();
  // Starts at -1.0 so that a call which returns status 0 without storing a result fails the check
  // as well.
  double r = -1.0;
  int32_t st = ih_call_sysrc(t, &r);
  if (st != 0 || r != 0.0) ih_fail("SYSRC of a fresh task: status %d, result %g (expected 0, 0)", st, r);
  if (!t->area[37]) {
    ih_fail("no instance state published as word 37 of the module area");
    // The task is not freed here but is still in the registry, so ih_host_shutdown releases it.
    return NULL;
  }
  return t;
}

uint8_t* ih_task_instance(const ih_task* t) { return (uint8_t*)(uintptr_t)t->area[37]; }

// Reads the address stored at offset 8 of the instance state. Gives null if the module has not
// published any state for this task yet.
uint8_t* ih_task_stream(const ih_task* t) {
  uint8_t* inst = ih_task_instance(t);
  return inst ? rdptr(inst, 8) : NULL;
}

/* ======================================================================== */
/* Access for the scripted data set host (ih_dataset.c)                     */
/* ======================================================================== */

#define IH_EXTRA_VECTORS 8
// Tables for up to eight further vectors. Entry i of g_vec_extra_k holds the number of the vector
// that table i belongs to, and only the first g_vec_extra_n are in use.
static ih_fn g_vec_extra[IH_EXTRA_VECTORS][IH_VECTOR_ENTRIES];
static int32_t g_vec_extra_k[IH_EXTRA_VECTORS];
static int32_t g_vec_extra_n;

ih_call* ih_enter(int32_t k, int32_t s) { return enter(k, s); }

/* Calls the module makes without a vector (engine method table, binding
 * copy routine): logged in order with the vector calls, no usage mark. */
ih_call* ih_log_direct(int32_t k, int32_t s) {
  // Shares the log and its rule for a full log with enter but leaves the usage map alone, so a
  // mark already set for a coming vector call is kept.
  ih_call* c = &g_calls[g_ncalls < IH_MAX_CALLS ? g_ncalls++ : IH_MAX_CALLS - 1];
  memset(c, 0, sizeof *c);
  c->k = k;
  c->s = s;
  return c;
}

// Replaces one entry of one vector. Vectors 0 and 39 have fixed tables; any other gets a table of
// its own on first use, so the change does not affect the vectors that share the trap table. k and
// s serve as indexes and must lie within the vector and entry counts.
void ih_vector_set(int32_t k, int32_t s, ih_fn f) {
  if (k == 0) {
    g_vec0[s] = f;
    return;
  }
  if (k == 39) {
    g_vec39[s] = f;
    return;
  }
  ih_fn* v = NULL;
  for (int32_t i = 0; i < g_vec_extra_n; i++) {
    if (g_vec_extra_k[i] == k) v = g_vec_extra[i];
  }
  if (!v) {
    if (g_vec_extra_n == IH_EXTRA_VECTORS) {
      ih_fail("ih_vector_set: no room for vector %d", k);
      return;
    }
    v = g_vec_extra[g_vec_extra_n];
    g_vec_extra_k[g_vec_extra_n++] = k;
    // The new table is filled with traps before it is linked, so entries nobody sets still report
    // an unexpected call.
    memcpy(v, k_trap_table, sizeof g_vec_extra[0]);
    g_vectors[k] = v;
  }
  v[s] = f;
}

// The same address that ih_host_init stores in word 34 of the main task, so a test can check that
// a logged handle is that of the main task.
void* ih_main_service(void) { return g_main_service; }
