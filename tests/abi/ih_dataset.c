/* Independent test host: the data set functions.
 *
 * A scripted engine stands behind vectors 39, 40, 46, 48, 49, 212 and 243:
 * data sets with a few variables and observations, a SET binding with and
 * without its copy routine, catalogs, libraries, the option scanner's tokens
 * and the name parser's part placement. Every entry logs its key arguments;
 * the checks compare the logged sequence and the results with what the
 * published algorithms give. */
#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "ih_common.h"

/* Status a function returns when it rejects one of its arguments. The tests pair it with the error
   flag of that argument, whereas FAILST is expected when a host call or an allocation failed and
   no argument is flagged. */
#define ARGERR 120836
#define FAILST ((int32_t)0x8001D84A)
/* With all exponent bits set and a nonzero fraction this pattern is a NaN, so it never compares
   equal with ==. Checks on a missing result must go through dbl_bits, as outcome does. */
#define MISSING_BITS 0xFFFFD10000000000ULL
/* The pseudo numbers 1000 and 1001 let direct calls through function pointers share one log with
   the vector calls, so SEQ can check the order across both kinds. */
#define K_METHOD 1000 /* pseudo vector: engine method table */
#define K_COPY 1001   /* pseudo vector: binding copy routine */

/* Turns a status word into the number SYSRC is expected to give. Bits 11 to 21 are multiplied by
   10000, the low 11 bits are added, and the sign is the reverse of the status sign. For 0x8001F82D
   that is 63 and 45, giving 630045; for the positive 0x380D it is 7 and 13, giving -70013. */
static int32_t sysrc_of(uint32_t code) {
  /* The mask drops bit 0x400000, so 0x8040380F and 0x8000380F both give 70015. The top bit stays
     in, so only the positive 0x801 becomes -1 in the line below; 0x80000801 would give 10001. */
  uint32_t m = code & 0x803FFFFFu;
  if (m == 0) return 0;
  if (m == 0x801) return -1;
  int32_t v = (int32_t)(((code & 0x3FF800u) >> 11) * 10000 + (code & 0x7FFu));
  return (int32_t)code < 0 ? v : -v;
}

/* ======================================================================== */
/* Scripted engine                                                          */
/* ======================================================================== */

typedef struct fvar {
  char name[40];
  int32_t type; /* 1 numeric, 2 character */
  int32_t len;
  /* Any nonzero value makes v48_varinfo return it without handing out the descriptor. Positive
     values such as 0x1F874 count too, not just failures. */
  int32_t info_status;
  _Alignas(8) uint8_t desc[160];
} fvar;

#define NATTR 160
typedef struct fds {
  /* This must stay the first member. v212_open hands out the address of the whole struct as the
     handle, so the module's offsets into the handle are offsets into this array. */
  _Alignas(
      16) uint8_t h[128]; /* engine handle, host layout: 24 methods, 32 record, 40 status, 68 state, 72 read count */
  /* cur is the engine position: 0 before the first observation, 1 to nobs on an observation, and
     nobs + 1 after a read ran off the end. Opening and closing do not touch it, so it carries over
     when a test reopens the same data set. */
  int32_t nobs, cur, nvars;
  fvar vars[6];
  _Alignas(8) uint8_t attr[NATTR][560];
  /* Number of bytes v212_attr copies out. An attribute that was never set has size 0, so a query
     for it succeeds and leaves the caller's area as it was. */
  int32_t attr_size[NATTR];
  /* A negative status makes the query fail before anything is copied; zero or a positive one is
     returned after the copy. */
  int32_t attr_status[NATTR];
  /* Set by v212_open and cleared by v212_close. Tests read it to see whether a failed OPEN gave
     its handle back. */
  int32_t open;
  _Alignas(8) uint8_t record[64];
} fds;

/* Two data sets are enough for the tests that hold identifiers 1 and 2 at once. v212_open hands
   out the first one that is not open. */
static fds g_ds[2];
/* Indexed by g_nopen, which script_reset clears but a module call does not. The index therefore
   counts opens since begin(), and the fourth and later opens share the last element. */
static int32_t g_open_status[4]; /* status of the n-th open of a call */
static int32_t g_nopen;
static int32_t g_last_open;
/* Copies of the requests taken on entry to the open. They are needed because the module releases
   its request before it returns, while the checks run afterwards. */
static uint8_t g_open_req[4][896];
static int32_t g_read_status; /* forced status of method-table reads, 0: engine decides */
static int32_t g_readfailed_ret;
static int32_t g_note_status;
static int32_t g_point_status;
static int32_t g_close_status;
static int32_t g_bindfree_status;
static int32_t g_bindtransfer_status;
static int32_t g_getnum_status;

/* Name parser. */
static int32_t g_parse_status;
/* Addresses of the four part buffers from the last parse. They let a test see where the module
   wants the parts written, for example directly into its open request. */
static uint8_t* g_parse_p[4];
/* Library lookup, member lookup, catalogs. */
static int32_t g_lookup_status;
static int32_t g_member_status;
/* Copy of the record the last member lookup received: library in bytes 0 to 7, member length at
   48, member text from 50 and type from 82. */
static uint8_t g_member_rec[120];
static int32_t g_catopen_status[2];
static int32_t g_ncatopen;
/* Request copies from catalog opens. The second and every later open since the count was last
   cleared go into element 1, so that element holds the most recent of them. */
static uint8_t g_cat_req[2][328];
static int32_t g_entry_status;
static uint8_t g_entry_req[50];
/* Only the address matters. It serves as the handle for opened catalogs and for opened libraries,
   and checks compare against it. */
static _Alignas(8) uint8_t g_catalog_obj[16];

/* Binding. */
typedef struct fbind {
  _Alignas(8) uint8_t b[128];     /* host layout: 16 record holder, 32 copy object, 40 record, 48 cleared, 64 flags */
  /* The record pointer in here is filled only when g_bind_direct is set; otherwise it stays null. */
  _Alignas(8) uint8_t holder[64]; /* bytes 32-39: record pointer */
  void* copy_obj[2];              /* word 0: copy routine */
  /* Set when the binding is created and cleared when a release succeeds. Creating a second binding
     while one is live, or releasing one that is not live, is reported as a test failure. */
  int32_t live;
} fbind;
/* There is a single binding, so a test that needs a fresh one must have the old one released
   first, normally by closing the data set. */
static fbind g_bind;
/* Read when the binding is created, not when it is used. A test must set it before the first FETCH
   that builds the binding. */
static int32_t g_bind_direct;
static int32_t g_bind_create_status; /* nonzero: creation fails */
static int32_t g_bind_leave_empty;   /* success without filling the field */
static int32_t g_bindvar_status;
static int32_t g_binds_created;
/* Stands behind the direct binding's record pointer. The tests compare its address and never its
   bytes. */
static _Alignas(8) uint8_t g_record_copy[16];

/* DATA step variables (caller kind 'h'). */
typedef struct svar {
  const char* name;
  uint8_t type;
  int16_t len;
  double num;
  char text[64];
  /* Descriptor handed out for a character variable. v243_find fills it at each lookup, so
     initializers can leave it zero. */
  ih_charval cv;
} svar;
static svar g_step[6];
static int32_t g_nstep;

/* Named-variable assignments (caller kind 'x'). */
static char g_assigned[8][80];
static int32_t g_nassigned;
static const char* g_assign_fail; /* name whose assignment fails */
static _Alignas(8) uint8_t g_scope[16];

/* Formatter output. */
static char g_formatted[300];

/* Libraries for LIBREF. */
typedef struct flib {
  char name[9];
  int32_t concat, members, status;
} flib;
static flib g_libs[4];
static int32_t g_nlibs;
static int32_t g_libopen_status;
static int32_t g_nextmem_status;
static int32_t g_clear_status, g_assign_status;
static char g_assign_path[64];
static int32_t g_assign_paren;
static char g_assign_engine[9];
static void* g_assign_scanner;

static int32_t g_varfind_status;
static int32_t g_checkname_bad;

/* Maps a handle back to its index by address. A foreign pointer is reported once here and gives
   -1, which the callers turn into a failure status instead of indexing with it. */
static int32_t ds_index(const void* ds) {
  for (int32_t i = 0; i < 2; i++)
    if (ds == (const void*)&g_ds[i]) return i;
  ih_fail("an engine entry got %p, which is no data set of this host", ds);
  return -1;
}

/* Clears the whole 560-byte area first, so a shorter value leaves no bytes of an earlier one
   behind. The size must not exceed 560; the largest value set in these tests is 548 bytes. */
static void set_attr(fds* d, int32_t code, const void* v, int32_t size) {
  memset(d->attr[code], 0, sizeof d->attr[code]);
  memcpy(d->attr[code], v, (size_t)size);
  d->attr_size[code] = size;
}
static void set_attr32(fds* d, int32_t code, int32_t v) { set_attr(d, code, &v, 4); }
static void set_attr64(fds* d, int32_t code, int64_t v) { set_attr(d, code, &v, 8); }

/* Builds the descriptor the module reads: length at 36, name length at 44, type at 48 and the
   name's address at 72. That address points into this same struct, so a copied fvar would still
   refer to the name of the original. */
static void make_var(fvar* v, const char* name, int32_t type, int32_t len) {
  memset(v, 0, sizeof *v);
  snprintf(v->name, sizeof v->name, "%s", name);
  v->type = type;
  v->len = len;
  uint8_t* d = v->desc;
  int16_t nl = (int16_t)strlen(v->name);
  memcpy(d + 36, &len, 4);
  memcpy(d + 44, &nl, 2);
  d[48] = (uint8_t)type;
  const char* np = v->name;
  memcpy(d + 72, &np, 8);
}

static int32_t m_read_next(uint8_t* req);
static int32_t m_read_abs(uint8_t* req);
/* Slot 0 is the sequential read and slot 1 the absolute read. Their positions are the entry
   numbers logged under K_METHOD. */
static void* g_methods[2];

/* A data set of n observations with variables A (num), B (char 6), C (num). */
static fds* ds_reset(int32_t i, int32_t nobs) {
  /* Also clears the position, the open mark and all attribute and variable statuses. Tests change
     single attributes after begin() and before open_ds, because the module queries these
     attributes while it opens. */
  fds* d = &g_ds[i];
  memset(d, 0, sizeof *d);
  g_methods[0] = (void*)(uintptr_t)m_read_next;
  g_methods[1] = (void*)(uintptr_t)m_read_abs;
  void* mt = g_methods;
  memcpy(d->h + 24, &mt, 8);
  d->nobs = nobs;
  d->nvars = 3;
  make_var(&d->vars[0], "A", 1, 8);
  make_var(&d->vars[1], "B", 2, 6);
  make_var(&d->vars[2], "C", 1, 8);
  set_attr32(d, 9, 16);         /* LRID: position buffers of 16 bytes */
  set_attr32(d, 15, 0x4000000); /* backward reading */
  set_attr32(d, 32, 0);
  set_attr32(d, 35, 0);
  /* The values -1 and 1 stand for no restriction. With 3 in attribute 41 FETCHOBS is refused with
     590079, and with 2 in attribute 42 with 590078. */
  set_attr64(d, 41, -1);
  set_attr64(d, 42, 1);
  int16_t a26 = 2;
  set_attr(d, 26, &a26, 2);
  /* Makes the data set addressable by observation number. With 0 here CUROBS gives a missing value
     and 630066. */
  set_attr32(d, 17, 1);
  set_attr64(d, 5, 0);
  set_attr64(d, 2, nobs);
  return d;
}

/* Returns every scripted status and counter to success. Captured data such as g_open_req,
   g_member_rec and g_formatted is not cleared, so a check on it only means something after a call
   that wrote it. The scanner is left alone too, since end() reports one that is still alive. */
static void script_reset(void) {
  memset(g_open_status, 0, sizeof g_open_status);
  g_nopen = 0;
  g_read_status = g_readfailed_ret = g_note_status = g_point_status = g_close_status = 0;
  g_bindfree_status = g_bindtransfer_status = g_getnum_status = 0;
  g_parse_status = 0;
  g_lookup_status = g_member_status = 0;
  memset(g_catopen_status, 0, sizeof g_catopen_status);
  g_ncatopen = 0;
  g_entry_status = 0;
  g_bind_direct = 0;
  g_bind_create_status = g_bind_leave_empty = g_bindvar_status = 0;
  g_binds_created = 0;
  memset(&g_bind, 0, sizeof g_bind);
  g_nstep = 0;
  g_nassigned = 0;
  g_assign_fail = NULL;
  g_nlibs = 0;
  g_libopen_status = g_nextmem_status = g_clear_status = g_assign_status = 0;
  g_varfind_status = 0;
  g_checkname_bad = 0;
  ds_reset(0, 5);
  ds_reset(1, 5);
}

/* Engine operations behind the method table and vector 212 entries 12, 17, 18. */
static int32_t engine_op(fds* d, uint8_t* req) {
  /* The operation code at byte 48 of the request decides what happens, whichever entry was called.
     The operations that land on an observation fall through to the end, where the record is
     delivered; the others return from inside the switch. */
  int32_t op = (int32_t)rd32(req, 48);
  void* rec = d->record;
  switch (op) {
    case 11:
    case 9:
      /* Running off the end parks the position at nobs + 1, however many reads follow. With 5
         observations a read at 5 gives 0x801 and position 6, and a step back from there lands on 5
         again. */
      if (d->cur >= d->nobs) {
        d->cur = d->nobs + 1;
        return 0x801;
      }
      d->cur++;
      break;
    case 5:
      /* At the first observation or before it the step back reports the end of data and leaves the
         position unchanged. */
      if (d->cur <= 1) return 0x801;
      d->cur--;
      break;
    case 4: {
      int64_t n = (int64_t)rd64(req, 32);
      /* The target comes from byte 32 and is 1-based. A target outside 1 to nobs gives 0x801
         without moving, so the earlier position survives a failed absolute read. */
      if (n < 1 || n > d->nobs) return 0x801;
      d->cur = (int32_t)n;
      break;
    }
    case 1:
      /* Restart puts the position before the first observation. It delivers no record, so the next
         read gives observation 1. */
      d->cur = 0;
      return 0;
    case 2:
      /* Goes back to a saved note: its first four bytes hold the position that operation 7 wrote
         there. */
      d->cur = (int32_t)rd32(rdptr(req, 8), 0);
      return 0;
    case 7: {
      uint8_t* nb = rdptr(req, 16);
      int32_t size = (int32_t)rd32(d->attr[9], 0);
      /* The note size is attribute 9, which is 16 by default. The module has to provide a buffer
         of that size at byte 16 of the request, or a null pointer if it wants only the number. */
      if (nb) {
        /* The filler proves that a whole note was kept. The POINT test finds position 1 in the
           first four bytes and 0x5A in the byte after them. */
        memset(nb, 0x5A, (size_t)size);
        wr32(nb, 0, (uint32_t)d->cur);
      }
      /* The current position goes back in the same field that carries the target of an absolute
         read, so it overwrites what the caller had put there. */
      wr64(req, 32, (uint64_t)(int64_t)d->cur);
      return 0;
    }
    default:
      ih_fail("engine: unexpected operation code %d", op);
      return (int32_t)0x80000805;
  }
  /* Reached only after a successful read. The record begins with the observation number, and its
     address goes into byte 24 of the request. */
  d->record[0] = (uint8_t)d->cur;
  memcpy(req + 24, &rec, 8);
  return 0;
}

/* Logs the request fields the checks use: the saved note at 8, the note buffer at 16, the
   operation at 48, the number at 32 and the flags at 44. It has to run before engine_op, which
   overwrites the number for operation 7. */
static void log_req(ih_call* c, const uint8_t* req) {
  c->p[0] = req;
  c->p[1] = rdptr(req, 8);
  c->p[2] = rdptr(req, 16);
  c->a[0] = (int32_t)rd32(req, 48);
  c->a[1] = (int64_t)rd64(req, 32);
  c->a[2] = (int32_t)rd32(req, 44);
}

static int32_t m_read_next(uint8_t* req) {
  ih_call* c = ih_log_direct(K_METHOD, 0);
  log_req(c, req);
  int32_t i = ds_index(rdptr(req, 0));
  if (i < 0) return (int32_t)0x80000805;
  /* A forced status returns before the engine acts, so position and record stay as they were.
     Entry 1 of the table does the same; the reads through vector 212 ignore this variable. */
  if (g_read_status) return g_read_status;
  return engine_op(&g_ds[i], req);
}
static int32_t m_read_abs(uint8_t* req) {
  ih_call* c = ih_log_direct(K_METHOD, 1);
  log_req(c, req);
  int32_t i = ds_index(rdptr(req, 0));
  if (i < 0) return (int32_t)0x80000805;
  if (g_read_status) return g_read_status;
  return engine_op(&g_ds[i], req);
}

/* ---- vector 212 ----------------------------------------------------------- */

static int32_t v212_read(uint8_t* req) {
  /* Relative positioning steps through this entry, while FETCH and absolute FETCHOBS use the
     method table. The difference lets SEQ tell the two ways of positioning apart. */
  ih_call* c = ih_enter(212, 12);
  log_req(c, req);
  int32_t i = ds_index(rdptr(req, 0));
  return i < 0 ? (int32_t)0x80000805 : engine_op(&g_ds[i], req);
}
static int32_t v212_note(uint8_t* req) {
  ih_call* c = ih_enter(212, 17);
  log_req(c, req);
  int32_t i = ds_index(rdptr(req, 0));
  if (i < 0) return (int32_t)0x80000805;
  /* A scripted status returns before the note buffer and the number are filled. */
  if (g_note_status) return g_note_status;
  return engine_op(&g_ds[i], req);
}
static int32_t v212_point(uint8_t* req) {
  ih_call* c = ih_enter(212, 18);
  log_req(c, req);
  int32_t i = ds_index(rdptr(req, 0));
  if (i < 0) return (int32_t)0x80000805;
  /* Keeps the note's bytes rather than its address, so that the check sees the content at the time
     of the call. Only operation 2 carries a note; the others may leave the pointer unset. */
  if (rd32(req, 48) == 2) memcpy(c->text, rdptr(req, 8), 16);
  if (g_point_status) return g_point_status;
  return engine_op(&g_ds[i], req);
}
static int32_t v212_close(void* ds, int32_t zero) {
  ih_call* c = ih_enter(212, 11);
  c->p[0] = ds;
  c->a[0] = zero;
  int32_t i = ds_index(ds);
  if (i >= 0) {
    /* Closing a data set that is not open is a test failure. The mark is cleared even when
       g_close_status makes the close report an error, so the data set can be opened again
       afterwards. */
    if (!g_ds[i].open) ih_fail("vector 212 entry 11: data set %d closed twice", i);
    g_ds[i].open = 0;
  }
  return g_close_status;
}
static int32_t v212_open(void** out, uint8_t* req) {
  ih_call* c = ih_enter(212, 53);
  c->p[0] = out;
  c->p[1] = req;
  c->a[0] = (int32_t)rd32(req, 120);
  memcpy(c->text, req + 50, rd16(req, 48) < 31 ? rd16(req, 48) : 31);
  /* From the fifth open on, status and request copy both use element 3, so the arrays are never
     overrun. */
  int32_t n = g_nopen < 4 ? g_nopen : 3;
  memcpy(g_open_req[n], req, 896);
  g_nopen++;
  if (g_open_status[n] < 0) return g_open_status[n];
  fds* d = &g_ds[0];
  if (d->open) d = &g_ds[1];
  if (d->open) ih_fail("vector 212 entry 53: both data sets are open");
  /* Index of the request belonging to the last successful open, for tests that have opened several
     times since begin(). */
  g_last_open = n;
  d->open = 1;
  *out = d;
  return g_open_status[n];
}
static int32_t v212_nvars(void* ds, int32_t* count) {
  ih_call* c = ih_enter(212, 59);
  c->p[0] = ds;
  int32_t i = ds_index(ds);
  if (i < 0) return (int32_t)0x80000805;
  *count = g_ds[i].nvars;
  return 0;
}
static int32_t v212_attr(void* ds, int32_t code, void* value) {
  ih_call* c = ih_enter(212, 50);
  c->p[0] = ds;
  c->a[0] = code;
  c->p[1] = value;
  int32_t i = ds_index(ds);
  /* The attribute code is checked before it is used as an index, so an unexpected query is
     reported by number instead of reading past the table. */
  if (i < 0 || code < 0 || code >= NATTR) {
    ih_fail("vector 212 entry 50: attribute code %d", code);
    return (int32_t)0x80000805;
  }
  fds* d = &g_ds[i];
  if (d->attr_status[code] < 0) return d->attr_status[code];
  /* A null address asks only for the status; OPEN does this for attribute 39. */
  if (value) {
    if (code == 56) { /* sort record stays in host memory: pointer copied out */
      /* Copies the full 24 bytes whatever size was set. The key list is not copied, only its
         address at byte 16, so a test must keep the key array alive while the attribute is
         queried. */
      memcpy(value, d->attr[code], 24);
    } else {
      memcpy(value, d->attr[code], (size_t)d->attr_size[code]);
    }
  }
  return d->attr_status[code];
}
static void v212_release(void* req, int32_t one, int32_t zero) {
  ih_call* c = ih_enter(212, 85);
  c->p[0] = req;
  c->a[0] = one;
  c->a[1] = zero;
}
static void v46_release(void* area) {
  ih_call* c = ih_enter(46, 44);
  c->p[0] = area;
}
static int32_t v212_getchar(void* ds, int32_t varnum, int32_t len, char* buf) {
  ih_call* c = ih_enter(212, 20);
  c->p[0] = ds;
  c->a[0] = varnum;
  c->a[1] = len;
  c->p[1] = buf;
  int32_t i = ds_index(ds);
  if (i < 0) return (int32_t)0x80000805;
  char v[64];
  /* The text encodes both variable number and observation, such as "v2-1" for variable 2 at
     observation 1. A check on it therefore proves that the right column was read at the right
     position. */
  snprintf(v, sizeof v, "v%d-%d      ", varnum, g_ds[i].cur);
  /* Writes at most 12 bytes even when the caller asks for more. The test with a 2000-byte variable
     checks only the lengths passed, not the text. */
  memcpy(buf, v, (size_t)(len < 12 ? len : 12));
  return 0;
}
static int32_t v212_getnum(void* ds, int32_t varnum, double* out) {
  ih_call* c = ih_enter(212, 21);
  c->p[0] = ds;
  c->a[0] = varnum;
  c->p[1] = out;
  int32_t i = ds_index(ds);
  if (i < 0) return (int32_t)0x80000805;
  /* Fails before the result is written, so a value that appears in a test after this status can
     only come from the module. */
  if (g_getnum_status) return g_getnum_status;
  *out = g_ds[i].cur * 10 + varnum;
  return 0;
}
/* Finds a variable by exact, case-sensitive name and gives its 1-based number. Because nothing is
   folded or trimmed here, "b   " is found only if the module has already turned it into "B" with
   length 1. */
static int32_t v212_varfind(void* ds, const char* name, int32_t len, int32_t* out, int32_t zero) {
  ih_call* c = ih_enter(212, 60);
  c->p[0] = ds;
  c->a[0] = len;
  c->a[1] = zero;
  memcpy(c->text, name, (size_t)(len > 0 ? (len < 31 ? len : 31) : 0));
  int32_t i = ds_index(ds);
  if (i < 0) return (int32_t)0x80000805;
  if (g_varfind_status) return g_varfind_status;
  for (int32_t v = 0; v < g_ds[i].nvars; v++) {
    if ((int32_t)strlen(g_ds[i].vars[v].name) == len && !memcmp(g_ds[i].vars[v].name, name, (size_t)len)) {
      *out = v + 1;
      return 0;
    }
  }
  return (int32_t)0x8001F82D;
}

/* Logs what the binding holds at the moment of the call: the record address at 40 and the word at
   48. The test can then show that the module stored the record and cleared the word before it
   called the routine. */
static void copy_routine(void* obj) {
  ih_call* c = ih_log_direct(K_COPY, 0);
  c->p[0] = obj;
  c->p[1] = rdptr(g_bind.b, 40);
  c->a[0] = (int64_t)rd64(g_bind.b, 48);
}
static int32_t v212_bind_create(void* ds, int32_t nvars, void** field) {
  ih_call* c = ih_enter(212, 63);
  c->p[0] = ds;
  c->a[0] = nvars;
  c->p[1] = field;
  /* The first two exits leave the caller's field untouched and create nothing: one reports
     failure, the other success with an empty field, which the module has to treat as no binding. */
  if (g_bind_create_status) return g_bind_create_status;
  if (g_bind_leave_empty) return 0;
  if (g_bind.live) ih_fail("vector 212 entry 63: a binding is still alive");
  memset(&g_bind, 0, sizeof g_bind);
  g_bind.live = 1;
  g_binds_created++;
  void* holder = g_bind.holder;
  void* cobj = g_bind.copy_obj;
  g_bind.copy_obj[0] = (void*)(uintptr_t)copy_routine;
  memcpy(g_bind.b + 16, &holder, 8);
  memcpy(g_bind.b + 32, &cobj, 8);
  /* A nonzero pattern, so that the module's clearing of this word before the copy routine is
     visible in the log. */
  wr64(g_bind.b, 48, 0x1111111111111111ULL);
  /* The flag bit and the record pointer in the holder are set together, as both are needed to
     steer the module to the copy routine instead of entry 27. */
  g_bind.b[64] = g_bind_direct ? 1 : 0;
  void* rec = g_record_copy;
  if (g_bind_direct) memcpy(g_bind.holder + 32, &rec, 8);
  *field = g_bind.b;
  return 0;
}
/* Binds one variable to its storage. Nothing is stored; the logged arguments are what the tests
   compare, with storage in p[1], length in a[2] and kind in a[3]. */
static int32_t v212_bind_var(void* b, int32_t varnum, int32_t zero, void* storage, int32_t len, int32_t kind,
                             int32_t z1, int32_t z2) {
  ih_call* c = ih_enter(212, 61);
  c->p[0] = b;
  c->a[0] = varnum;
  c->a[1] = zero;
  c->p[1] = storage;
  c->a[2] = len;
  c->a[3] = kind;
  c->a[4] = z1;
  c->a[5] = z2;
  return g_bindvar_status;
}
static int32_t v212_bind_finish(void* b) {
  ih_call* c = ih_enter(212, 62);
  c->p[0] = b;
  return 0;
}
static int32_t v212_bind_transfer(void* b, int32_t zero) {
  ih_call* c = ih_enter(212, 27);
  c->p[0] = b;
  c->a[0] = zero;
  return g_bindtransfer_status;
}
static int32_t v212_bind_free(void* b) {
  ih_call* c = ih_enter(212, 23);
  c->p[0] = b;
  if (b != (void*)g_bind.b || !g_bind.live) ih_fail("vector 212 entry 23: %p is no live binding", b);
  /* A failed release leaves the binding marked live on the host's side, although the module is
     expected to forget it. The next script_reset wipes it. */
  if (g_bindfree_status >= 0) g_bind.live = 0;
  return g_bindfree_status;
}

/* ---- vector 243 ----------------------------------------------------------- */

static int32_t v243_find(const char* name, int32_t len, uint8_t* rec) {
  /* Looks up a DATA step variable by exact name among the first g_nstep entries. On success it
     fills a 192-byte record with the type at 0, the length at 2 and the storage address at 160;
     otherwise it returns 1 and leaves the record alone. */
  ih_call* c = ih_enter(243, 3);
  c->a[0] = len;
  c->p[0] = rec;
  memcpy(c->text, name, (size_t)(len > 0 ? (len < 31 ? len : 31) : 0));
  for (int32_t i = 0; i < g_nstep; i++) {
    svar* v = &g_step[i];
    if ((int32_t)strlen(v->name) == len && !memcmp(v->name, name, (size_t)len)) {
      memset(rec, 0, 192);
      rec[0] = v->type;
      memcpy(rec + 2, &v->len, 2);
      void* st;
      if (v->type == 1) {
        /* A numeric variable is handed out as the address of its double, a character variable as
           the address of a descriptor. The module must follow the descriptor to the text before
           binding, which the fetch test checks. */
        st = &v->num;
      } else {
        v->cv.capacity = v->len;
        v->cv.length = v->len;
        v->cv.text = v->text;
        st = &v->cv;
      }
      memcpy(rec + 160, &st, 8);
      return 0;
    }
  }
  return 1;
}

/* ---- vector 48 ------------------------------------------------------------ */

static int32_t v48_varinfo(void* ds, int32_t varnum, uint8_t** out) {
  ih_call* c = ih_enter(48, 42);
  c->p[0] = ds;
  c->a[0] = varnum;
  int32_t i = ds_index(ds);
  if (i < 0) return (int32_t)0x80000805;
  /* Variable numbers are 1-based, so 0 and nvars + 1 are both refused, with the same status that
     an unknown name gets from v212_varfind. */
  if (varnum < 1 || varnum > g_ds[i].nvars) return (int32_t)0x8001F82D;
  fvar* v = &g_ds[i].vars[varnum - 1];
  /* Returned before the descriptor address is stored, so on any nonzero status the caller's
     pointer keeps its old value. */
  if (v->info_status) return v->info_status;
  *out = v->desc;
  return 0;
}
static int32_t v48_readfailed(void* req, int32_t status, int32_t one) {
  ih_call* c = ih_enter(48, 39);
  c->p[0] = req;
  c->a[0] = status;
  c->a[1] = one;
  /* Passes the read status through unless a test supplies another one. A different value shows
     that the module reports what this entry decided, not the original status. */
  return g_readfailed_ret ? g_readfailed_ret : status;
}
static int32_t v48_lookup(void* handle, uint8_t* rec) {
  ih_call* c = ih_enter(48, 71);
  c->p[0] = handle;
  c->p[1] = rec;
  memcpy(c->text, rec, 8);
  if (g_lookup_status) return g_lookup_status;
  /* A blank library name becomes WORK in place. This is why the insert for a rejected one-part
     name shows WORK. */
  if (!memcmp(rec, "        ", 8)) memcpy(rec, "WORK    ", 8);
  return 0;
}
static int32_t v48_member(void* handle, const uint8_t* rec) {
  ih_call* c = ih_enter(48, 85);
  c->p[0] = handle;
  memcpy(g_member_rec, rec, 120);
  return g_member_status;
}
static int32_t v48_catopen(const uint8_t* req, void** out) {
  ih_call* c = ih_enter(48, 142);
  c->a[0] = (int32_t)rd32(req, 312);
  /* The log text joins the 8-byte library at 0 with the first 16 bytes of the catalog name at 10;
     the access code comes from byte 312. */
  memcpy(c->text, req, 8);
  memcpy(c->text + 8, req + 10, 16);
  int32_t n = g_ncatopen < 2 ? g_ncatopen : 1;
  memcpy(g_cat_req[n], req, 328);
  g_ncatopen++;
  if (g_catopen_status[n] < 0) return g_catopen_status[n];
  *out = g_catalog_obj;
  return g_catopen_status[n];
}
static int32_t v48_entry(const uint8_t* req) {
  ih_call* c = ih_enter(48, 128);
  c->p[0] = rdptr(req, 0);
  /* The 50 bytes cover the catalog handle at 0, the entry name length at 8, the name from 10 and
     the entry type at 42. */
  memcpy(g_entry_req, req, 50);
  return g_entry_status;
}
static int32_t v48_catclose(void* cat, int32_t zero) {
  ih_call* c = ih_enter(48, 35);
  c->p[0] = cat;
  c->a[0] = zero;
  return 0;
}
/* Walks the scripted libraries. The iterator is the index of the next library, and 0x801 ends the
   walk. It moves on before a scripted status is returned, so a library that reports an error is
   not visited again. */
static int32_t v48_nextlib(void* handle, uint64_t* iter, uint8_t* rec) {
  ih_call* c = ih_enter(48, 104);
  c->p[0] = handle;
  c->a[0] = (int64_t)*iter;
  if (*iter >= (uint64_t)g_nlibs) return 0x801;
  flib* l = &g_libs[*iter];
  (*iter)++;
  if (l->status) return l->status;
  memset(rec, 0, 256);
  memset(rec, ' ', 8);
  memcpy(rec, l->name, strlen(l->name));
  /* Byte 36 marks a concatenation and the word at 56 gives its member count. The LIBREF tests vary
     these two to choose between a direct open, a walk over the members and no open at all. */
  rec[36] = (uint8_t)(l->concat ? 1 : 0);
  wr32(rec, 56, (uint32_t)l->members);
  return 0;
}
/* The handle is stored even when the scripted status is a failure. The module has to go by the
   status and must not close after a failed open. */
static int32_t v48_libopen(void* handle, const char* lib8, void** out, int64_t member) {
  ih_call* c = ih_enter(48, 73);
  c->p[0] = handle;
  memcpy(c->text, lib8, 8);
  c->a[0] = member;
  *out = g_catalog_obj;
  return g_libopen_status;
}
static int32_t v48_libclose(void* handle, const char* lib8, void* lib, int64_t member) {
  ih_call* c = ih_enter(48, 72);
  c->p[0] = handle;
  memcpy(c->text, lib8, 8);
  c->p[1] = lib;
  c->a[0] = member;
  return 0;
}
static int32_t v48_nextmember(void* handle, uint64_t* iter, void* rec) {
  ih_call* c = ih_enter(48, 83);
  c->p[0] = handle;
  c->p[1] = rec;
  c->a[0] = (int64_t)*iter;
  /* A scripted failure leaves the iterator where it is. On success it becomes 1 after the first
     call, which is the member number LIBREF then passes to the open. */
  if (g_nextmem_status) return g_nextmem_status;
  (*iter)++;
  return 0;
}
static int32_t v48_clear(void* handle, const char* lib8) {
  ih_call* c = ih_enter(48, 74);
  c->p[0] = handle;
  memcpy(c->text, lib8, 8);
  return g_clear_status;
}
static int32_t v48_assign(void* handle, const char* lib8, const char* engine8, const char* path, int32_t len,
                          int32_t paren, void* scanner) {
  ih_call* c = ih_enter(48, 103);
  c->p[0] = handle;
  memcpy(c->text, lib8, 8);
  memcpy(g_assign_engine, engine8, 8);
  /* The engine name arrives as 8 blank-padded bytes without a terminator; adding one lets the
     tests compare it with strcmp. */
  g_assign_engine[8] = 0;
  memset(g_assign_path, 0, sizeof g_assign_path);
  /* The path is cut at 63 characters so that the cleared buffer keeps its terminator. A null path
     or length 0 leaves it empty. */
  if (path && len > 0) memcpy(g_assign_path, path, (size_t)(len < 63 ? len : 63));
  c->a[0] = len;
  g_assign_paren = paren;
  g_assign_scanner = scanner;
  return g_assign_status;
}

/* ---- vector 39 ------------------------------------------------------------ */

/* Renders the module's formats: %1z, %*s, %*b, %d. */
static int32_t v39_format(void* handle, char* buffer, int32_t capacity, const char* format, ...) {
  /* Renders into a local buffer, keeps a full copy in g_formatted for the checks, and gives the
     caller at most capacity bytes without a terminator. The returned length is what the caller
     must use. */
  ih_call* c = ih_enter(39, 95);
  c->p[0] = handle;
  c->p[1] = buffer;
  c->a[0] = capacity;
  char out[600];
  int32_t n = 0;
  va_list ap;
  va_start(ap, format);
  for (const char* f = format; *f && n < 500; f++) {
    if (*f != '%') {
      out[n++] = *f;
      continue;
    }
    /* Consumes no argument and prints nothing. */
    if (!strncmp(f, "%1z", 3)) {
      f += 2;
    } else if (!strncmp(f, "%*s", 3) || !strncmp(f, "%*b", 3)) {
      int len = va_arg(ap, int);
      const char* s = va_arg(ap, const char*);
      if (f[2] == 'b')
        while (len > 0 && s[len - 1] == ' ') len--;
      for (int i = 0; i < len && n < 500; i++) out[n++] = s[i];
      f += 2;
    } else if (!strncmp(f, "%d", 2)) {
      n += snprintf(out + n, 20, "%d", va_arg(ap, int));
      f += 1;
    } else {
      out[n++] = *f;
    }
  }
  va_end(ap);
  out[n] = 0;
  memcpy(g_formatted, out, (size_t)n + 1 < sizeof g_formatted ? (size_t)n + 1 : sizeof g_formatted - 1);
  g_formatted[sizeof g_formatted - 1] = 0;
  memcpy(c->text, out, (size_t)n < sizeof c->text - 1 ? (size_t)n : sizeof c->text - 1);
  /* The cut applies only to the caller's buffer. g_formatted and the log were filled above, so a
     test can see the whole message even when the caller's area is short. */
  if (n > capacity) n = capacity;
  memcpy(buffer, out, (size_t)n);
  return n;
}

static void v39_message(void* task, int32_t group, int32_t number, ...) {
  ih_call* c = ih_enter(39, 125);
  c->p[0] = task;
  c->a[0] = group;
  c->a[1] = number;
  va_list ap;
  va_start(ap, number);
  /* The variable arguments must be read in the order and with the types the module passes: name,
     int, text address, int. Changing one read would shift all those after it. */
  const char* fname = va_arg(ap, const char*);
  c->a[2] = va_arg(ap, int);
  c->p[1] = va_arg(ap, const char*);
  c->a[3] = va_arg(ap, int);
  va_end(ap);
  snprintf(c->text, sizeof c->text, "%s", fname ? fname : "");
}

/* Splits at dots (quoted text stays whole); places the parts as the host
 * does: asked for two, one part goes to the second buffer; asked for four,
 * one or two parts go to the third and fourth buffers. */
static int32_t v39_parse(int32_t kind, const char* text, int32_t len, int32_t* count, int32_t nparts, uint8_t* p1,
                         uint8_t* p2, uint8_t* p3, uint8_t* p4) {
  /* Splits first, then checks all parts, then places them. A rejected name therefore leaves the
     part buffers and the count unchanged. */
  ih_call* c = ih_enter(39, 182);
  c->a[0] = kind;
  c->a[1] = len;
  c->a[2] = nparts;
  memcpy(c->text, text, (size_t)(len > 0 ? (len < 31 ? len : 31) : 0));
  g_parse_p[0] = p1;
  g_parse_p[1] = p2;
  g_parse_p[2] = p3;
  g_parse_p[3] = p4;
  if (g_parse_status) return g_parse_status;
  const char* part[5];
  int32_t plen[5], np = 0, start = 0, q = 0;
  /* The loop runs one step past the text, so that the last part is closed by the same code as a
     part ending at a dot. */
  for (int32_t i = 0; i <= len; i++) {
    /* Either quote character toggles the quoted state, and dots inside are not separators.
       "/x(y.d" in double quotes is thus one part of 8 characters, quotes included. */
    if (i < len && (text[i] == '"' || text[i] == '\'')) q = !q;
    if (i == len || (text[i] == '.' && !q)) {
      if (np == 5) return (int32_t)0x8041F811;
      part[np] = text + start;
      plen[np++] = i - start;
      start = i + 1;
    }
  }
  for (int32_t i = 0; i < np; i++) {
    /* A part must have 1 to 32 characters and no exclamation mark. The tests use the mark, as in
       "a!b", to get a name rejected on purpose. */
    if (plen[i] < 1 || plen[i] > 32 || memchr(part[i], '!', (size_t)plen[i])) return (int32_t)0x8041F811;
  }
  if (np > nparts) return (int32_t)0x8041F811;
  uint8_t* dest[4] = {p1, p2, p3, p4};
  /* Examples: "mem" asked for in two parts goes to p2, "_LAST_" asked for in four goes to p3, and
     "lib.mem" in four goes to p3 and p4. With three or four parts filling starts at p1, so "l.c.e"
     lands in p1 to p3. */
  int32_t first = 0;
  if (nparts == 2 && np == 1) first = 1;
  if (nparts == 4 && np <= 2) first = 2;
  for (int32_t i = 0; i < np; i++) {
    uint8_t* d = dest[first + i];
    if (!d) {
      ih_fail("name parser: part buffer %d is null", first + i + 1);
      return (int32_t)0x80000805;
    }
    /* A part buffer is 34 bytes: a two-byte length, then 32 characters padded with blanks. */
    int16_t l = (int16_t)plen[i];
    memcpy(d, &l, 2);
    memset(d + 2, ' ', 32);
    memcpy(d + 2, part[i], (size_t)plen[i]);
    /* Quoted parts keep their case; all others become upper case. The request checks expect "LIB"
       and "MEM" for "lib.mem" because of this step. */
    if (part[i][0] != '"' && part[i][0] != '\'')
      for (int32_t j = 0; j < plen[i]; j++) d[2 + j] = (uint8_t)toupper(d[2 + j]);
  }
  *count = np;
  return 0;
}

static int32_t v39_formatnum(uint8_t* req) {
  /* The request holds pointers to the value at 8 and to the output at 24, and its four integers
     are logged in the order of their offsets 0, 4, 16 and 32. */
  ih_call* c = ih_enter(39, 184);
  c->a[0] = (int32_t)rd32(req, 0);
  c->a[1] = (int32_t)rd32(req, 4);
  c->a[2] = (int32_t)rd32(req, 16);
  c->a[3] = (int32_t)rd32(req, 32);
  double v = rddbl(rdptr(req, 8), 0);
  char tmp[40];
  /* Right-justified in 12 characters: 11 becomes ten blanks and "11". The assignment test expects
     "A=11", so the module has to strip the blanks. */
  snprintf(tmp, sizeof tmp, "%12g", v);
  memcpy(rdptr(req, 24), tmp, 12);
  return 0;
}

static int32_t v39_checkname(int32_t kind, const char* text, int32_t len) {
  /* Returns 0 for a valid name and 1 otherwise. Trailing blanks are ignored; then 1 to 32
     characters are needed, starting with a letter or underscore and going on with letters, digits
     or underscores. So "b   " passes and "1x" does not. */
  ih_call* c = ih_enter(39, 188);
  c->a[0] = kind;
  c->a[1] = len;
  memcpy(c->text, text, (size_t)(len > 0 ? (len < 31 ? len : 31) : 0));
  while (len > 0 && text[len - 1] == ' ') len--;
  if (len < 1 || len > 32) return 1;
  for (int32_t i = 0; i < len; i++) {
    char ch = text[i];
    int ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' || (i > 0 && ch >= '0' && ch <= '9');
    if (!ok) return 1;
  }
  return 0;
}

/* ---- vector 40: option scanner ------------------------------------------- */

typedef struct ftoken {
  _Alignas(8) uint8_t t[64]; /* 16 kind, 42 length, 48 text */
  /* Terminated by the clearing in tok_set, so a token must stay shorter than 40 characters. The
     option parser compares it with strcmp. */
  char text[40];
} ftoken;
/* One scanner with its tokens cut in advance. pos is the next token to deliver, last the one
   delivered most recently, which the option parser looks at, and end the token given once the list
   is used up. */
typedef struct fscanner {
  int32_t live, started, mode;
  ftoken tok[40];
  int32_t ntok, pos;
  ftoken end;
  ftoken* last;
} fscanner;
static fscanner g_scan;

/* Sets kind, length and text address at the offsets the module reads. The address points to the
   token's own text, so a token must be filled where it will stay and not copied. */
static void tok_set(ftoken* k, int16_t kind, const char* s, int32_t n) {
  memset(k, 0, sizeof *k);
  memcpy(k->text, s, (size_t)n);
  memcpy(k->t + 16, &kind, 2);
  uint16_t l = (uint16_t)n;
  memcpy(k->t + 42, &l, 2);
  const char* p = k->text;
  memcpy(k->t + 48, &p, 8);
}

static void* v40_create(void* service) {
  ih_call* c = ih_enter(40, 26);
  c->p[0] = service;
  if (g_scan.live) ih_fail("vector 40 entry 26: a scanner is still alive");
  memset(&g_scan, 0, sizeof g_scan);
  g_scan.live = 1;
  /* The end marker has kind -69 and length 0. It exists from creation on, so a read from a scanner
     without text is answered too. */
  tok_set(&g_scan.end, -69, "", 0);
  return &g_scan;
}
static void v40_start(void* s) {
  ih_call* c = ih_enter(40, 22);
  c->p[0] = s;
  g_scan.started = 1;
}
static void v40_text(void* s, const char* text, int32_t len) {
  ih_call* c = ih_enter(40, 20);
  c->p[0] = s;
  c->a[0] = len;
  memcpy(c->text, text, (size_t)(len > 0 ? (len < 31 ? len : 31) : 0));
  /* New text replaces all tokens and starts again at the first one. */
  g_scan.ntok = g_scan.pos = 0;
  for (int32_t i = 0; i < len && g_scan.ntok < 40;) {
    if (text[i] == ' ') {
      i++;
      continue;
    }
    int32_t j = i;
    while (j < len && (isalnum((unsigned char)text[j]) || text[j] == '_')) j++;
    if (j == i) j = i + 1;
    /* Kind 2 marks a single special character and kind 1 a word. A lone digit or letter is a word
       because isalnum accepts it. */
    tok_set(&g_scan.tok[g_scan.ntok++], j - i == 1 && !isalnum((unsigned char)text[i]) ? 2 : 1, text + i, j - i);
    i = j;
  }
}
static void v40_mode(void* s, int32_t mode) {
  ih_call* c = ih_enter(40, 39);
  c->p[0] = s;
  c->a[0] = mode;
  g_scan.mode = mode;
}
static uint8_t* next_token(void) {
  /* Past the last token the end marker is returned again and again, so a caller that reads too far
     does not leave the array. Entries 31 and 35 both come here and advance the same position. */
  g_scan.last = g_scan.pos < g_scan.ntok ? &g_scan.tok[g_scan.pos++] : &g_scan.end;
  return g_scan.last->t;
}
static uint8_t* v40_get(void* s, int64_t a, int64_t b, int64_t c3) {
  ih_call* c = ih_enter(40, 35);
  c->p[0] = s;
  c->a[0] = a;
  c->a[1] = b;
  c->a[2] = c3;
  return next_token();
}
static uint8_t* v40_next(void* s) {
  ih_call* c = ih_enter(40, 31);
  c->p[0] = s;
  return next_token();
}
static void v40_stop(void* s) {
  ih_call* c = ih_enter(40, 21);
  c->p[0] = s;
}
static void v40_free(void* s) {
  ih_call* c = ih_enter(40, 27);
  c->p[0] = s;
  /* Only the live mark is cleared. end() checks it after each test, so an error path that skips
     this call is caught. */
  g_scan.live = 0;
}
static void* v40_scope(void* task) {
  ih_call* c = ih_enter(40, 277);
  c->p[0] = task;
  return g_scope;
}

/* Option parser: an option is a word, optionally '=' and a value, a value
 * in parentheses running to the matching one. Option BAD fails. */
static int32_t v212_options(int32_t four, void* scanner, int32_t* count, void* req, int32_t one) {
  ih_call* c = ih_enter(212, 82);
  c->a[0] = four;
  c->p[0] = scanner;
  c->a[1] = *count;
  c->p[1] = req;
  c->a[2] = one;
  /* Works on the token the module read last and only looks ahead in the list. It reports how many
     further tokens belong to the option, and the module must read that many itself. */
  ftoken* t = g_scan.last;
  if (!t) return (int32_t)0x80000805;
  memcpy(c->text, t->text, sizeof c->text - 1);
  /* Both spellings are listed because the scanner does not change case. The failure leaves the
     caller's count unchanged. */
  if (!strcmp(t->text, "BAD") || !strcmp(t->text, "bad")) return (int32_t)0x80401017;
  int32_t p = g_scan.pos, used = 0;
  if (p < g_scan.ntok && g_scan.tok[p].text[0] == '=') {
    p++;
    used++;
    if (p < g_scan.ntok && g_scan.tok[p].text[0] == '(') {
      /* Counts nested parentheses so that the value ends at the matching one. For where=(x>1) the
         count is 6: the equals sign, the opening parenthesis, x, >, 1 and the closing parenthesis. */
      int32_t depth = 0;
      do {
        if (g_scan.tok[p].text[0] == '(') depth++;
        if (g_scan.tok[p].text[0] == ')') depth--;
        p++;
        used++;
      } while (depth > 0 && p < g_scan.ntok);
    } else {
      used++;
    }
  }
  *count = used;
  return 0;
}

static int32_t v49_assign(void* scope, const char* name, int32_t len, const char* value, int32_t vlen, int32_t kind,
                          char* msg) {
  ih_call* c = ih_enter(49, 31);
  c->p[0] = scope;
  c->a[0] = len;
  c->a[1] = vlen;
  c->a[2] = kind;
  memcpy(c->text, name, (size_t)(len > 0 ? (len < 31 ? len : 31) : 0));
  /* The chosen name fails with a blank-padded message of 256 bytes. The test expects an insert of
     16 bytes, the length of the text without its padding. */
  if (g_assign_fail && (int32_t)strlen(g_assign_fail) == len && !memcmp(g_assign_fail, name, (size_t)len)) {
    memset(msg, ' ', 256);
    memcpy(msg, "NO SUCH VARIABLE", 16);
    return -1;
  }
  /* Entries beyond the eighth are dropped while the call still succeeds. */
  if (g_nassigned < 8) {
    snprintf(g_assigned[g_nassigned++], 80, "%.*s=%.*s", len, name, vlen < 60 ? vlen : 60, value);
  }
  return 0;
}

/* Reallocation: the enlarged block keeps the old bytes, the added ones are zero. */
static void* v39_realloc(ih_pool* pool, void* old, int32_t minus_one, int64_t size, int32_t flags) {
  ih_call* c = ih_enter(39, 34);
  c->p[0] = pool;
  c->p[1] = old;
  c->a[0] = minus_one;
  c->a[1] = size;
  c->a[2] = flags;
  int64_t old_size = 0;
  if (old) {
    /* Looks up the old block to learn its size, as the caller passes only the new one. A pointer
       the pool does not know is reported and refused. */
    const ih_block* b = ih_pool_find(pool, old);
    if (!b) {
      ih_fail("vector 39 entry 34: %p is no live block of the pool", old);
      return NULL;
    }
    old_size = b->size;
  }
  /* The new block is taken before the old one is released, so when the allocation fails the old
     block and its contents are still there. */
  uint8_t* n = pool->alloc(pool, size, 8198);
  if (!n) return NULL;
  if (old) {
    /* Copies the smaller of the two sizes, so a shrinking request does not write past the new
       block. */
    memcpy(n, old, (size_t)(old_size < size ? old_size : size));
    pool->release(pool, old, old_size, 0);
  }
  return n;
}

/* Message inserts: the texts usually live on the module's stack, so the
 * host keeps copies for the checks. */
static uint8_t g_insert_copy[64][4][256];
/* Counts on through all groups and is never reset; the row is this number modulo 64. A logged
   insert pointer stays good until 64 more insert calls have been made. */
static int32_t g_ninserts;
static void v0_inserts_copied(int32_t count, ...) {
  ih_call* c = ih_enter(0, 144);
  uint8_t(*store)[256] = g_insert_copy[g_ninserts++ % 64];
  c->a[0] = count;
  va_list ap;
  va_start(ap, count);
  for (int32_t i = 0; i < count && i < 4; i++) {
    const void* p = va_arg(ap, const void*);
    int len = va_arg(ap, int);
    /* Clears first, so that a short insert is followed by zeros rather than by bytes of an older
       one. */
    memset(store[i], 0, 256);
    if (p && len > 0) memcpy(store[i], p, (size_t)(len < 256 ? len : 256));
    c->p[i] = store[i];
    /* Logs the length as it was passed, even when the copy was cut at 256 bytes. The lengths
       follow the count, so insert i has its length in a[1 + i]. */
    c->a[1 + i] = len;
  }
  va_end(ap);
}

/* Puts the scripted functions into the vector table. It has to run before the first group, because
   the groups change only script variables and never the table. */
static void install_entries(void) {
  ih_vector_set(0, 144, (ih_fn)v0_inserts_copied);
  ih_vector_set(39, 34, (ih_fn)v39_realloc);
  ih_vector_set(39, 95, (ih_fn)v39_format);
  ih_vector_set(39, 125, (ih_fn)v39_message);
  ih_vector_set(39, 182, (ih_fn)v39_parse);
  ih_vector_set(39, 184, (ih_fn)v39_formatnum);
  ih_vector_set(39, 188, (ih_fn)v39_checkname);
  ih_vector_set(40, 20, (ih_fn)v40_text);
  ih_vector_set(40, 21, (ih_fn)v40_stop);
  ih_vector_set(40, 22, (ih_fn)v40_start);
  ih_vector_set(40, 26, (ih_fn)v40_create);
  ih_vector_set(40, 27, (ih_fn)v40_free);
  ih_vector_set(40, 31, (ih_fn)v40_next);
  ih_vector_set(40, 35, (ih_fn)v40_get);
  ih_vector_set(40, 39, (ih_fn)v40_mode);
  ih_vector_set(40, 277, (ih_fn)v40_scope);
  ih_vector_set(46, 44, (ih_fn)v46_release);
  ih_vector_set(48, 35, (ih_fn)v48_catclose);
  ih_vector_set(48, 39, (ih_fn)v48_readfailed);
  ih_vector_set(48, 42, (ih_fn)v48_varinfo);
  ih_vector_set(48, 71, (ih_fn)v48_lookup);
  ih_vector_set(48, 72, (ih_fn)v48_libclose);
  ih_vector_set(48, 73, (ih_fn)v48_libopen);
  ih_vector_set(48, 74, (ih_fn)v48_clear);
  ih_vector_set(48, 83, (ih_fn)v48_nextmember);
  ih_vector_set(48, 85, (ih_fn)v48_member);
  ih_vector_set(48, 103, (ih_fn)v48_assign);
  ih_vector_set(48, 104, (ih_fn)v48_nextlib);
  ih_vector_set(48, 128, (ih_fn)v48_entry);
  ih_vector_set(48, 142, (ih_fn)v48_catopen);
  ih_vector_set(49, 31, (ih_fn)v49_assign);
  ih_vector_set(212, 11, (ih_fn)v212_close);
  ih_vector_set(212, 12, (ih_fn)v212_read);
  ih_vector_set(212, 17, (ih_fn)v212_note);
  ih_vector_set(212, 18, (ih_fn)v212_point);
  ih_vector_set(212, 20, (ih_fn)v212_getchar);
  ih_vector_set(212, 21, (ih_fn)v212_getnum);
  ih_vector_set(212, 23, (ih_fn)v212_bind_free);
  ih_vector_set(212, 27, (ih_fn)v212_bind_transfer);
  ih_vector_set(212, 50, (ih_fn)v212_attr);
  ih_vector_set(212, 53, (ih_fn)v212_open);
  ih_vector_set(212, 59, (ih_fn)v212_nvars);
  ih_vector_set(212, 60, (ih_fn)v212_varfind);
  ih_vector_set(212, 61, (ih_fn)v212_bind_var);
  ih_vector_set(212, 62, (ih_fn)v212_bind_finish);
  ih_vector_set(212, 63, (ih_fn)v212_bind_create);
  ih_vector_set(212, 82, (ih_fn)v212_options);
  ih_vector_set(212, 85, (ih_fn)v212_release);
  ih_vector_set(243, 3, (ih_fn)v243_find);
}

/* ======================================================================== */
/* Calling the module                                                       */
/* ======================================================================== */

enum {
  /* The order is fixed: cn and cc add 1 to these numbers to find the function in g_impl. A new
     name in the middle would redirect every call after it. */
  F_OPEN,
  F_CLOSE,
  F_ATTRC,
  F_ATTRN,
  F_EXIST,
  F_DSNAME,
  F_FETCH,
  F_FETCHOBS,
  F_GETVARC,
  F_GETVARN,
  F_SET,
  F_REWIND,
  F_NOTE,
  F_POINT,
  F_DROPNOTE,
  F_CUROBS,
  /* This and the next three must stay adjacent, as group_variables reaches them as F_VARFMT + 0 to
     3. */
  F_VARFMT,
  F_VARFORMAT,
  F_VARINFMT,
  F_VARINFORMAT,
  F_VARLABEL,
  F_VARLEN,
  F_VARLENGTH,
  F_VARTRANSCODE,
  F_VARNAME,
  F_VARNUM,
  F_VARTYPE,
  F_SYSRC,
  F_SYSMSG,
  F_LIBREF,
  F_LIBNAME,
  F_CEXIST
};

static ih_task* g_t;
/* A single argument frame is reused for all calls. The error flags in it belong to the last call,
   so they have to be checked before fr is called again. */
static ih_frame g_f;
static ih_charval g_argcv[8];
static double g_argnum[8];
static char g_argtext[8][400];
static char g_restext[600];
static ih_charval g_res;

/* Starts a new call by clearing the frame, and with it the argument count and all error flags. It
   must come before an, ac and aa, which append in order. */
static void fr(uint8_t kind) {
  memset(&g_f, 0, sizeof g_f);
  g_f.task = g_t->ctx;
  g_f.kind = kind;
}
/* Appends a numeric argument. The frame stores only an address, so the value is kept in a static
   array with one cell per argument position. */
static void an(double d) {
  int32_t i = g_f.argc++;
  g_argnum[i] = d;
  g_f.args[i].value = &g_argnum[i];
}
/* Appends a character argument with capacity and length equal to the string's length. No
   terminator is copied, so the module has to go by the length; the text may have at most 400
   characters. */
static void ac(const char* s) {
  int32_t i = g_f.argc++;
  size_t n = strlen(s);
  memcpy(g_argtext[i], s, n);
  g_argcv[i].capacity = (int64_t)n;
  g_argcv[i].length = (int64_t)n;
  g_argcv[i].text = g_argtext[i];
  g_f.args[i].value = &g_argcv[i];
}
/* Appends an argument that is present in the count but has no value, which is how the tests leave
   out one in the middle. */
static void aa(void) { g_f.args[g_f.argc++].value = NULL; }

/* Calls a function with a numeric result. The log is cleared just before the call, so SEQ and
   find_call see only what this call did, and pointers from an earlier find_call no longer describe
   their old call. */
static int32_t cn(int32_t idx, double* r) {
  ih_numfn fn;
  memcpy(&fn, &g_impl[idx + 1], sizeof fn);
  ih_calls_reset();
  return fn(&g_f, r);
}
static int32_t cc(int32_t idx, int64_t cap) {
  ih_charfn fn;
  memcpy(&fn, &g_impl[idx + 1], sizeof fn);
  /* The # filling and the impossible length -7 show whether the module wrote the result. A failing
     function must set length 0 explicitly to pass the checks. */
  memset(g_restext, '#', sizeof g_restext);
  g_res.capacity = cap;
  g_res.length = -7;
  g_res.text = g_restext;
  ih_calls_reset();
  return fn(&g_f, &g_res);
}
/* SET takes only the frame and has no result, so it needs its own function type. */
static int32_t cset(void) {
  int32_t (*fn)(ih_frame*);
  memcpy(&fn, &g_impl[F_SET + 1], sizeof fn);
  ih_calls_reset();
  return fn(&g_f);
}
static int32_t sysrc(void) {
  /* An implausible start value, so a call that stores nothing is not taken for SYSRC 0. */
  double r = 12345;
  ih_call_sysrc(g_t, &r);
  return (int32_t)r;
}
/* Returns the message text as a string in a static buffer that the next call overwrites. Reading
   the message also uses it up: a second call right after gives an empty text. */
static const char* sysmsg(void) {
  static char buf[600];
  ih_charval v = {512, 0, buf};
  memset(buf, 0, sizeof buf);
  ih_call_sysmsg(g_t, &v);
  buf[v.length > 0 && v.length < 512 ? v.length : 0] = 0;
  return buf;
}
static int res_is(const char* what, const char* expected) {
  size_t n = strlen(expected);
  /* Compares length and bytes together, so trailing blanks and a wrong length are both caught. */
  int ok = g_res.length == (int64_t)n && !memcmp(g_res.text, expected, n);
  return ih_check(ok, "%s: result '%.*s' (length %" PRId64 "), expected '%s'", what,
                  (int)(g_res.length > 0 && g_res.length < 200 ? g_res.length : 0), g_res.text, g_res.length, expected);
}

/* Outcome of a numeric call: status, result, SYSRC and the flagged argument (0: none). */
static void outcome(const char* what, int32_t st, double r, int32_t est, double er, int32_t erc, int32_t flagged) {
  /* Checks a numeric call in full. It should follow the call directly, since it reads the error
     flags in g_f, and sysrc gives the number left by the last function that failed or succeeded. */
  ih_check(st == est, "%s: status %d, expected %d", what, st, est);
  /* Compares bit patterns, because a missing value is a NaN and would never equal itself. */
  ih_check(dbl_bits(r) == dbl_bits(er), "%s: result %g, expected %g", what, r, er);
  /* Looks at all eight argument positions, so a flag on the wrong argument fails as well as a flag
     that is not there. */
  for (int32_t i = 0; i < 8; i++) {
    int want = flagged == i + 1;
    ih_check(g_f.args[i].error == want, "%s: error flag of argument %d is %d", what, i + 1, g_f.args[i].error);
  }
  int32_t rc = sysrc();
  ih_check(rc == erc, "%s: SYSRC %d, expected %d", what, rc, erc);
}

/* The logged sequence without the message formatting of SetStatus. */
static int seq_is(const char* what, const int32_t (*exp)[2], int32_t n) {
  int32_t got[256][2], m = 0;
  for (int32_t i = 0; i < ih_calls_count() && m < 256; i++) {
    const ih_call* c = ih_call_at(i);
    /* These entries are skipped, so whether a message was formatted does not affect the expected
       sequence. Tests of messages look at g_formatted or the inserts instead. */
    if (c->k == 39 && c->s == 104) continue;
    got[m][0] = c->k;
    got[m++][1] = c->s;
  }
  int ok = m == n;
  /* The comparison starts only if the counts agree and stops at the first difference; both
     sequences are then printed in full. */
  for (int32_t i = 0; ok && i < n; i++) ok = got[i][0] == exp[i][0] && got[i][1] == exp[i][1];
  if (!ok) {
    char b[2000];
    int32_t o = 0;
    for (int32_t i = 0; i < m && o < 1900; i++)
      o += snprintf(b + o, sizeof b - (size_t)o, " %d/%d", got[i][0], got[i][1]);
    b[o] = 0;
    char e[2000];
    o = 0;
    for (int32_t i = 0; i < n && o < 1900; i++)
      o += snprintf(e + o, sizeof e - (size_t)o, " %d/%d", exp[i][0], exp[i][1]);
    e[o] = 0;
    ih_fail("%s: host calls%s, expected%s", what, b, e);
  }
  return ok;
}
/* The pairs in braces contain commas, so the list has to be variadic. The static array gets its
   length from the pairs given, and no count has to be kept by hand. */
#define SEQ(what, ...)                                     \
  do {                                                     \
    static const int32_t e_[][2] = {__VA_ARGS__};          \
    seq_is(what, e_, (int32_t)(sizeof e_ / sizeof e_[0])); \
  } while (0)

static const ih_call* find_call(int32_t k, int32_t s, int32_t nth) {
  for (int32_t i = 0; i < ih_calls_count(); i++) {
    const ih_call* c = ih_call_at(i);
    /* nth counts from 0 and goes down only on a matching call, since the decrement is the last
       condition. A null result means there were fewer matches, and the tests use that to prove a
       call was not made. */
    if (c->k == k && c->s == s && nth-- == 0) return c;
  }
  return NULL;
}

static double open_ds(const char* name, const char* mode) {
  double r = -1;
  fr('h');
  if (name) ac(name);
  if (mode) ac(mode);
  int32_t st = cn(F_OPEN, &r);
  /* Only the status is checked here. OPEN can return status 0 with identifier 0, as it does for a
     bad mode, so callers that care compare the result. */
  if (st != 0) ih_fail("OPEN %s: status %d", name ? name : "()", st);
  return r;
}
static int32_t close_ds(double id) {
  double r = -1;
  fr('h');
  an(id);
  /* The status is not looked at because CLOSE reports its errors through the result: 0 for
     success, otherwise the SYSRC number. */
  cn(F_CLOSE, &r);
  return (int32_t)r;
}

static int g_calls_none(void) { return ih_calls_count() == 0; }

/* Every test starts here. The script is set back to success before the task exists, and the test
   then changes what it needs before its first call. */
static void begin(void) {
  script_reset();
  g_t = ih_task_started();
}
static void end(void) {
  /* Every path that creates a scanner must also free it, including the failing ones, so this is
     checked after every test. */
  if (g_scan.live) ih_fail("an option scanner was left alive");
  ih_task_free(g_t);
  g_t = NULL;
}

/* ======================================================================== */
/* OPEN                                                                     */
/* ======================================================================== */

static void group_open_main(void) {
  begin();
  if (!g_t) return;
  double id = open_ds("lib.mem(where=(x>1))", "I");
  ih_check(id == 1.0, "OPEN returned %g, expected 1", id);
  /* The nine tokens account for the scanner calls. Two gets read "(" and "where", the option
     parser answers 6, six gets consume the value, and entry 31 reads the final ")". After the
     open, attribute 39 comes first, then the variable count, then nine more attributes, and last
     the two releases. */
  SEQ("OPEN lib.mem(where=(x>1))", {39, 182}, {40, 26}, {40, 22}, {40, 20}, {40, 39}, {40, 35}, {40, 35}, {212, 82},
      {40, 35}, {40, 35}, {40, 35}, {40, 35}, {40, 35}, {40, 35}, {40, 31}, {40, 39}, {40, 21}, {40, 27}, {212, 53},
      {212, 50}, {212, 59}, {212, 50}, {212, 50}, {212, 50}, {212, 50}, {212, 50}, {212, 50}, {212, 50}, {212, 50},
      {212, 50}, {46, 44}, {212, 85});
  ih_check(find_call(40, 39, 0)->a[0] == 83 && find_call(40, 39, 1)->a[0] == 82, "scanner modes 83 then 82");
  ih_check(sysrc() == 0, "OPEN: SYSRC not 0");
  const ih_call* p = find_call(39, 182, 0);
  if (ih_check(p != NULL, "OPEN: no name parser call")) {
    ih_check_text("name parser text", p->text, "lib.mem");
    ih_check(p->a[0] == 4 && p->a[1] == 7 && p->a[2] == 2,
             "name parser args (%" PRId64 ", len %" PRId64 ", parts %" PRId64 "), expected (4, 7, 2)", p->a[0], p->a[1],
             p->a[2]);
  }
  const ih_call* t = find_call(40, 20, 0);
  if (ih_check(t != NULL, "OPEN: no option text given to the scanner")) {
    /* The name is split at the parenthesis, and the options go to the scanner with both outer
       parentheses: 13 characters. */
    ih_check_text("scanner text", t->text, "(where=(x>1))");
    ih_check(t->a[0] == 13, "scanner text length %" PRId64 ", expected 13", t->a[0]);
  }
  const ih_call* cr = find_call(40, 26, 0);
  ih_check(cr && cr->p[0] == ih_main_service(), "scanner created without the current task's service handle");
  const ih_call* op = find_call(212, 82, 0);
  if (ih_check(op != NULL, "OPEN: option parser not called")) {
    ih_check_text("option parser token", op->text, "where");
    ih_check(op->a[0] == 4 && op->a[1] == 0 && op->a[2] == 1, "option parser args (4, count 0, 1)");
  }
  const ih_call* o = find_call(212, 53, 0);
  if (ih_check(o != NULL, "OPEN: no open call")) {
    const uint8_t* rq = g_open_req[0];
    /* The parser writes the member straight into the request at offset 48, so the request layout
       must match the 34-byte part buffer. */
    ih_check(g_parse_p[1] == (const uint8_t*)o->p[1] + 48,
             "name parser's second part buffer is not the request's member field");
    ih_check_bytes("request library", rq, "LIB     ", 8);
    ih_check_zero("request bytes 8-47", rq + 8, 40);
    ih_check(rd16(rq, 48) == 3 && !memcmp(rq + 50, "MEM", 3), "request member name");
    ih_check_bytes("request member type", rq + 82, "DATA    ", 8);
    ih_check_u64("request mode flags", rd32(rq, 120), 0x4000001);
    ih_check_i64("request offset 136", (int64_t)rd64(rq, 136), -1);
    ih_check_u64("request offset 144", rd32(rq, 144), 1);
    ih_check_bytes("request offset 264", rq + 264, "        ", 8);
    ih_check_u64("request offset 272", rd16(rq, 272), 0);
    ih_check_u64("request offset 532", rd16(rq, 532), 8);
    ih_check(rdptr(rq, 600) == (void*)g_t->ctx, "request offset 600 is not the task context");
    const ih_call* r46 = find_call(46, 44, 0);
    const ih_call* r85 = find_call(212, 85, 0);
    ih_check(r46 && r46->p[0] == (const uint8_t*)o->p[1] + 720, "option area released at another address");
    ih_check(r85 && r85->p[0] == o->p[1] && r85->a[0] == 1 && r85->a[1] == 0, "request released with other arguments");
  }
  /* attribute queries after the open, in order */
  static const int32_t codes[] = {39, 9, 15, 32, 35, 41, 42, 26, 17, 5};
  int32_t n = 0;
  for (int32_t i = 0; i < ih_calls_count(); i++) {
    const ih_call* c = ih_call_at(i);
    if (c->k == 212 && c->s == 50) {
      if (n < 10)
        ih_check(c->a[0] == codes[n], "attribute query %d is code %" PRId64 ", expected %d", n + 1, c->a[0], codes[n]);
      /* The first query asks only for the status. Its null address must not be replaced by a
         buffer, and it has to come before the variable count. */
      if (n == 0) ih_check(c->p[1] == NULL, "attribute 39 queried with a value address");
      n++;
    }
    if (c->k == 212 && c->s == 59) ih_check(n == 1, "variable count asked after %d attribute queries, expected 1", n);
  }
  ih_check(n == 10, "%d attribute queries, expected 10", n);
  /* slot reuse and DSNAME */
  fr('h');
  an(1);
  cc(F_DSNAME, 256);
  res_is("DSNAME", "LIB.MEM.DATA");
  fr('h');
  an(1);
  cc(F_DSNAME, 8);
  /* The full name has 12 characters; with capacity 8 it is cut without an error. */
  res_is("DSNAME capacity 8", "LIB.MEM.");
  fr('h');
  an(2);
  int32_t st = cc(F_DSNAME, 8);
  ih_check(st == ARGERR && g_f.args[0].error == 1 && sysrc() == 70021, "DSNAME of an unopened identifier");
  ih_check(close_ds(1) == 0, "CLOSE 1 failed");
  /* The log was cleared by the CLOSE call itself, so the sequence holds just the engine close. No
     binding exists because no FETCH followed a SET. */
  SEQ("CLOSE without binding", {212, 11});
  ih_check(close_ds(1) == 70021, "second CLOSE of 1 is not 70021");
  /* The lowest free identifier is given out again. The next OPEN then has to use the second slot
     and also the second scripted data set. */
  ih_check(open_ds("work.class", "i") == 1.0, "OPEN after CLOSE did not reuse identifier 1");
  ih_check(open_ds(NULL, NULL) == 2.0, "OPEN without arguments did not give 2");
  const ih_call* o2 = find_call(212, 53, 0);
  ih_check(!find_call(39, 182, 0) && o2, "OPEN without arguments parsed a name or did not open");
  ih_check_bytes("OPEN () library", g_open_req[g_last_open], "        ", 8);
  ih_check(rd16(g_open_req[g_last_open], 48) == 0, "OPEN () member length not 0");
  ih_check_u64("OPEN () mode", rd32(g_open_req[g_last_open], 120), 0x4000001);
  end();
}

static void group_open_modes(void) {
  static const struct {
    const char* mode;
    uint32_t flags;
  } rows[] = {{"i", 0x4000001}, {"IN  ", 0x1000001}, {"is", 0x2000001}, {"V", 0x1C000008}};
  /* Trailing blanks and lower case in the mode are accepted, so "IN  " and "is" count as IN and
     IS. Each row starts with a new task, so g_open_req[0] is its only open. */
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
    begin();
    if (!g_t) return;
    ih_check(open_ds("a.b", rows[i].mode) == 1.0, "OPEN mode '%s' failed", rows[i].mode);
    ih_check(g_nopen == 1, "mode '%s': %d opens", rows[i].mode, g_nopen);
    ih_check(rd32(g_open_req[0], 120) == rows[i].flags, "mode '%s': flags %08x, expected %08x", rows[i].mode,
             rd32(g_open_req[0], 120), rows[i].flags);
    end();
  }
  static const char* bad[] = {"U", " ", "IX"};
  for (size_t i = 0; i < 3; i++) {
    begin();
    double r = -1;
    fr('h');
    ac("a.b");
    ac(bad[i]);
    int32_t st = cn(F_OPEN, &r);
    /* A bad mode gives status 0 with identifier 0, and no argument is flagged; the error shows
       only in SYSRC. */
    outcome("OPEN with a bad mode", st, r, 0, 0, 70018, 0);
    ih_check(!find_call(212, 53, 0), "OPEN with mode '%s' opened", bad[i]);
    const ih_call* ins = find_call(0, 144, 0);
    ih_check(ins && ins->a[0] == 1 && ins->a[1] == 120, "bad mode: one insert of 120 bytes expected");
    end();
  }
  /* I falls back to IN once */
  begin();
  /* Only the first open is scripted to fail, so the second attempt succeeds. Its flags must be
     those of mode IN. */
  g_open_status[0] = (int32_t)0x80001234;
  ih_check(open_ds("a.b", NULL) == 1.0, "OPEN I did not retry");
  ih_check(g_nopen == 2 && rd32(g_open_req[1], 120) == 0x1000001, "retry of mode I: %d opens, flags %08x", g_nopen,
           rd32(g_open_req[1], 120));
  end();
  begin();
  g_open_status[0] = (int32_t)0x80001234;
  double r = -1;
  fr('h');
  ac("a.b");
  ac("IN");
  int32_t st = cn(F_OPEN, &r);
  outcome("OPEN IN failing", st, r, FAILST, 0, sysrc_of(0x80001234), 0);
  ih_check(g_nopen == 1, "mode IN retried");
  /* After a failed open there is no handle, so a close would be wrong, but the option area and the
     request still have to be released. */
  ih_check(find_call(46, 44, 0) && find_call(212, 85, 0) && !find_call(212, 11, 0),
           "failed OPEN: request not released, or a close");
  /* Getting identifier 1 proves that the slot is free. The script's second open status is 0, so
     this call can succeed. */
  ih_check(open_ds("a.b", "IN") == 1.0, "a failed OPEN left a slot claimed");
  end();
  /* type */
  begin();
  r = -1;
  fr('h');
  ac("a.b");
  ac("I");
  an(0);
  ac("x");
  st = cn(F_OPEN, &r);
  outcome("OPEN type x", st, r, ARGERR, 0, -590008, 4);
  ih_check(!find_call(212, 53, 0), "OPEN with type x opened");
  fr('h');
  /* The parentheses in this path would start the options in other types. Type F must skip parsing
     and pass the argument's own text address with its length 11. */
  ac("/d/a(b).txt");
  ac("I");
  aa();
  ac("f");
  st = cn(F_OPEN, &r);
  ih_check(st == 0 && r == 1.0, "OPEN type F: status %d result %g", st, r);
  ih_check(!find_call(39, 182, 0) && !find_call(40, 26, 0), "OPEN type F parsed the name or scanned options");
  ih_check(rdptr(g_open_req[0], 776) == g_argtext[0] && rd32(g_open_req[0], 784) == 11,
           "OPEN type F: physical name address/length not at 776/784");
  end();
  /* rejected name */
  begin();
  r = -1;
  fr('h');
  ac("a!b");
  st = cn(F_OPEN, &r);
  const ih_call* ins = find_call(0, 144, 0);
  /* The insert is the 120-byte name record. The library was blank and became WORK through the
     lookup, and the member holds the text as typed, not in upper case. */
  if (ih_check(ins && ins->a[0] == 1 && ins->a[1] == 120, "rejected name: one insert of 120 bytes expected")) {
    const uint8_t* rec = ins->p[0];
    ih_check_bytes("rejected name: library", rec, "WORK    ", 8);
    ih_check(rd16(rec, 48) == 3 && !memcmp(rec + 50, "a!b", 3), "rejected name: member is not the text unchanged");
    ih_check_bytes("rejected name: type", rec + 82, "DATA    ", 8);
  }
  outcome("OPEN rejected name", st, r, 0, 0, 630017, 0);
  end();
  /* quoted names */
  begin();
  /* The parenthesis inside the quotes is part of the name. The parser gets the 8 characters up to
     the option list, the blank before it included. */
  open_ds("'a(b)'n (keep=a)", NULL);
  const ih_call* p = find_call(39, 182, 0);
  const ih_call* t = find_call(40, 20, 0);
  ih_check(p && p->a[1] == 8, "name literal: parser got %" PRId64 " bytes, expected 8", p ? p->a[1] : -1);
  ih_check(t && !strcmp(t->text, "(keep=a)"), "name literal: option text '%s', expected '(keep=a)'", t ? t->text : "");
  close_ds(1);
  open_ds("\"/x(y.d\"", NULL);
  p = find_call(39, 182, 0);
  ih_check(p && p->a[1] == 8 && !find_call(40, 26, 0), "quoted path with '(' not parsed whole");
  end();
  /* option parser failure */
  begin();
  r = -1;
  fr('h');
  ac("a.b(bad=1)");
  st = cn(F_OPEN, &r);
  ins = find_call(0, 144, 0);
  /* The inserts are a four-byte length and the token text, here 3 and the three characters of the
     option name. */
  ih_check(ins && ins->a[0] == 2 && ins->a[1] == 4 && rd32(ins->p[0], 0) == 3 && ins->a[2] == 3,
           "option failure 0x80001017: inserts (length 4-byte, token) expected");
  ih_check(!find_call(212, 53, 0), "OPEN went on after the option parser failed");
  outcome("OPEN option failure", st, r, FAILST, 0, sysrc_of(0x80401017), 0);
  end();
  /* attribute 15 fails: slot freed, handle closed */
  begin();
  /* The status applies after the open has succeeded, so the module has to undo more than after a
     failed open: close the handle and give the slot back. */
  g_ds[0].attr_status[15] = (int32_t)0x80007777;
  r = -1;
  fr('h');
  ac("a.b");
  st = cn(F_OPEN, &r);
  outcome("OPEN attribute 15 fails", st, r, FAILST, 0, sysrc_of(0x80007777), 0);
  ih_check(find_call(212, 11, 0) != NULL, "OPEN attribute failure did not close the handle");
  g_ds[0].attr_status[15] = 0;
  ih_check(open_ds("a.b", NULL) == 1.0, "OPEN attribute failure left the slot claimed");
  end();
}

static void group_open_generation(void) {
  static const struct {
    double g;
    const char* member;
    int32_t base_open;
  } rows[] = {{5, "HIST#005", 1}, {-2, "HIST#005", 1}, {7, "HIST", 1},
              {0, "HIST", 0},     {12, "HIST#012", 1}, {1234.9, "HIST#234", 1}};
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
    begin();
    /* Attribute 77 is set to 7, and the rows show its use. Generation 5 opens HIST#005, and -2
       gives 7 - 2 = 5, the same member. Generation 7 opens plain HIST, 0 does so without a lookup,
       and 1234.9 is cut to 1234, of which the last three digits give HIST#234. */
    set_attr32(&g_ds[0], 77, 7);
    double r = -1;
    fr('h');
    ac("lib.hist");
    ac("I");
    an(rows[i].g);
    int32_t st = cn(F_OPEN, &r);
    ih_check(st == 0 && r == 1.0, "generation %g: status %d result %g", rows[i].g, st, r);
    /* The last request is the one for the wanted generation. Where a lookup was needed, the first
       request is the base data set that was opened to read attribute 77. */
    int32_t last = g_nopen - 1;
    ih_check(g_nopen == 1 + rows[i].base_open, "generation %g: %d opens, expected %d", rows[i].g, g_nopen,
             1 + rows[i].base_open);
    if (last >= 0) {
      const uint8_t* rq = g_open_req[last];
      size_t n = strlen(rows[i].member);
      ih_check(rd16(rq, 48) == n && !memcmp(rq + 50, rows[i].member, n), "generation %g: member '%.*s', expected %s",
               rows[i].g, (int)rd16(rq, 48) & 31, rq + 50, rows[i].member);
    }
    if (rows[i].base_open && g_nopen == 2) {
      const uint8_t* b = g_open_req[0];
      ih_check(rd32(b, 120) == 0x1000001 && rd16(b, 532) == 8 && rd16(b, 534) == 1 && (int64_t)rd64(b, 136) == -1 &&
                   rd32(b, 144) == 1,
               "generation %g: base request fields", rows[i].g);
      ih_check_zero("base request type", b + 82, 8);
      /* The base data set has to be closed again before the wanted one is opened; both opens use
         the first scripted data set. */
      ih_check(find_call(212, 11, 0) != NULL, "generation %g: base data set not closed", rows[i].g);
    }
    end();
  }
  static const struct {
    const char* name;
    double g;
    int32_t flagged;
  } bad[] = {{"lib.hist", -8, 3}, {"lib.hist", -1.0 / 0.0 * 0 + 0, 0}, {"lib.abcdefghijklmnopqrstuvwxyz123", 1, 1}};
  for (size_t i = 0; i < 3; i++) {
    if (bad[i].flagged == 0) continue;
    begin();
    set_attr32(&g_ds[0], 77, 7);
    double r = -1;
    fr('h');
    ac(bad[i].name);
    ac("I");
    an(bad[i].g);
    int32_t st = cn(F_OPEN, &r);
    /* -8 reaches further back than the 7 in attribute 77 and flags argument 3. The long member has
       29 characters, and with a four-character suffix like #001 it needs 33, one more than the
       member field holds, so argument 1 is flagged. */
    outcome("OPEN rejected generation", st, r, ARGERR, 0, 70021, bad[i].flagged);
    ih_check(g_nopen <= 1 && !g_ds[0].open, "rejected generation: data set left open or opened");
    end();
  }
  begin();
  double r = -1;
  fr('h');
  ac("lib.hist");
  ac("I");
  an(bits_dbl(MISSING_BITS));
  int32_t st = cn(F_OPEN, &r);
  outcome("OPEN missing generation", st, r, ARGERR, 0, 70021, 3);
  end();
}

/* ======================================================================== */
/* FETCH, SET, transfer                                                     */
/* ======================================================================== */

static void step_vars(int32_t with_b, int32_t b_type) {
  /* The step variables match the data set's A, B and C, except that B can be left out or given
     another type. B has length 4 here and 6 in the data set, which shows which length the binding
     uses. */
  g_nstep = 0;
  g_step[g_nstep++] = (svar){"A", 1, 8, 0, "", {0, 0, 0}};
  if (with_b) g_step[g_nstep++] = (svar){"B", (uint8_t)b_type, 4, 0, "", {0, 0, 0}};
  g_step[g_nstep++] = (svar){"C", 1, 8, 0, "", {0, 0, 0}};
}
static double fetch(double id, const char* opt, uint8_t kind) {
  double r = -12345;
  fr(kind);
  an(id);
  if (opt) ac(opt);
  int32_t st = cn(F_FETCH, &r);
  /* FETCH returns status 0 even when it fails. The caller compares the result, which is 0, -1 at
     the end of data, or a SYSRC number. */
  ih_check(st == 0, "FETCH returned status %d", st);
  return r;
}
static void set_ds(double id) {
  fr('h');
  an(id);
  int32_t st = cset();
  ih_check(st == 0, "SET returned %d", st);
}

static void group_fetch_set_h(void) {
  begin();
  if (!g_t) return;
  open_ds("a.b", NULL);
  ih_check(fetch(1, NULL, 'h') == 0, "FETCH without SET failed");
  SEQ("FETCH without SET", {K_METHOD, 0});
  const ih_call* m = find_call(K_METHOD, 0, 0);
  ih_check(m && m->a[0] == 11 && (m->a[2] & 0x40) && m->p[1] != NULL,
           "FETCH request: operation 11, flag 0x40, position buffer");
  /* The module keeps these handle fields itself after each read: record address at 32, last status
     at 40 and read count at 72. */
  ih_check(rd64(g_ds[0].h, 72) == 1 && rdptr(g_ds[0].h, 32) == g_ds[0].record && rd32(g_ds[0].h, 40) == 0,
           "FETCH: handle counters (read count %" PRIu64 ")", rd64(g_ds[0].h, 72));
  set_ds(1);
  /* SET only marks the slot. The binding is built by the next FETCH, when the step variables are
     looked up. */
  ih_check(sysrc() == 0 && g_calls_none(), "SET called the host");
  step_vars(1, 2);
  ih_check(fetch(1, NULL, 'h') == 0, "FETCH after SET failed");
  /* Each variable takes three calls: descriptor, step lookup and bind. The finish and the transfer
     follow once for the whole binding. */
  SEQ("first FETCH after SET builds the binding", {K_METHOD, 0}, {212, 63}, {48, 42}, {243, 3}, {212, 61}, {48, 42},
      {243, 3}, {212, 61}, {48, 42}, {243, 3}, {212, 61}, {212, 62}, {212, 27});
  const ih_call* c = find_call(212, 63, 0);
  ih_check(c && c->a[0] == 3, "binding created for %" PRId64 " variables, expected 3", c ? c->a[0] : -1);
  c = find_call(212, 61, 0);
  ih_check(
      c && c->a[0] == 1 && c->p[1] == &g_step[0].num && c->a[2] == 8 && c->a[3] == 1 && c->a[1] == 0 && c->a[4] == 0,
      "numeric variable bound as (binding, 1, 0, double, 8, 1, 0, 0)");
  c = find_call(212, 61, 1);
  /* The storage is the text behind the descriptor, not the descriptor, and the length is the step
     variable's 4, not the data set's 6. */
  ih_check(c && c->a[0] == 2 && c->p[1] == g_step[1].text && c->a[2] == 4 && c->a[3] == 2,
           "character variable bound with its text storage, the step length 4 and kind 2");
  ih_check(fetch(1, NULL, 'h') == 0, "second FETCH failed");
  SEQ("second FETCH: one engine call", {K_METHOD, 0}, {212, 27});
  ih_check(fetch(1, "noset", 'h') == 0, "FETCH noset failed");
  SEQ("FETCH with noset", {K_METHOD, 0});
  /* The option is found anywhere in the text and in any case, so extra letters around it do not
     matter. */
  ih_check(fetch(1, "xNOSETy", 'h') == 0, "FETCH xNOSETy failed");
  SEQ("FETCH with xNOSETy", {K_METHOD, 0});
  /* This is the sixth FETCH on five observations: one before SET, two with transfer and two with
     NOSET have used them up. */
  ih_check(fetch(1, NULL, 'h') == -1, "FETCH at the end is not -1");
  ih_check(!find_call(212, 27, 0), "end of data transferred");
  /* transfer status */
  g_ds[0].cur = 0;
  /* The position was set back by hand so that there is data to transfer again. The status
     0x80001111 has the parts 2 and 273, so the expected result is 20273. */
  g_bindtransfer_status = (int32_t)0x80001111;
  ih_check(fetch(1, NULL, 'h') == sysrc_of(0x80001111), "transfer failure not reported");
  g_bindtransfer_status = 0;
  ih_check(close_ds(1) == 0, "CLOSE with binding");
  /* The binding is released before the data set it belongs to is closed. */
  SEQ("CLOSE with binding", {212, 23}, {212, 11});
  end();

  /* direct copy routine */
  begin();
  g_bind_direct = 1;
  open_ds("a.b", NULL);
  set_ds(1);
  step_vars(1, 2);
  /* The first FETCH builds the binding. The second one is checked, so that only the read and the
     copy appear in the log. */
  fetch(1, NULL, 'h');
  ih_check(fetch(1, NULL, 'h') == 0, "FETCH with the copy routine");
  SEQ("FETCH with the copy routine", {K_METHOD, 0}, {K_COPY, 0});
  c = find_call(K_COPY, 0, 0);
  ih_check(c && c->p[0] == g_bind.copy_obj && c->p[1] == g_record_copy && c->a[0] == 0,
           "copy routine: object, record at 40 and cleared 48 expected");
  g_bind_direct = 0;
  end();

  /* missing step variable: binding destroyed, built again */
  begin();
  open_ds("a.b", NULL);
  set_ds(1);
  step_vars(0, 2);
  ih_check(fetch(1, NULL, 'h') == 10005, "missing step variable: FETCH not 10005");
  /* B fails after A has already been bound, so the half-built binding must be released. The read
     has happened by then and is not undone. */
  SEQ("missing step variable", {K_METHOD, 0}, {212, 63}, {48, 42}, {243, 3}, {212, 61}, {48, 42}, {243, 3}, {39, 95},
      {0, 144}, {212, 23});
  ih_check_text("missing step variable message", g_formatted, "DATA step variable B not defined.");
  /* No binding is kept after a failed build, so every FETCH tries again. That is why the test can
     change the step variables in between. */
  ih_check(fetch(1, NULL, 'h') == 10005 && find_call(212, 63, 0), "second FETCH did not build again");
  step_vars(1, 1);
  ih_check(fetch(1, NULL, 'h') == 10005, "type mismatch: FETCH not 10005");
  ih_check_text("type mismatch message", g_formatted, "Incompatible variable types.");
  ih_check(!g_bind.live, "a failed build left a binding");
  /* a variable reported 0x1F874 is left out */
  step_vars(0, 2);
  /* B is not among the step variables now, so success also proves that it was skipped before the
     lookup. */
  g_ds[0].vars[1].info_status = 0x1F874;
  ih_check(fetch(1, NULL, 'h') == 0, "0x1F874 variable not skipped");
  ih_check(ih_count_calls(212, 61) == 2 && ih_count_calls(243, 3) == 2, "0x1F874 variable bound or looked up");
  /* 0x8001F82D ends the build with inserts */
  close_ds(1);
  /* The scripted position is still 4 after this OPEN, so the next FETCH reads observation 5, the
     last one. Another FETCH added before it would hit the end of data. */
  open_ds("a.b", NULL);
  set_ds(1);
  g_ds[0].vars[1].info_status = (int32_t)0x8001F82D;
  ih_check(fetch(1, NULL, 'h') == sysrc_of(0x8001F82D), "0x8001F82D not reported");
  c = find_call(0, 144, 0);
  /* The variable number goes into a 10-character field, left-justified, followed by the 120-byte
     name record. */
  ih_check(c && c->a[0] == 2 && c->a[1] == 10 && !memcmp(c->p[0], "2         ", 10) && c->a[2] == 120,
           "0x8001F82D: inserts (\"2\" in 10, record 120) expected");
  end();
}

static void group_fetch_x(void) {
  begin();
  if (!g_t) return;
  open_ds("a.b", NULL);
  set_ds(1);
  ih_check(fetch(1, NULL, 'x') == 0, "FETCH in the named-variable environment");
  /* A numeric variable is read, formatted and then assigned, while a character variable needs no
     formatting. The scope is asked again for every variable. */
  SEQ("FETCH 'x'", {K_METHOD, 0}, {48, 42}, {212, 21}, {39, 184}, {40, 277}, {49, 31}, {48, 42}, {212, 20}, {40, 277},
      {49, 31}, {48, 42}, {212, 21}, {39, 184}, {40, 277}, {49, 31});
  ih_check(g_nassigned == 3, "%d assignments", g_nassigned);
  if (g_nassigned == 3) {
    /* At observation 1 variable 1 has the value 1 * 10 + 1 = 11. The number loses its padding, but
       the character value keeps its two trailing blanks up to the length 6. */
    ih_check_text("assignment A", g_assigned[0], "A=11");
    ih_check_text("assignment B", g_assigned[1], "B=v2-1  ");
    ih_check_text("assignment C", g_assigned[2], "C=13");
  }
  const ih_call* c = find_call(39, 184, 0);
  ih_check(c && c->a[0] == 12 && c->a[1] == 99 && c->a[2] == 8 && c->a[3] == 12, "format request (12, 99, 8, 12)");
  c = find_call(49, 31, 0);
  ih_check(c && c->p[0] == g_scope && c->a[2] == 70, "assignment scope or kind 70");
  c = find_call(40, 277, 0);
  ih_check(c && c->p[0] == (void*)g_t->ctx, "scope asked without the task context");
  g_assign_fail = "B";
  ih_check(fetch(1, NULL, 'x') == 10005, "failed assignment not 10005");
  c = find_call(0, 144, 0);
  ih_check(c && c->a[0] == 1 && c->a[1] == 16 && !memcmp(c->p[0], "NO SUCH VARIABLE", 16), "assignment failure insert");
  /* No third descriptor query: the transfer stops at B, and A stays assigned. */
  ih_check(!find_call(48, 42, 2), "assignment failure went on");
  /* The kind of caller is judged only when there is something to transfer, so SET must be active
     for this check. */
  ih_check(fetch(1, NULL, 'z') == 10005, "caller kind z not refused");
  ih_check_text("caller kind z message", g_formatted, "Unsupported runtime environment.");
  end();
}

/* ======================================================================== */
/* FETCHOBS                                                                 */
/* ======================================================================== */

static double fetchobs(double id, double n, const char* opt) {
  double r = -12345;
  fr('h');
  an(id);
  an(n);
  if (opt) ac(opt);
  int32_t st = cn(F_FETCHOBS, &r);
  ih_check(st == 0, "FETCHOBS returned status %d", st);
  return r;
}

static void group_fetchobs(void) {
  begin();
  if (!g_t) return;
  open_ds("a.b", NULL); /* addressable, backward reading, no WHERE: absolute */
  /* The fraction is cut off, so 3.7 asks for observation 3. */
  ih_check(fetchobs(1, 3.7, NULL) == 0, "absolute FETCHOBS 3.7");
  SEQ("absolute FETCHOBS", {K_METHOD, 1});
  const ih_call* c = find_call(K_METHOD, 1, 0);
  ih_check(c && c->a[0] == 4 && c->a[1] == 3 && (c->a[2] & 0x40), "absolute request (op 4, obs 3, flag 0x40)");
  static const double bad[] = {0, 0.5, 1e16, -3};
  /* 0.5 becomes 0 and is refused like 0. The engine must not be asked for any of these. */
  for (int i = 0; i < 4; i++) ih_check(fetchobs(1, bad[i], NULL) == 40010, "FETCHOBS %g not 40010", bad[i]);
  ih_check(fetchobs(1, bits_dbl(MISSING_BITS), NULL) == 40010, "FETCHOBS missing not 40010");
  ih_check(fetchobs(1, 9, NULL) == -1, "absolute FETCHOBS past the end not -1");
  end();

  begin();
  /* A nonzero attribute 35 switches FETCHOBS to relative positioning, where it has to count
     observations by reading through vector 212. */
  set_attr32(&g_ds[0], 35, 1); /* WHERE active: relative */
  open_ds("a.b", NULL);
  ih_check(fetchobs(1, 3, NULL) == 0, "relative FETCHOBS 3");
  /* The first request notes the position, restarts and reads three times to reach 3. The restart
     reuses the request of the note. */
  SEQ("relative FETCHOBS restart", {212, 17}, {212, 18}, {212, 12}, {212, 12}, {212, 12});
  c = find_call(212, 17, 0);
  const ih_call* p = find_call(212, 18, 0);
  ih_check(c && c->a[0] == 7 && c->p[2] != NULL, "note request (op 7 with note buffer)");
  ih_check(p && p->a[0] == 1 && p->p[0] == c->p[0], "restart point (op 1, same request)");
  ih_check(find_call(212, 12, 0)->a[0] == 11 && find_call(212, 12, 1)->a[0] == 9 && find_call(212, 12, 2)->a[0] == 9,
           "restart read op 11, steps op 9");
  ih_check(g_ds[0].cur == 3, "engine at %d, expected 3", g_ds[0].cur);
  ih_check(fetchobs(1, 3, NULL) == 0, "relative FETCHOBS 3 again");
  /* The counter already stands at 3, so after the note nothing is left to do. */
  SEQ("relative FETCHOBS same observation", {212, 17});
  ih_check(fetchobs(1, 1, NULL) == 0, "relative FETCHOBS back to 1");
  /* From 3 to 1 takes two backward reads. */
  SEQ("relative FETCHOBS backwards", {212, 17}, {212, 12}, {212, 12});
  ih_check(find_call(212, 12, 1) && find_call(212, 12, 1)->a[0] == 5, "backward read op 5");
  /* From 1 the target is seven steps away, but four reads reach observation 5 and the fifth
     reports the end. */
  ih_check(fetchobs(1, 8, NULL) == -1, "relative FETCHOBS past the end not -1");
  /* Stepping stops at the first end of data, so that a far target costs no
     more reads than the data set has; the counter still ends at 8. */
  SEQ("relative FETCHOBS past the end stops at the end", {212, 17}, {212, 12}, {212, 12}, {212, 12}, {212, 12},
      {212, 12});
  /* the counter ended at 8: the same request reads nothing */
  double again = fetchobs(1, 8, NULL);
  ih_check(again == 0, "relative FETCHOBS 8 right after FETCHOBS 8: %g, expected 0", again);
  SEQ("relative FETCHOBS 8 right after FETCHOBS 8", {212, 17});
  /* NOABS contains ABS, and that is enough to choose the absolute way. */
  ih_check(fetchobs(1, 2, "noabs") == 0, "FETCHOBS noabs");
  SEQ("FETCHOBS NOABS is absolute", {K_METHOD, 1});
  ih_check(fetchobs(1, 2, NULL) == 0, "relative after absolute");
  /* An absolute read makes the relative counter worthless, so the next relative request has to
     start over. */
  ih_check(find_call(212, 18, 0) != NULL, "relative after absolute did not restart");
  end();

  begin();
  set_attr32(&g_ds[0], 35, 1);
  set_attr32(&g_ds[0], 15, 0);
  open_ds("a.b", NULL);
  fetchobs(1, 3, NULL);
  /* With attribute 15 at 0 the second request is refused, even though it asks for the same
     observation 3. */
  ih_check(fetchobs(1, 3, NULL) == 630109, "backward move without capability not 630109");
  end();

  begin();
  set_attr32(&g_ds[0], 35, 1);
  set_attr32(&g_ds[0], 15, 0x1000000);
  open_ds("a.b", NULL);
  fetchobs(1, 4, NULL);
  ih_check(fetchobs(1, 5, NULL) == 0, "restarting FETCHOBS 5");
  /* With this capability each request starts over: going from 4 to 5 costs five reads instead of
     one step. */
  SEQ("capability 0x1000000 restarts", {212, 17}, {212, 18}, {212, 12}, {212, 12}, {212, 12}, {212, 12}, {212, 12});
  end();

  begin();
  set_attr64(&g_ds[0], 42, 2);
  open_ds("a.b", NULL);
  ih_check(fetchobs(1, 1, NULL) == 590078, "FIRSTOBS not 590078");
  end();
  begin();
  set_attr64(&g_ds[0], 41, 3);
  open_ds("a.b", NULL);
  ih_check(fetchobs(1, 1, NULL) == 590079, "OBS not 590079");
  ih_check(fetchobs(2, 1, NULL) == 70021, "FETCHOBS of an unopened id not 70021");
  ih_check(fetch(2, NULL, 'h') == 70021, "FETCH of an unopened id not 70021");
  fr('h');
  an(2);
  /* SET returns an argument error for an unopened identifier, whereas FETCH and FETCHOBS above
     return status 0 and put 70021 in the result. */
  ih_check(cset() == ARGERR && g_f.args[0].error == 1 && sysrc() == 70021, "SET of an unopened id");
  end();
}

/* ======================================================================== */
/* Values and positioning                                                   */
/* ======================================================================== */

static double num2(int32_t f, double a, double b, int32_t* st) {
  /* Starts with a value no function is expected to return, so a result that was never stored shows
     up. The status goes out through st and the result is returned. */
  double r = -12345;
  fr('h');
  an(a);
  an(b);
  *st = cn(f, &r);
  return r;
}
static double num1(int32_t f, double a, int32_t* st) {
  double r = -12345;
  fr('h');
  an(a);
  *st = cn(f, &r);
  return r;
}

static void group_positioning(void) {
  begin();
  if (!g_t) return;
  open_ds("a.b", NULL);
  fetch(1, NULL, 'h');
  int32_t st;
  double r = num2(F_GETVARN, 1, 3, &st);
  /* Observation 1 and variable 3 give 1 * 10 + 3 = 13. */
  outcome("GETVARN 1 3", st, r, 0, 13, 0, 0);
  r = num2(F_GETVARN, 1, 2, &st);
  outcome("GETVARN of a character variable", st, r, ARGERR, bits_dbl(MISSING_BITS), 10005, 2);
  ih_check_text("GETVARN type message", g_formatted, "Incompatible variable types.");
  r = num2(F_GETVARN, 1, 0, &st);
  outcome("GETVARN 0", st, r, ARGERR, bits_dbl(MISSING_BITS), 40010, 2);
  fr('h');
  an(1);
  an(2);
  st = cc(F_GETVARC, 4);
  ih_check(st == 0, "GETVARC status %d", st);
  res_is("GETVARC capacity 4", "v2-1");
  const ih_call* c = find_call(212, 20, 0);
  /* The engine is asked for no more than the result can hold and writes directly into the result's
     text. */
  ih_check(c && c->a[1] == 4 && c->p[1] == g_restext, "GETVARC asked for length 4 into the result");
  fr('h');
  an(1);
  an(1);
  st = cc(F_GETVARC, 20);
  /* The length must have been set to 0; cc had put -7 there. */
  ih_check(st == ARGERR && g_f.args[1].error && sysrc() == 10005 && g_res.length == 0, "GETVARC of a numeric variable");
  fr('h');
  an(1);
  an(7);
  st = cc(F_GETVARC, 20);
  c = find_call(0, 144, 0);
  ih_check(st == ARGERR && sysrc() == sysrc_of(0x8001F82D) && c && c->a[0] == 2 && !memcmp(c->p[0], "7         ", 10),
           "GETVARC of variable 7: inserts and 0x8001F82D");

  /* NOTE, POINT, DROPNOTE */
  r = num1(F_NOTE, 1, &st);
  outcome("NOTE", st, r, 0, 1, 0, 0);
  c = find_call(212, 17, 0);
  ih_check(c && c->a[0] == 7 && c->p[2] != NULL, "NOTE request (op 7, note buffer)");
  fetch(1, NULL, 'h');
  fetch(1, NULL, 'h');
  /* Note 1 was taken at observation 1 and two reads moved on to 3. The fraction of 1.9 is cut off,
     so note 1 is used. */
  r = num2(F_POINT, 1, 1.9, &st);
  outcome("POINT 1.9", st, r, 0, 0, 0, 0);
  c = find_call(212, 18, 0);
  ih_check(c && c->a[0] == 2 && rd32(c->text, 0) == 1 && (uint8_t)c->text[4] == 0x5A,
           "POINT: op 2 with the saved note");
  ih_check(g_ds[0].cur == 1, "POINT did not return to observation 1");
  fetch(1, NULL, 'h');
  r = num2(F_POINT, 1, -1, &st);
  outcome("POINT -1", st, r, 0, 0, 0, 0);
  c = find_call(212, 18, 0);
  /* -1 is not a note number but asks for one step back, which is done with operation 5. */
  ih_check(c && c->a[0] == 5, "POINT -1: op 5");
  /* 0.5 and -0.5 both cut to 0. 33 lies outside the table, which has 32 entries until more notes
     are taken; 5 below is inside it but empty and gets a different error. */
  static const double badp[] = {0, 0.5, -0.5, -2, 33};
  for (int i = 0; i < 5; i++) {
    r = num2(F_POINT, 1, badp[i], &st);
    ih_check(st == 0 && r == 40010 && sysrc() == 40010 && !find_call(212, 18, 0), "POINT %g: status %d result %g",
             badp[i], st, r);
  }
  r = num2(F_POINT, 1, 5, &st);
  c = find_call(0, 144, 0);
  ih_check(r == 630015 && c && c->a[1] == 120, "POINT to an empty note: %g", r);
  r = num2(F_DROPNOTE, 1, 1, &st);
  outcome("DROPNOTE 1", st, r, 0, 0, 0, 0);
  r = num2(F_DROPNOTE, 1, 1, &st);
  outcome("DROPNOTE 1 again", st, r, 0, 20018, 20018, 0);
  r = num2(F_DROPNOTE, 1, 0, &st);
  outcome("DROPNOTE 0", st, r, ARGERR, 1, 40010, 2);
  r = num2(F_DROPNOTE, 3, 1, &st);
  outcome("DROPNOTE of an unopened id", st, r, ARGERR, 1, 70021, 1);
  /* Note 1 has just been dropped, so its number comes first again. The 33rd note no longer fits
     into 32 entries and makes the table grow. */
  for (int i = 1; i <= 33; i++) {
    r = num1(F_NOTE, 1, &st);
    if (r != i) {
      ih_fail("NOTE %d returned %g", i, r);
      break;
    }
  }
  /* Note 33 was refused above and works now. It was taken at observation 1, so the engine is at 1
     for the CUROBS check below. */
  r = num2(F_POINT, 1, 33, &st);
  ih_check(r == 0, "POINT 33 after table growth: %g", r);
  g_note_status = (int32_t)0x80004444;
  r = num1(F_NOTE, 1, &st);
  outcome("NOTE failing", st, r, FAILST, 0, sysrc_of(0x80004444), 0);
  g_note_status = 0;
  /* CUROBS */
  r = num1(F_CUROBS, 1, &st);
  /* The failed NOTE before this did not move the engine. */
  outcome("CUROBS", st, r, 0, 1, 0, 0);
  /* REWIND */
  r = num1(F_REWIND, 1, &st);
  outcome("REWIND", st, r, 0, 0, 0, 0);
  SEQ("REWIND", {212, 18});
  ih_check(find_call(212, 18, 0)->a[0] == 1, "REWIND op 1");
  r = num1(F_REWIND, 4, &st);
  outcome("REWIND unopened", st, r, 0, 70021, 70021, 0);
  end();

  begin();
  /* Attribute 15 decides whether REWIND is possible and attribute 17 whether the data set has
     observation numbers; both must be off before OPEN reads them. */
  set_attr32(&g_ds[0], 15, 0);
  set_attr32(&g_ds[0], 17, 0);
  open_ds("a.b", NULL);
  r = num1(F_REWIND, 1, &st);
  outcome("REWIND without capability", st, r, 0, 590077, 590077, 0);
  r = num1(F_CUROBS, 1, &st);
  outcome("CUROBS not addressable", st, r, 0, bits_dbl(MISSING_BITS), 630066, 0);
  end();
}

/* ======================================================================== */
/* Variable metadata                                                        */
/* ======================================================================== */

static void set_fmt(fvar* v, int32_t off_name, int32_t off_len, int32_t off_w, const char* name, int16_t w, int16_t d) {
  /* Stores the address of the name, not a copy, so the text must outlive the checks; the callers
     pass string literals. The decimals follow directly after the width. */
  const char* p = name;
  int16_t n = (int16_t)strlen(name);
  memcpy(v->desc + off_name, &p, 8);
  memcpy(v->desc + off_len, &n, 2);
  memcpy(v->desc + off_w, &w, 2);
  memcpy(v->desc + off_w + 2, &d, 2);
}

static void group_variables(void) {
  begin();
  if (!g_t) return;
  /* Replaced before the OPEN so that a name longer than the result is available. 1.9 below is cut
     to variable 1. */
  make_var(&g_ds[0].vars[0], "LONGNAME", 1, 8);
  open_ds("a.b", NULL);
  fr('h');
  an(1);
  an(1.9);
  cc(F_VARNAME, 4);
  res_is("VARNAME capacity 4", "LONG");
  SEQ("VARNAME", {48, 42});
  static const struct {
    const char* name;
    int16_t w, d;
    const char* out;
  } fmts[] = {{"PCT", 10, 0, "PCT10."}, {"PCT", 0, 0, "PCT."}, {"PCT", 0, 2, "PCT.2"}, {"PCT   ", 6, 1, "PCT6.1"},
              {"", 8, 2, "8.2"},        {"", 8, 0, "8."},      {"", 0, 0, ""}};
  /* The descriptor has separate places for format and informat: name address, name length and
     width at 120, 136 and 12 for one, at 128, 138 and 16 for the other. Both get the same values,
     so one expected text serves all four functions. */
  for (size_t i = 0; i < sizeof fmts / sizeof fmts[0]; i++) {
    set_fmt(&g_ds[0].vars[1], 120, 136, 12, fmts[i].name, fmts[i].w, fmts[i].d);
    set_fmt(&g_ds[0].vars[1], 128, 138, 16, fmts[i].name, fmts[i].w, fmts[i].d);
    for (int32_t f = 0; f < 4; f++) {
      fr('h');
      an(1);
      an(2);
      int32_t st = cc(F_VARFMT + f, 40);
      ih_check(st == 0, "VARFMT family status %d", st);
      char what[64];
      snprintf(what, sizeof what, "format %d of %s/%d/%d", f, fmts[i].name, fmts[i].w, fmts[i].d);
      res_is(what, fmts[i].out);
    }
  }
  const char* label = "My label";
  int16_t ll = 8;
  /* The label's address is at 80 and its length at 46, next to the name length at 44. */
  memcpy(g_ds[0].vars[2].desc + 80, &label, 8);
  memcpy(g_ds[0].vars[2].desc + 46, &ll, 2);
  fr('h');
  an(1);
  an(3);
  cc(F_VARLABEL, 40);
  res_is("VARLABEL", "My label");
  fr('h');
  an(1);
  an(2);
  cc(F_VARTYPE, 40);
  res_is("VARTYPE of B", "C");
  fr('h');
  an(1);
  an(3);
  cc(F_VARTYPE, 40);
  res_is("VARTYPE of C", "N");
  int32_t st;
  double r = num2(F_VARLEN, 1, 2, &st);
  outcome("VARLEN", st, r, 0, 6, 0, 0);
  r = num2(F_VARLENGTH, 1, 0, &st);
  outcome("VARLENGTH 0", st, r, ARGERR, 0, 40010, 2);
  r = num2(F_VARLEN, 1, bits_dbl(MISSING_BITS), &st);
  outcome("VARLEN missing", st, r, ARGERR, 0, 40010, 2);
  r = num2(F_VARLEN, 1, 9, &st);
  const ih_call* c = find_call(0, 144, 0);
  ih_check(c && c->a[0] == 2 && !memcmp(c->p[0], "9         ", 10) && c->a[1] == 10 && c->a[2] == 120,
           "VARLEN 9: inserts (\"9\" in 10, record 120)");
  outcome("VARLEN 9", st, r, ARGERR, 0, sysrc_of(0x8001F82D), 2);
  r = num2(F_VARLEN, 2, 1, &st);
  outcome("VARLEN unopened", st, r, ARGERR, 0, 70021, 1);
  /* Byte 29 is the second byte of the little-endian word at 28, so 0x08 there is 0x800 in the
     word. */
  g_ds[0].vars[2].desc[29] = 0x08; /* flag 0x800 */
  r = num2(F_VARTRANSCODE, 1, 3, &st);
  outcome("VARTRANSCODE 0x800", st, r, 0, 0, 0, 0);
  r = num2(F_VARTRANSCODE, 1, 1, &st);
  outcome("VARTRANSCODE", st, r, 0, 1, 0, 0);
  r = num2(F_VARTRANSCODE, 1, 0, &st);
  outcome("VARTRANSCODE 0", st, r, ARGERR, bits_dbl(MISSING_BITS), 40010, 2);
  /* VARNUM */
  fr('h');
  an(1);
  ac("b   ");
  st = cn(F_VARNUM, &r);
  outcome("VARNUM b", st, r, 0, 2, 0, 0);
  SEQ("VARNUM", {39, 188}, {212, 60});
  c = find_call(39, 188, 0);
  /* The name check gets the text with its blanks, length 4; the lookup gets it trimmed and in
     upper case. */
  ih_check(c && c->a[0] == 0 && c->a[1] == 4, "name check (0, text, 4 with blanks)");
  c = find_call(212, 60, 0);
  ih_check(c && !strcmp(c->text, "B") && c->a[0] == 1 && c->a[1] == 0, "variable lookup of 'B', length 1, 0");
  fr('h');
  an(1);
  ac("1x");
  st = cn(F_VARNUM, &r);
  outcome("VARNUM 1x", st, r, ARGERR, 0, 630009, 2);
  c = find_call(0, 144, 0);
  ih_check(c && c->a[0] == 2 && c->a[1] == 4 && rd32(c->p[0], 0) == 2 && c->a[2] == 34 && rd16(c->p[1], 0) == 2 &&
               !memcmp((const uint8_t*)c->p[1] + 2, "1x                              ", 32),
           "VARNUM invalid name inserts (4-byte length, 34-byte field)");
  {
    static char longname[301];
    /* Too long for the module's local buffer, so it has to borrow one from the pool. The two
       counters taken next prove one allocation and no block left over, even though the name is
       then rejected. */
    memset(longname, 'a', 300);
    int64_t a0 = g_t->pool.alloc_calls;
    int32_t l0 = ih_pool_live(&g_t->pool);
    fr('h');
    an(1);
    ac(longname);
    st = cn(F_VARNUM, &r);
    outcome("VARNUM of 300 characters", st, r, ARGERR, 0, 630009, 2);
    c = find_call(0, 144, 0);
    ih_check(c && rd32(c->p[0], 0) == 32 && rd16(c->p[1], 0) == 32, "VARNUM long name: lengths capped at 32");
    ih_check(g_t->pool.alloc_calls == a0 + 1 && ih_pool_live(&g_t->pool) == l0,
             "VARNUM long name: one pool buffer, released");
  }
  fr('h');
  an(1);
  ac("zz");
  st = cn(F_VARNUM, &r);
  /* A valid name that the data set does not have is a failed host call and not a bad argument, so
     no flag is set. */
  outcome("VARNUM unknown", st, r, FAILST, 0, sysrc_of(0x8001F82D), 0);
  end();
}

/* ======================================================================== */
/* ATTRC, ATTRN                                                             */
/* ======================================================================== */

static double attrn(const char* kw, int32_t* st) {
  double r = -12345;
  fr('h');
  an(1);
  ac(kw);
  *st = cn(F_ATTRN, &r);
  return r;
}
static int32_t attrc(const char* kw, int64_t cap) {
  fr('h');
  an(1);
  ac(kw);
  return cc(F_ATTRC, cap);
}

static void group_attributes(void) {
  begin();
  if (!g_t) return;
  open_ds("a.b", "in");
  int32_t st;
  static const char* nobs[] = {"nobs", "NOBS", "NOBS   "};
  for (int i = 0; i < 3; i++) {
    /* The keyword is accepted in any case and with trailing blanks, but not shortened: NOB is
       refused below. */
    double r = attrn(nobs[i], &st);
    outcome("ATTRN NOBS", st, r, 0, 5, 0, 0);
    const ih_call* c = find_call(212, 50, 0);
    ih_check(c && c->a[0] == 2 && ih_calls_count() <= 2, "ATTRN NOBS asks attribute 2 once");
  }
  double r = attrn("NOB", &st);
  outcome("ATTRN NOB", st, r, ARGERR, bits_dbl(MISSING_BITS), 70022, 2);
  const ih_call* c = find_call(0, 144, 0);
  ih_check(c && c->a[0] == 2 && c->a[1] == 4 && rd32(c->p[0], 0) == 3 && c->a[2] == 3 && !memcmp(c->p[1], "NOB", 3),
           "ATTRN NOB inserts (length, upper-cased name)");
  r = attrn("charset", &st);
  outcome("ATTRN CHARSET", st, r, ARGERR, bits_dbl(MISSING_BITS), 70022, 2);
  set_attr64(&g_ds[0], 2, (int64_t)1 << 60);
  r = attrn("NOBS", &st);
  /* 2^60 is cut to 2^53 = 9007199254740992, up to which a double holds every whole number. */
  outcome("ATTRN NOBS 2^60", st, r, 0, 9007199254740992.0, 0, 0);
  static const struct {
    const char* kw;
    int32_t bits;
    double out;
  } pw[] = {{"READPW", 0x1000, 1}, {"READPW", 0x6000, 0},  {"PW", 0x2000, 1},
            {"PW", 0x8000, 0},     {"ALTERPW", 0x4000, 1}, {"WRITEPW", 0x2000, 1}};
  /* All password keywords read attribute 52 and test different bits of it. The rows with result 0
     set neighbouring bits, so that a wrong mask would show. */
  for (size_t i = 0; i < sizeof pw / sizeof pw[0]; i++) {
    set_attr32(&g_ds[0], 52, pw[i].bits);
    r = attrn(pw[i].kw, &st);
    c = find_call(212, 50, 0);
    ih_check(st == 0 && r == pw[i].out && c && c->a[0] == 52, "ATTRN %s with %04x: %g, expected %g", pw[i].kw,
             pw[i].bits, r, pw[i].out);
  }
  uint8_t audit = 4;
  set_attr(&g_ds[0], 90, &audit, 1);
  r = attrn("AUDIT_BEFORE", &st);
  ih_check(r == 1, "ATTRN AUDIT_BEFORE with bit 4: %g", r);
  r = attrn("AUDIT", &st);
  ih_check(r == 0, "ATTRN AUDIT with bit 4: %g", r);
  double crdte = 1.5e9;
  set_attr(&g_ds[0], 150, &crdte, 8);
  r = attrn("CRDTE", &st);
  ih_check(r == crdte, "ATTRN CRDTE %g", r);
  set_attr32(&g_ds[0], 34, 7);
  r = attrn("index", &st);
  /* Any nonzero value of attribute 34 gives 1, not the value itself. */
  ih_check(r == 1, "ATTRN INDEX of 7: %g", r);
  g_ds[0].attr_status[97] = (int32_t)0x80005555;
  r = attrn("NVARS", &st);
  ih_check(st == FAILST && sysrc() == sysrc_of(0x80005555), "ATTRN failing query: status %d", st);
  fr('h');
  an(3);
  ac("NOBS");
  st = cn(F_ATTRN, &r);
  outcome("ATTRN unopened", st, r, ARGERR, bits_dbl(MISSING_BITS), 70021, 1);

  st = attrc("mode", 40);
  /* The mode is answered from the slot without a host call, as the text given to OPEN in upper
     case. */
  ih_check(st == 0 && g_calls_none(), "ATTRC MODE called the host");
  res_is("ATTRC MODE", "IN");
  set_attr(&g_ds[0], 16, "V9      ", 8);
  attrc("ENGINE", 40);
  res_is("ATTRC ENGINE", "V9");
  st = attrc("NOBS", 40);
  ih_check(st == ARGERR && g_f.args[1].error && g_res.length == 0 && sysrc() == 70022, "ATTRC NOBS");
  /* sort record */
  static int32_t keys[2] = {1, -2};
  /* Sort record with a name at 0, the number of keys at 12 and the address of the keys at 16. Keys
     are variable numbers, and a negative one means descending. The array is static because only
     its address is copied. */
  _Alignas(8) uint8_t sr[24] = {0};
  memcpy(sr, "ASCII   ", 8);
  sr[8] = 2;
  sr[10] = 2;
  wr32(sr, 12, 2);
  int32_t* kp = keys;
  memcpy(sr + 16, &kp, 8);
  set_attr(&g_ds[0], 56, sr, 24);
  attrc("SORTEDBY", 100);
  res_is("ATTRC SORTEDBY", " A DESCENDING B");
  attrc("SORTLVL", 100);
  res_is("ATTRC SORTLVL", "STRONG");
  attrc("CHARSET", 100);
  res_is("ATTRC CHARSET", "ASCII");
  attrc("SORTSEQ", 100);
  res_is("ATTRC SORTSEQ", "ASCII");
  /* With no keys the list is empty whatever the address says. */
  wr32(sr, 12, 0);
  set_attr(&g_ds[0], 56, sr, 24);
  attrc("SORTEDBY", 100);
  res_is("ATTRC SORTEDBY without keys", "");
  /* DATAREPNM */
  _Alignas(8) uint8_t lr[548] = {0};
  /* A count, then 34-byte entries from offset 4, each a two-byte length and 32 characters. The
     second entry therefore starts at 38. */
  wr32(lr, 0, 2);
  int16_t l5 = 5, l4 = 4;
  memcpy(lr + 4, &l5, 2);
  memcpy(lr + 6, "ALPHA", 5);
  memcpy(lr + 38, &l4, 2);
  memcpy(lr + 40, "BETA", 4);
  set_attr(&g_ds[0], 116, lr, 548);
  attrc("DATAREPNM", 40);
  res_is("ATTRC DATAREPNM", "ALPHA, BETA");
  attrc("DATAREPNM", 10);
  /* The joined text has 11 characters. With capacity 10 it is cut to 7 and "..." is added; with
     capacity 6 three characters remain before the dots. */
  res_is("ATTRC DATAREPNM capacity 10", "ALPHA, ...");
  attrc("DATAREPNM", 6);
  res_is("ATTRC DATAREPNM capacity 6", "ALP...");
  _Alignas(8) uint8_t mem[40] = {0};
  int16_t ml = 3;
  memcpy(mem, &ml, 2);
  memcpy(mem + 2, "ABC", 3);
  set_attr(&g_ds[0], 12, mem, 40);
  attrc("MEM", 2);
  res_is("ATTRC MEM capacity 2", "AB");
  g_ds[0].attr_status[46] = (int32_t)0x80005555;
  st = attrc("MTYPE", 40);
  ih_check(st == FAILST && g_res.length == 0, "ATTRC failing query");
  end();
}

/* ======================================================================== */
/* EXIST, SYSMSG, LIBREF, LIBNAME, CEXIST                                   */
/* ======================================================================== */

static double call_chars(int32_t f, int32_t argc, const char* a1, const char* a2, const char* a3, const char* a4,
                         int32_t* st) {
  /* argc decides how many arguments the frame gets. A null among them becomes an argument without
     a value, while those beyond argc are ignored. */
  const char* a[4] = {a1, a2, a3, a4};
  double r = -12345;
  fr('h');
  for (int32_t i = 0; i < argc; i++) {
    if (a[i])
      ac(a[i]);
    else
      aa();
  }
  *st = cn(f, &r);
  return r;
}

static void group_exist(void) {
  begin();
  if (!g_t) return;
  int32_t st;
  double r = call_chars(F_EXIST, 0, 0, 0, 0, 0, &st);
  outcome("EXIST ()", st, r, 0, 1, 0, 0);
  const ih_call* c = find_call(39, 182, 0);
  /* Without a name EXIST uses _LAST_. It asks for four parts, so a single name arrives in the
     third buffer and still has to end up as the member. */
  ih_check(c && !strcmp(c->text, "_LAST_") && c->a[2] == 4, "EXIST () parses _LAST_ into four parts");
  ih_check_bytes("EXIST () library", g_member_rec, "        ", 8);
  ih_check(rd16(g_member_rec, 48) == 6 && !memcmp(g_member_rec + 50, "_LAST_", 6), "EXIST () member");
  ih_check_bytes("EXIST () type", g_member_rec + 82, "DATA    ", 8);
  c = find_call(48, 85, 0);
  ih_check(c && c->p[0] == ih_main_service(), "member lookup without the main service handle");
  r = call_chars(F_EXIST, 2, "lib.mem", "view", 0, 0, &st);
  ih_check(r == 1 && !memcmp(g_member_rec, "LIB     ", 8) && !memcmp(g_member_rec + 82, "VIEW    ", 8),
           "EXIST lib.mem view");
  r = call_chars(F_EXIST, 2, "lib.mem", "  ", 0, 0, &st);
  /* A type of blanks counts as no type. */
  ih_check(r == 1 && !memcmp(g_member_rec + 82, "DATA    ", 8), "EXIST with a blank type keeps DATA");
  g_member_status = (int32_t)0x8000380F;
  r = call_chars(F_EXIST, 1, "lib.mem", 0, 0, 0, &st);
  c = find_call(0, 144, 0);
  ih_check(c && c->a[1] == 120, "EXIST absent member: one insert of the record");
  /* The expected status has bit 0x400000 added. sysrc_of drops that bit, so the number is 70015
     with or without it. */
  outcome("EXIST absent member", st, r, 0, 0, sysrc_of(0x8040380F), 0);
  g_member_status = 0x380D;
  r = call_chars(F_EXIST, 1, "lib.mem", 0, 0, 0, &st);
  /* A positive nonzero status also means the member is not there, and SYSRC becomes negative:
     -70013. */
  outcome("EXIST 0x380D", st, r, 0, 0, sysrc_of(0x380D), 0);
  g_member_status = (int32_t)0x80009999;
  r = call_chars(F_EXIST, 1, "lib.mem", 0, 0, 0, &st);
  outcome("EXIST other status", st, r, 0, 0, sysrc_of(0x80009999), 0);
  g_member_status = 0;
  /* The parser accepts parts of up to 32 characters, so the limit of 8 for a library must be
     checked by the module before it asks the host. */
  r = call_chars(F_EXIST, 1, "abcdefghi.mem", 0, 0, 0, &st);
  outcome("EXIST 9-character library", st, r, 0, 0, 630096, 0);
  ih_check(!find_call(48, 85, 0), "EXIST with a long library asked the host");
  r = call_chars(F_EXIST, 1, "a!.b", 0, 0, 0, &st);
  outcome("EXIST rejected name", st, r, 0, 0, 630017, 0);
  r = call_chars(F_EXIST, 1, "l.c.e", 0, 0, 0, &st);
  outcome("EXIST l.c.e", st, r, 0, 1, 0, 0);
  /* Three parts name a catalog entry: the catalog is opened, asked for the entry and closed again.
     Without a fourth part the type is PROGRAM. */
  SEQ("EXIST catalog entry", {39, 182}, {48, 142}, {48, 128}, {48, 35});
  ih_check_bytes("catalog request library", g_cat_req[0], "L       ", 8);
  ih_check(rd16(g_cat_req[0], 8) == 1 && g_cat_req[0][10] == 'C' && rd32(g_cat_req[0], 312) == 1 &&
               rdptr(g_cat_req[0], 320) == (void*)g_t->ctx,
           "catalog request fields");
  ih_check(rdptr(g_entry_req, 0) == g_catalog_obj && rd16(g_entry_req, 8) == 1 && g_entry_req[10] == 'E' &&
               !memcmp(g_entry_req + 42, "PROGRAM ", 8),
           "entry request (handle, E, PROGRAM)");
  g_entry_status = (int32_t)0x8000381F;
  r = call_chars(F_EXIST, 1, "l.c.e.t", 0, 0, 0, &st);
  /* Here the fourth part supplies the entry type, which must replace the default. */
  ih_check(r == 0 && sysrc() == sysrc_of(0x8000381F) && !memcmp(g_entry_req + 42, "T       ", 8), "EXIST absent entry");
  g_entry_status = 0;
  /* generation through EXIST */
  set_attr32(&g_ds[0], 77, 7);
  fr('h');
  ac("lib.hist");
  aa();
  an(-8);
  st = cn(F_EXIST, &r);
  /* The generation is checked as in OPEN: -8 goes further back than 7 allows. */
  outcome("EXIST generation -8", st, r, ARGERR, 0, 70021, 3);
  end();
}

static void group_sysmsg_libs(void) {
  begin();
  if (!g_t) return;
  /* Closing an identifier that was never opened is the quickest way to get a message. */
  close_ds(4);
  ih_check(!strncmp(sysmsg(), "HOST MESSAGE 80003815", 21), "SYSMSG after a failure");
  ih_check(sysmsg()[0] == 0, "SYSMSG twice is not empty");
  close_ds(4);
  {
    char buf[16];
    ih_charval v = {10, 0, buf};
    ih_call_sysmsg(g_t, &v);
    ih_check(v.length == 10 && !memcmp(buf, "HOST MESSA", 10), "SYSMSG capacity 10");
    /* A message cut by a small result is used up as well; the rest is not kept for the next call. */
    ih_check(sysmsg()[0] == 0, "SYSMSG after a cut message is not empty");
  }
  ih_check(sysrc() == 70021, "SYSRC changed by SYSMSG");
  /* LIBREF */
  g_nlibs = 2;
  snprintf(g_libs[0].name, 9, "OTHER");
  /* WORK stands second, so the walk over the libraries must go past one that does not match. */
  snprintf(g_libs[1].name, 9, "WORK");
  int32_t st;
  double r = call_chars(F_LIBREF, 1, "work", 0, 0, 0, &st);
  outcome("LIBREF work", st, r, 0, 0, 0, 0);
  SEQ("LIBREF single library", {48, 104}, {48, 104}, {48, 71}, {48, 73}, {48, 72});
  const ih_call* c = find_call(48, 73, 0);
  ih_check(c && c->p[0] == ih_main_service() && !memcmp(c->text, "WORK    ", 8) && c->a[0] == 0,
           "LIBREF open (main, WORK, 0)");
  /* Both libraries are visited, and then the end of the walk means that the reference is not
     assigned. */
  r = call_chars(F_LIBREF, 1, "nolib", 0, 0, 0, &st);
  outcome("LIBREF unassigned", st, r, 0, 70006, 70006, 0);
  c = find_call(0, 144, 0);
  ih_check(c && c->a[0] == 1 && c->a[1] == 8 && !memcmp(c->p[0], "NOLIB   ", 8), "LIBREF unassigned insert");
  r = call_chars(F_LIBREF, 1, "workxxxxx", 0, 0, 0, &st);
  c = find_call(39, 125, 0);
  /* The nine-character reference gets a message with its length 9 and the limit 8, and the search
     goes on; the outcome is the ordinary 70006. */
  ih_check(c && c->a[0] == 744 && c->a[1] == 221 && !strcmp(c->text, "LIBREF") && c->a[2] == 9 && c->a[3] == 8,
           "LIBREF long name: message 744/221 (LIBREF, 9, text, 8)");
  ih_check(r == 70006, "LIBREF workxxxxx: %g", r);
  g_libopen_status = (int32_t)0x8000080B;
  r = call_chars(F_LIBREF, 1, "work", 0, 0, 0, &st);
  ih_check(r == 0 && sysrc() == 0, "LIBREF: 0x8000080B counts as 0");
  g_libopen_status = 0;
  g_libs[1].concat = 1;
  g_libs[1].members = 2;
  r = call_chars(F_LIBREF, 1, "WORK", 0, 0, 0, &st);
  SEQ("LIBREF concatenation", {48, 104}, {48, 104}, {48, 71}, {48, 83}, {48, 73}, {48, 72});
  c = find_call(48, 73, 0);
  /* For a concatenation the member walk moves the iterator to 1, and that number is passed to the
     open. A single library is opened with 0. */
  ih_check(r == 0 && c && c->a[0] == 1, "LIBREF concatenation: member number is the iterator (1)");
  g_libs[1].members = 0;
  r = call_chars(F_LIBREF, 1, "WORK", 0, 0, 0, &st);
  /* A concatenation with no members needs no open. */
  SEQ("LIBREF empty concatenation", {48, 104}, {48, 104}, {48, 71});
  g_libs[1].members = 2;
  g_nextmem_status = (int32_t)0x80007171;
  r = call_chars(F_LIBREF, 1, "WORK", 0, 0, 0, &st);
  /* Two members are scripted and both attempts fail, so the step is called twice and the last
     status is the result. */
  ih_check(r == sysrc_of(0x80007171) && ih_count_calls(48, 83) == 2 && !find_call(48, 73, 0),
           "LIBREF: no member delivered gives the last status of 48/83 (%g, %d calls)", r, ih_count_calls(48, 83));
  g_nextmem_status = 0;
  g_libs[1].concat = 0;
  g_lookup_status = (int32_t)0x80007272;
  r = call_chars(F_LIBREF, 1, "WORK", 0, 0, 0, &st);
  ih_check(r == sysrc_of(0x80007272) && !find_call(48, 73, 0), "LIBREF: lookup failure not the outcome");
  g_lookup_status = 0;
  g_libopen_status = (int32_t)0x80007373;
  r = call_chars(F_LIBREF, 1, "WORK", 0, 0, 0, &st);
  ih_check(r == sysrc_of(0x80007373) && !find_call(48, 72, 0), "LIBREF: failed open closed or not reported");
  g_libopen_status = 0;
  /* LIBNAME */
  r = call_chars(F_LIBNAME, 1, "mylib", 0, 0, 0, &st);
  outcome("LIBNAME clear", st, r, 0, 0, 0, 0);
  SEQ("LIBNAME clear", {48, 74});
  ih_check(!memcmp(find_call(48, 74, 0)->text, "MYLIB   ", 8), "LIBNAME clear reference");
  r = call_chars(F_LIBNAME, 2, "mylib", "   ", 0, 0, &st);
  SEQ("LIBNAME blank path clears", {48, 74});
  /* An engine name makes this an assignment even though the path is blank. */
  r = call_chars(F_LIBNAME, 3, "mylib", "   ", "v9", 0, &st);
  SEQ("LIBNAME blank path with engine assigns", {48, 103});
  ih_check(!strcmp(g_assign_engine, "V9      ") && g_assign_paren == 0 && !g_assign_scanner,
           "LIBNAME engine V9, flag 0");
  g_assign_status = 0x0401F941;
  r = call_chars(F_LIBNAME, 4, "mylib", " (/a /b)  ", 0, "access=readonly", &st);
  outcome("LIBNAME with options", st, r, 0, 0, 0, 0);
  SEQ("LIBNAME with options", {40, 26}, {40, 22}, {40, 20}, {40, 39}, {48, 103}, {40, 39}, {40, 21}, {40, 27});
  /* Trailing blanks of the path are dropped and the leading one is kept. The flag must find the
     parenthesis behind that blank. */
  ih_check(g_assign_paren == 1 && !strcmp(g_assign_path, " (/a /b)") && g_assign_scanner == &g_scan &&
               !strcmp(g_assign_engine, "        "),
           "LIBNAME assign: path '%s' flag %d", g_assign_path, g_assign_paren);
  g_assign_status = (int32_t)0x80006666;
  r = call_chars(F_LIBNAME, 2, "mylib", "/p", 0, 0, &st);
  outcome("LIBNAME assign fails", st, r, 0, sysrc_of(0x80006666), sysrc_of(0x80006666), 0);
  g_assign_status = 0;
  r = call_chars(F_LIBNAME, 1, "abcdefghij", 0, 0, 0, &st);
  outcome("LIBNAME long reference", st, r, 0, sysrc_of(0x8001F857), sysrc_of(0x8001F857), 0);
  r = call_chars(F_LIBNAME, 1, NULL, 0, 0, 0, &st);
  outcome("LIBNAME absent", st, r, 0, 0, sysrc_of(0x8001C803), 0);
  /* CEXIST */
  r = call_chars(F_CEXIST, 1, "lib.cat", 0, 0, 0, &st);
  outcome("CEXIST lib.cat", st, r, 0, 1, 0, 0);
  SEQ("CEXIST lib.cat", {39, 182}, {48, 142}, {48, 35});
  r = call_chars(F_CEXIST, 2, "lib.cat", "u ", 0, 0, &st);
  outcome("CEXIST lib.cat U", st, r, 0, 1, 0, 0);
  SEQ("CEXIST lib.cat U", {39, 182}, {48, 142}, {48, 35}, {48, 142}, {48, 35});
  /* The count of catalog opens runs on from the test before, so element 1 was written twice and
     now holds the second open of this call. */
  ih_check(rd32(g_cat_req[1], 312) == 8, "CEXIST U: second open with access 8");
  r = call_chars(F_CEXIST, 1, "lib.cat.ent", 0, 0, 0, &st);
  ih_check(r == 1 && !memcmp(g_entry_req + 42, "PROGRAM ", 8), "CEXIST lib.cat.ent");
  g_catopen_status[0] = (int32_t)0x8000381F;
  r = call_chars(F_CEXIST, 1, "lib.cat", 0, 0, 0, &st);
  outcome("CEXIST 0x8000381F", st, r, 0, 1, 0, 0);
  /* Starting the count again makes the next open take element 0 of g_catopen_status, which holds
     the failure. */
  g_ncatopen = 0;
  r = call_chars(F_CEXIST, 2, "lib.cat", "U", 0, 0, &st);
  outcome("CEXIST 0x8000381F with U", st, r, 0, 0, sysrc_of(0x8000381F), 0);
  g_catopen_status[0] = 0;
  r = call_chars(F_CEXIST, 2, "lib.cat", "x", 0, 0, &st);
  outcome("CEXIST mode x", st, r, 0, 0, sysrc_of(0x8001C803), 0);
  r = call_chars(F_CEXIST, 1, "a!b", 0, 0, 0, &st);
  outcome("CEXIST rejected name", st, r, 0, 0, 10005, 0);
  ih_check_text("CEXIST rejected name message", g_formatted, "Invalid data set or catalog name a!b.");
  end();
}

static void group_failures(void);
static void group_more(void);
static void group_current_task(void);

/* Entry point of the group file. The table is filled once, then the groups run one after another,
   each with its own tasks, so a group may be left out or moved without affecting the others. */
void ih_dataset_groups(void) {
  install_entries();
  ih_run_group("OPEN: request, option split, attributes, DSNAME, CLOSE", group_open_main);
  ih_run_group("OPEN: modes, type, rejected names, failure paths", group_open_modes);
  ih_run_group("OPEN: generation lookup", group_open_generation);
  ih_run_group("EXIST", group_exist);
  ih_run_group("ATTRC and ATTRN", group_attributes);
  ih_run_group("variable metadata functions", group_variables);
  ih_run_group("FETCH, SET and the DATA step binding", group_fetch_set_h);
  ih_run_group("FETCH in the named-variable environment", group_fetch_x);
  ih_run_group("FETCHOBS absolute and relative", group_fetchobs);
  ih_run_group("GETVARC, GETVARN, NOTE, POINT, DROPNOTE, CUROBS, REWIND", group_positioning);
  ih_run_group("SYSMSG, LIBREF, LIBNAME, CEXIST", group_sysmsg_libs);
  ih_run_group("engine and memory failures", group_failures);
  ih_run_group("slot fields, binding build failures, positioning state", group_more);
  ih_run_group("current task record other than the main one", group_current_task);
}

/* ======================================================================== */
/* Failure paths: engine statuses and memory                                */
/* ======================================================================== */

static void group_failures(void) {
  begin();
  if (!g_t) return;
  open_ds("a.b", NULL);
  /* read error: HostReadFailed decides the status, no counters moved */
  g_read_status = (int32_t)0x80002222;
  /* Differs from the read status, so the result shows which of the two the module reports. */
  g_readfailed_ret = (int32_t)0x80003333;
  double r = fetch(1, NULL, 'h');
  const ih_call* c = find_call(48, 39, 0);
  const ih_call* m = find_call(K_METHOD, 0, 0);
  ih_check(c && m && c->p[0] == m->p[0] && c->a[0] == (int32_t)0x80002222 && c->a[1] == 1,
           "read error: HostReadFailed(request, status, 1) expected");
  ih_check(r == sysrc_of(0x80003333), "read error: FETCH %g, expected the HostReadFailed status", r);
  /* The raw read status is stored in the handle, not the one decided afterwards, and the read
     count stays at 0. */
  ih_check(rd64(g_ds[0].h, 72) == 0 && rd32(g_ds[0].h, 40) == 0x80002222,
           "read error: read count moved or last status not stored");
  g_read_status = 0;
  /* failed state byte with status 0 */
  g_ds[0].h[68] = 2;
  /* The read itself succeeds here. The state byte in the handle alone has to make it count as
     failed. */
  r = fetch(1, NULL, 'h');
  ih_check(find_call(48, 39, 0) && r == sysrc_of(0x80003333) && rd64(g_ds[0].h, 72) == 0,
           "failed state byte: HostReadFailed not asked or count moved");
  g_ds[0].h[68] = 0;
  g_readfailed_ret = 0;
  /* GETVARN engine failure */
  fetch(1, NULL, 'h');
  g_getnum_status = (int32_t)0x80004242;
  int32_t st;
  r = num2(F_GETVARN, 1, 1, &st);
  outcome("GETVARN engine failure", st, r, FAILST, bits_dbl(MISSING_BITS), sysrc_of(0x80004242), 0);
  /* named-variable transfer stops at a failing value read */
  set_ds(1);
  r = fetch(1, NULL, 'x');
  /* A is numeric and comes first, so its failing read must stop the transfer before any
     assignment. */
  ih_check(r == sysrc_of(0x80004242) && g_nassigned == 0, "'x' transfer: HostDsGetNum failure not returned (%g)", r);
  g_getnum_status = 0;
  /* NOTE without memory for the note */
  g_t->pool.fail_size = 16;
  /* The failing size 16 is that of one note, from attribute 9. The table of 256 bytes can still be
     taken, which is why 39/34 is in the log. */
  r = num1(F_NOTE, 1, &st);
  outcome("NOTE without memory", st, r, FAILST, 0, 10003, 0);
  c = find_call(39, 34, 0);
  ih_check(c && c->p[0] == &g_t->pool && c->p[1] == NULL && c->a[0] == -1 && c->a[1] == 256 && c->a[2] == 6,
           "note table grown through 39/34 (pool, null, -1, 256, 6)");
  /* Puts the pool back to normal; every test that sets a failing size has to do this before it
     goes on. */
  g_t->pool.fail_size = -2;
  r = num1(F_NOTE, 1, &st);
  /* The table entry must not stay claimed when the note itself could not be allocated. */
  ih_check(r == 1, "NOTE after a failed NOTE: %g, expected the free entry 1", r);
  /* SORTEDBY beyond the local buffer */
  static int32_t keys[6] = {1, -2, 3, 1, 2, 3};
  /* Six keys do not fit into the module's local buffer, so this text is built in a pool block. */
  _Alignas(8) uint8_t sr[24] = {0};
  wr32(sr, 12, 6);
  int32_t* kp = keys;
  memcpy(sr + 16, &kp, 8);
  set_attr(&g_ds[0], 56, sr, 24);
  int64_t before = g_t->pool.alloc_calls;
  int32_t live0 = ih_pool_live(&g_t->pool);
  st = attrc("SORTEDBY", 200);
  res_is("ATTRC SORTEDBY of 6 keys", " A DESCENDING B  C  A  B  C");
  ih_check(g_t->pool.alloc_calls == before + 1 && ih_pool_live(&g_t->pool) == live0,
           "SORTEDBY of 6 keys: one pool buffer, released, expected (%" PRId64 " allocations)",
           g_t->pool.alloc_calls - before);
  /* The expected request is 74 bytes for each of the 6 keys, 444 in all. A change in that
     calculation would make this failure miss its target. */
  g_t->pool.fail_size = 6 * 74;
  st = attrc("SORTEDBY", 200);
  ih_check(st == FAILST && sysrc() == 10003, "SORTEDBY without memory: status %d", st);
  g_t->pool.fail_size = -2;
  /* CLOSE: binding release fails, then the close fails */
  step_vars(1, 2);
  fetch(1, NULL, 'h');
  ih_check(g_bind.live, "no binding after FETCH");
  g_bindfree_status = (int32_t)0x80005151;
  /* When the binding cannot be released, the data set stays open and the identifier stays valid,
     so CLOSE can be called again. */
  ih_check(close_ds(1) == sysrc_of(0x80005151) && !find_call(212, 11, 0),
           "CLOSE: failed binding release closed the data set");
  g_bindfree_status = 0;
  g_close_status = (int32_t)0x80005252;
  ih_check(close_ds(1) == sysrc_of(0x80005252), "CLOSE: close failure not reported");
  /* the failed release forgot the binding: the second CLOSE only closes */
  SEQ("CLOSE after a failed release", {212, 11});
  g_close_status = 0;
  /* A failed close still gives up the identifier, unlike a failed release of the binding above. */
  ih_check(close_ds(1) == 70021, "CLOSE: identifier still valid after a failed close");
  end();

  /* named-variable transfer of a 2000-byte value */
  begin();
  /* The value is long enough to need a pool buffer in the named-variable transfer. The live count
     before and after shows that it is released. */
  make_var(&g_ds[0].vars[1], "B", 2, 2000);
  open_ds("a.b", NULL);
  set_ds(1);
  int32_t live = ih_pool_live(&g_t->pool);
  r = fetch(1, NULL, 'x');
  ih_check(r == 0 && g_nassigned == 3 && ih_pool_live(&g_t->pool) == live,
           "'x' transfer of 2000 bytes: %g, %d assigned", r, g_nassigned);
  c = find_call(212, 20, 0);
  ih_check(c && c->a[1] == 2000, "'x' transfer: value read with length 2000");
  c = find_call(49, 31, 1);
  ih_check(c && c->a[1] == 2000, "'x' transfer: value assigned with length 2000");
  g_t->pool.fail_size = 2000;
  r = fetch(1, NULL, 'x');
  /* Three assignments came from the first FETCH. In the second one A is assigned before B needs
     its 2000 bytes, which makes four. */
  ih_check(r == 590074 && g_nassigned == 4, "'x' transfer without memory: %g, expected 590074 after A", r);
  g_t->pool.fail_size = -2;
  /* a variable with status 0x1F874 is left out */
  g_ds[0].vars[0].info_status = 0x1F874;
  g_nassigned = 0;
  r = fetch(1, NULL, 'x');
  /* With A left out only C is read as a number, and B and C are assigned. */
  ih_check(r == 0 && g_nassigned == 2 && ih_count_calls(212, 21) == 1, "'x' transfer: 0x1F874 variable not skipped");
  end();

  /* OPEN without memory for the handle table */
  begin();
  /* The table is requested as 32 slots of 368 bytes. This happens after the engine has opened the
     data set, so the failure must close it again. */
  g_t->pool.fail_size = 32 * 368;
  double id = -1;
  fr('h');
  ac("a.b");
  st = cn(F_OPEN, &id);
  outcome("OPEN without memory for the slot", st, id, FAILST, 0, 10003, 0);
  ih_check(find_call(212, 11, 0) && !g_ds[0].open, "OPEN without memory left the handle open");
  g_t->pool.fail_size = -2;
  end();
}

/* ======================================================================== */
/* Slot fields, binding build failures, positioning state                  */
/* ======================================================================== */

/* The slot of an identifier, through word 37, the status block and the
 * handle table. */
static const uint8_t* slot_of(int32_t id) {
  /* Follows the module's own data: the status block at byte 88 of the instance, then the slot
     count at 4 and the table address at 8. Slots are 368 bytes, so identifier 2 starts at 368. An
     identifier outside the table gives null. */
  uint8_t* inst = ih_task_instance(g_t);
  const uint8_t* sb = inst ? rdptr(inst, 88) : NULL;
  if (!sb || id < 1 || id > (int32_t)rd32(sb, 4)) return NULL;
  return (const uint8_t*)rdptr(sb, 8) + (size_t)(id - 1) * 368;
}

static void group_more(void) {
  /* access flags after OPEN */
  static const struct {
    int32_t code, size;
    int64_t v;
    uint32_t flags;
  } rows[] = {{0, 0, 0, 0x388},  {26, 2, 0, 0x388},        {26, 2, 1, 0x380}, {35, 4, 1, 0x198},
              {41, 8, 3, 0x3A8}, {42, 8, 2, 0x3C8},        {17, 4, 0, 0x108}, {32, 4, 0x100, 0x188},
              {5, 8, 1, 0x188},  {15, 4, 0x1000000, 0x188}};
  /* The first row is the plain data set with flags 0x388; each other row changes one attribute.
     For example, attribute 42 = 2 adds 0x40, attribute 41 = 3 adds 0x20, and attribute 17 = 0
     removes 0x280. */
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
    begin();
    if (!g_t) return;
    /* Copies the first bytes of a 64-bit value, which are the low ones on a little-endian machine,
       so one column serves attributes of 2, 4 and 8 bytes. */
    if (rows[i].code) set_attr(&g_ds[0], rows[i].code, &rows[i].v, rows[i].size);
    open_ds("a.b", "is");
    const uint8_t* sl = slot_of(1);
    if (!ih_check(sl != NULL, "no slot 1 after OPEN")) {
      end();
      return;
    }
    ih_check(rd32(sl, 172) == rows[i].flags, "attribute %d = %" PRId64 ": access flags %03x, expected %03x",
             rows[i].code, rows[i].v, rd32(sl, 172), rows[i].flags);
    if (i == 0) {
      ih_check(rdptr(sl, 0) == &g_ds[0], "slot handle");
      /* The slot keeps the first 120 bytes of the open request from its offset 8 on. */
      ih_check_bytes("slot name record", sl + 8, g_open_req[0], 120);
      ih_check(rd32(sl, 128) == 3 && rd32(sl, 160) == 16 && rd32(sl, 176) == 0x4000000 && rd32(sl, 180) == 0,
               "slot variable count, buffer size, capability and further flags");
      ih_check_bytes("slot mode text", sl + 164, "IS      ", 8);
      ih_check(rdptr(sl, 136) && rdptr(sl, 152), "slot position buffers");
      ih_check_block("first position buffer", &g_t->pool, rdptr(sl, 136), 16, 8198);
      ih_check_block("second position buffer", &g_t->pool, rdptr(sl, 152), 16, 8198);
    }
    end();
  }

  /* CLOSE gives back every block that OPEN, NOTE and the transfer took */
  begin();
  /* The first OPEN takes the slot table, which outlives CLOSE. Counting live blocks only
     afterwards keeps it out of the comparison. */
  open_ds("a.b", NULL);
  close_ds(1);
  int32_t live = ih_pool_live(&g_t->pool);
  open_ds("a.b(keep=a)", NULL);
  set_ds(1);
  step_vars(1, 2);
  fetch(1, NULL, 'h');
  /* 34 notes go beyond the first 32 entries, so the grown table has to be released too. The
     compound literal is a throwaway place for the status. */
  for (int i = 0; i < 34; i++) num1(F_NOTE, 1, (int32_t[]){0});
  num2(F_DROPNOTE, 1, 3, (int32_t[]){0});
  ih_check(close_ds(1) == 0, "CLOSE after notes");
  ih_check(ih_pool_live(&g_t->pool) == live, "OPEN .. CLOSE left %d pool blocks live", ih_pool_live(&g_t->pool) - live);
  const uint8_t* sl = slot_of(1);
  /* A closed slot is cleared completely, so the next OPEN finds no flags, notes or counters of the
     old data set. */
  ih_check(sl && ih_check_zero("slot after CLOSE", sl, 368), "slot 1 not all zero after CLOSE");
  end();

  /* binding: creation fails, a variable fails, the field stays empty */
  begin();
  open_ds("a.b", NULL);
  set_ds(1);
  step_vars(1, 2);
  g_bind_create_status = (int32_t)0x80006161;
  double r = fetch(1, NULL, 'h');
  ih_check(r == sysrc_of(0x80006161), "binding creation failure: %g", r);
  /* Nothing was created, so nothing may be released; compare the next case, where the binding
     exists and is released. */
  SEQ("binding creation failure", {K_METHOD, 0}, {212, 63});
  g_bind_create_status = 0;
  g_bindvar_status = (int32_t)0x80006262;
  r = fetch(1, NULL, 'h');
  ih_check(r == sysrc_of(0x80006262) && !g_bind.live, "binding of a variable fails: %g", r);
  SEQ("binding of a variable fails", {K_METHOD, 0}, {212, 63}, {48, 42}, {243, 3}, {212, 61}, {212, 23});
  g_bindvar_status = 0;
  g_bind_leave_empty = 1;
  r = fetch(1, NULL, 'h');
  /* An empty field after a successful creation means there is nothing to transfer. FETCH succeeds
     without entry 27 and without a release. */
  ih_check(r == 0 && !find_call(212, 27, 0) && !find_call(212, 23, 0), "binding field left empty: %g", r);
  g_bind_leave_empty = 0;
  close_ds(1);
  /* the options text is cut at 256 characters */
  open_ds("a.b", NULL);
  set_ds(1);
  {
    static char opt[270];
    memset(opt, 'x', 260);
    /* NOSET starts at index 257, after the 256 characters that are looked at, so the transfer
       takes place. At index 250 below it ends at 254 and is found. */
    memcpy(opt + 257, "NOSET", 5);
    opt[262] = 0;
    r = fetch(1, opt, 'h');
    ih_check(r == 0 && find_call(212, 63, 0), "NOSET beyond 256 characters suppressed the transfer");
    memcpy(opt + 250, "NoSeT", 5);
    r = fetch(1, opt, 'h');
    ih_check(r == 0 && !find_call(212, 27, 0), "NoSeT within 256 characters did not suppress the transfer");
  }
  end();

  /* relative FETCHOBS after FETCH; REWIND restarts; note statuses */
  begin();
  set_attr32(&g_ds[0], 35, 1);
  open_ds("a.b", NULL);
  fetchobs(1, 3, NULL);
  fetch(1, NULL, 'h'); /* engine at 4, counter still 3 */
  /* The counter is still 3 while the engine is at 4. One step is taken for the difference from 3
     to 4, which brings the engine to 5. */
  r = fetchobs(1, 4, NULL);
  SEQ("FETCHOBS 4 after FETCH", {212, 17}, {212, 12});
  ih_check(g_ds[0].cur == 5, "FETCHOBS after FETCH stepped from where FETCH left the engine (engine at %d)",
           g_ds[0].cur);
  r = num1(F_REWIND, 1, (int32_t[]){0});
  r = fetchobs(1, 2, NULL);
  ih_check(find_call(212, 18, 0) && find_call(212, 18, 0)->a[0] == 1, "relative FETCHOBS after REWIND did not restart");
  g_note_status = (int32_t)0x8041F84B;
  r = fetchobs(1, 3, NULL);
  /* This status from the note counts as no current position and leads to a restart. Other
     failures, as in the next case, end the call. */
  ih_check(r == 0 && find_call(212, 18, 0), "note status 0x8001F84B did not restart");
  g_note_status = (int32_t)0x80008181;
  r = fetchobs(1, 4, NULL);
  ih_check(r == sysrc_of(0x80008181), "failed note not reported: %g", r);
  SEQ("failed note", {212, 17});
  g_note_status = 0;
  end();

  /* positioning state kept in the slot */
  begin();
  set_attr32(&g_ds[0], 35, 1);
  open_ds("a.b", NULL);
  sl = slot_of(1);
  if (sl) {
    ih_check(rd32(sl, 172) & 0x100, "at-start flag not set by OPEN");
    ih_check(rd64(sl, 184) == 0, "observation mark not 0 after OPEN");
    fetchobs(1, 3, NULL);
    ih_check(!(rd32(sl, 172) & 0x100), "at-start flag not cleared by a successful FETCHOBS");
    /* After a restart the mark is 1 and the counter is the target. Without a restart, as in the
       next check, the mark is the position noted before moving. */
    ih_check(rd64(sl, 184) == 1 && rd64(sl, 360) == 3,
             "after a restart to 3: mark %" PRIu64 " (1), counter %" PRIu64 " (3)", rd64(sl, 184), rd64(sl, 360));
    fetchobs(1, 4, NULL);
    ih_check(rd64(sl, 184) == 3 && rd64(sl, 360) == 4,
             "after FETCHOBS 4: mark %" PRIu64 " (noted 3), counter %" PRIu64 " (4)", rd64(sl, 184), rd64(sl, 360));
    fetchobs(1, 9, NULL);
    /* The counter takes the target even though the data ended at 5. This is what makes a repeated
       request read nothing. */
    ih_check(rd64(sl, 360) == 9, "after FETCHOBS past the end: counter %" PRIu64 ", expected 9", rd64(sl, 360));
    num1(F_REWIND, 1, (int32_t[]){0});
    ih_check((rd32(sl, 172) & 0x100) && rd64(sl, 184) == 0, "REWIND: at-start flag or mark");
    fetchobs(1, 2, "abs");
    ih_check(rd64(sl, 184) == 0, "absolute FETCHOBS left the mark");
    set_ds(1);
    ih_check(rd32(sl, 132) & 1, "SET flag not set");
    step_vars(1, 2);
    fetch(1, NULL, 'h');
    ih_check(rdptr(sl, 352) == g_bind.b, "slot does not hold the binding");
    num2(F_POINT, 1, -1, (int32_t[]){0});
    ih_check(rd32(sl, 144) == 5, "POINT -1: last positioning operation %u", rd32(sl, 144));
  }
  end();

  /* text attributes of kinds 5, 12 and 16 */
  begin();
  open_ds("a.b", NULL);
  {
    _Alignas(8) uint8_t lab[258] = {0};
    int16_t n = 9;
    memcpy(lab, &n, 2);
    memcpy(lab + 2, "Class  XY", 9);
    /* The value is a two-byte length followed by the text. Inner blanks stay in a label, and in
       the encoding only the trailing ones are dropped. */
    set_attr(&g_ds[0], 14, lab, 258);
    attrc("label", 100);
    res_is("ATTRC LABEL", "Class  XY");
    n = 7;
    memcpy(lab, &n, 2);
    memcpy(lab + 2, "utf-8  ", 7);
    set_attr(&g_ds[0], 115, lab, 258);
    attrc("ENCODING", 100);
    res_is("ATTRC ENCODING drops trailing blanks", "utf-8");
    n = 0;
    memcpy(lab, &n, 2);
    /* The text bytes are still there; the length 0 alone must make the result empty. */
    set_attr(&g_ds[0], 14, lab, 258);
    attrc("LABEL", 100);
    res_is("ATTRC LABEL of length 0", "");
    set_attr(&g_ds[0], 110, "VEC", 3); /* the host writes 3 bytes of the 40 */
    /* Only 3 bytes are written, without a length, so the module must have filled its area with
       blanks beforehand to find the end of the text. */
    attrc("REQVECTOR", 100);
    res_is("ATTRC REQVECTOR in a blank-filled area", "VEC");
  }
  double r0 = open_ds("a.c", NULL);
  ih_check(r0 == 2 && sysmsg()[0] == 0, "SYSMSG after a successful OPEN is not empty");
  end();

  /* mode I: both opens fail */
  begin();
  g_open_status[0] = (int32_t)0x80001234;
  g_open_status[1] = (int32_t)0x80004321;
  {
    double rr = -1;
    fr('h');
    ac("a.b");
    int32_t s2 = cn(F_OPEN, &rr);
    /* The status of the second attempt is reported, not that of the first. */
    outcome("OPEN I, both opens fail", s2, rr, FAILST, 0, sysrc_of(0x80004321), 0);
    ih_check(g_nopen == 2, "OPEN I: %d opens, expected 2", g_nopen);
  }
  end();

  /* EXIST with a generation */
  begin();
  set_attr32(&g_ds[0], 77, 7);
  {
    double rr = -1;
    fr('h');
    ac("lib.hist");
    aa();
    an(5);
    int32_t s2 = cn(F_EXIST, &rr);
    outcome("EXIST generation 5", s2, rr, 0, 1, 0, 0);
    ih_check(rd16(g_member_rec, 48) == 8 && !memcmp(g_member_rec + 50, "HIST#005", 8),
             "EXIST generation 5: member asked");
  }
  end();

  /* one-part name: only the member buffer is filled */
  begin();
  open_ds("mem", NULL);
  ih_check_bytes("OPEN mem: library", g_open_req[g_last_open], "        ", 8);
  /* A single part goes to the parser's second buffer. The library must therefore have been set to
     blanks by the module itself. */
  ih_check(rd16(g_open_req[g_last_open], 48) == 3 && !memcmp(g_open_req[g_last_open] + 50, "MEM", 3),
           "OPEN mem: member");
  end();

  /* REWIND with capability 0x800000 only; other descriptor failures */
  begin();
  set_attr32(&g_ds[0], 15, 0x800000);
  open_ds("a.b", NULL);
  int32_t st;
  r = num1(F_REWIND, 1, &st);
  /* Either capability bit is enough for REWIND; the ordinary data set has 0x4000000 instead of
     this one. */
  outcome("REWIND with 0x800000", st, r, 0, 0, 0, 0);
  g_ds[0].vars[0].info_status = (int32_t)0x80009191;
  fr('h');
  an(1);
  an(1);
  st = cc(F_VARNAME, 10);
  /* Only 0x8001F82D brings inserts; any other descriptor failure flags the argument and leaves the
     message without them. */
  ih_check(st == ARGERR && g_f.args[1].error && g_res.length == 0 && sysrc() == sysrc_of(0x80009191) &&
               !find_call(0, 144, 0),
           "VARNAME: other descriptor failure");
  end();
}

/* ======================================================================== */
/* Current task record other than the main one                              */
/* ======================================================================== */

static void* g_other_task[64];
static uint8_t g_other_service[64];
static void* g_current_cell;

/* Runs with a current task whose service handle differs from the main one. Scanner and formatter
   calls must get the current task's handle, while library and member lookups must still get the
   main one. */
static void group_current_task(void) {
  memset(g_other_task, 0, sizeof g_other_task);
  /* Word 34 of the task record is the service handle. The record is otherwise zero, and only the
     handle's address is compared. */
  g_other_task[34] = g_other_service;
  g_current_cell = g_other_task;
  void* saved = g_anchor[56];
  /* The anchor holds the address of a cell that holds the task record, so two steps are needed to
     reach it. The old value is put back at the end even if no task could be started, since other
     tests share the anchor. */
  g_anchor[56] = &g_current_cell;
  begin();
  if (g_t) {
    /* The options are there only to force the creation of a scanner, whose argument is then
       checked. */
    open_ds("a.b(keep=a)", NULL);
    const ih_call* c = find_call(40, 26, 0);
    ih_check(c && c->p[0] == g_other_service, "OPEN: scanner not created with the current task's service handle");
    set_ds(1);
    /* Leaving out B makes the transfer fail with a message, which brings the formatter into the
       log. */
    step_vars(0, 2);
    fetch(1, NULL, 'h');
    c = find_call(39, 95, 0);
    ih_check(c && c->p[0] == g_other_service, "transfer message: formatter not given the current task's handle");
    fr('h');
    an(1);
    an(1);
    cc(F_GETVARC, 10);
    c = find_call(39, 95, 0);
    ih_check(c && c->p[0] == g_other_service, "GETVARC message: formatter not given the current task's handle");
    set_fmt(&g_ds[0].vars[0], 120, 136, 12, "F", 5, 0);
    fr('h');
    an(1);
    an(1);
    cc(F_VARFMT, 10);
    res_is("VARFMT F5.", "F5.");
    c = find_call(39, 95, 0);
    ih_check(c && c->p[0] == g_other_service, "VARFMT: formatter not given the current task's handle");
    int32_t st;
    call_chars(F_CEXIST, 1, "a!b", 0, 0, 0, &st);
    c = find_call(39, 95, 0);
    ih_check(c && c->p[0] == g_other_service, "CEXIST message: formatter not given the current task's handle");
    call_chars(F_EXIST, 1, "a.b", 0, 0, 0, &st);
    c = find_call(48, 85, 0);
    ih_check(c && c->p[0] == ih_main_service(), "EXIST: member lookup not given the main handle");
    call_chars(F_LIBREF, 1, "work", 0, 0, 0, &st);
    c = find_call(48, 104, 0);
    ih_check(c && c->p[0] == ih_main_service(), "LIBREF: library walk not given the main handle");
    /* The rejected name leads to the library lookup for its insert, and that lookup belongs to the
       main handle. */
    call_chars(F_OPEN, 1, "a!b", 0, 0, 0, &st);
    c = find_call(48, 71, 0);
    ih_check(c && c->p[0] == ih_main_service(), "OPEN rejected name: library lookup not given the main handle");
  }
  end();
  g_anchor[56] = saved;
}
