/* Independent test host: the external file functions.
 *
 * A scripted file system stands behind the file services of vector 39: files
 * with a handle of the host layout (object at 32, operations at 40,
 * alternative table at 96), directories with their readers and member
 * entries, information lists, filerefs, librefs, the option scanner, the
 * name parser, catalogs and the password extension. Every entry logs its
 * arguments; the checks compare the logged sequence, the records the module
 * builds, the results and the recorded outcome with the published
 * algorithms. Every character argument and result carries guard bytes that
 * are checked after each call. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "ih_common.h"

/* Return status the checks expect when the module also raises the error flag of an argument. In
   most of these cases the result is 0 or 1 and SYSRC carries the more specific code, such as 40010
   for a bad number. */
#define ARGERR 120836
/* Return status expected when a call fails for a reason that is not pinned on one argument, such
   as a failing host service or a refused allocation. The cause is then read from SYSRC, for
   example 10003 when memory was refused. */
#define FAILST ((int32_t)0x8001D84A)
/* Return status expected when FGET, called in the named-variable environment, cannot assign the
   value to the variable. SYSRC is then 10005. */
#define HANDOFF ((int32_t)0x8001D802)
/* The exponent bits are all ones and the fraction is not zero, so this is a NaN in IEEE terms.
   Ordinary comparisons with it are false, which is why results are compared by their bits and why
   a missing argument is tested apart from out-of-range numbers. */
#define MISSING_BITS 0xFFFFD10000000000ULL
/* Direct calls through function tables have no vector number of their own. Logging them under
   these numbers puts them in the same call log as the vector entries, so one expected sequence can
   state the order of both kinds. */
#define K_OPS 1100 /* pseudo vector: file operations table */
#define K_EXT 1102 /* pseudo vector: password extension */
#define K_PF 1103  /* pseudo vector: platform services table */
/* Buffers handed to the module are followed by this many bytes of the GB pattern. A write past the
   stated capacity changes the pattern and is found after the call. */
#define GUARD 16
#define GB 0xEE

/* Turns a host status into the SYSRC number the checks expect. For 0x80001004 the group field is
   0x1000 shifted right by 11, which is 2, and the low 11 bits are 4, giving 20004. The same code
   without the top bit is a warning and gives -20004. */
static int32_t sysrc_of(uint32_t code) {
  /* Bits 22 to 30 are dropped before the status is examined, so 0x00401003 counts as 0x1003. The
     top bit is kept because it separates errors from warnings. */
  uint32_t m = code & 0x803FFFFFu;
  if (m == 0) return 0;
  /* End of data is a result of its own and does not follow the formula, which would give -10001
     for 0x801. */
  if (m == 0x801) return -1;
  int32_t v = (int32_t)(((code & 0x3FF800u) >> 11) * 10000 + (code & 0x7FFu));
  return (int32_t)code < 0 ? v : -v;
}

/* Built from the bit pattern so that the exact NaN payload reaches the module. Arithmetic could
   produce a NaN with other bits. */
static double missing(void) { return bits_dbl(MISSING_BITS); }

static ih_task* g_t; /* the task of the current group */

/* ======================================================================== */
/* Scripted file system                                                     */
/* ======================================================================== */

#define NREC 8
/* Bytes of one stored record. A longer write is cut to this size in the scripted file, while
   g_lastwrite keeps the longer text for the checks. */
#define RECCAP 96
/* Size of a file position as the host reports it at offset 40 of the information record. The
   module's position and note buffers are expected to have this size, and the allocation tests
   refuse blocks of 24 bytes to hit them. */
#define POSSIZE 24

/* One block of an information list. The header holds a link to the next block at offset 0 and the
   item count at offset 20. Items of 32 bytes follow from offset 32, with the name pointer, name
   length, value pointer and value length at 0, 8, 16 and 24 within the item. There is room for
   eight items. */
typedef struct hinfo {
  _Alignas(8) uint8_t b[32 + 32 * 8];
} hinfo;

/* One scripted file, both its contents and the answers its services give. The handle and the
   object are separate memory, so a check can tell which of the two the module passed to a service
   or a table entry. */
typedef struct hfile {
  _Alignas(16) uint8_t h[128]; /* handle: 32 object, 40 operations, 96 alternative */
  _Alignas(8) uint8_t obj[16];
  char fref[9];
  /* open follows the open and close calls, so a double open or a forgotten close is noticed. alt
     makes the open put the alternative table into the handle. reclen and recfm are what the
     information service reports, whatever the open asked for. */
  int32_t open, alt, reclen, recfm;
  /* The bytes of a record beyond its length hold the guard pattern, so the module can be caught
     writing into a record the host handed to it. */
  char rec[NREC][RECCAP + GUARD];
  int32_t len[NREC];
  uint8_t cc[NREC];
  /* pos is the index of the next record to read or write. Tests set it back to 0 directly when
     they want to reuse the file without going through FREWIND. */
  int32_t nrec, pos;
  /* Scripted answers, where 0 means success, a negative value an error and a positive value a
     warning. Opening, closing and writing still take effect with a positive status, whereas a
     non-zero information, note or point status ends the service before it does its work. */
  int32_t open_status, info_status, note_status, point_status, close_status, write_status;
  /* Answers for successive read attempts, taken by the running count in reads and not by record
     number. A retried read therefore uses up one entry for each attempt. After nread_status
     attempts the reads succeed. */
  int32_t read_status[8], nread_status, reads;
  int32_t fetch_status, release_status, fetches, releases;
  /* Two list blocks, so that a new fetch returns another address than the previous one and a
     release can be checked against the list that had become stale. */
  hinfo info[2];
  int32_t ninfo;
  int64_t orec16; /* offset-16 field handed back by the open */
} hfile;

/* Files in order of creation, at most four in a group. The fourth has a special part, because the
   member open hands out that one for whatever member name is asked for. */
static hfile g_hf[4];
static int32_t g_nhf;
/* Function tables indexed by entry number. The normal one holds read, write, note and point at 1
   to 4 and takes the object, and the alternative one holds read and write at 5 and 6 and takes the
   handle. The remaining entries stay null. */
static void* g_ops[8];
static void* g_alt[8];
/* The text of the last write, kept apart from the file contents. It is larger than RECCAP because
   one test writes a record of 401 bytes. */
static char g_lastwrite[1200];
static int32_t g_lastwrite_len, g_lastwrite_cc;
static uint8_t g_openrec[4][40]; /* open-parameter records, in call order */
/* Counts opens since the start of the group, not since the last call into the module. From the
   fifth open on, the last of the four saved records is overwritten. */
static int32_t g_nopenrec;

/* Directory. */
typedef struct hdir {
  _Alignas(8) uint8_t h[32];
  /* Both are expected to be back at 0 when the group ends. The reader is tracked apart from the
     directory because it has its own release call. */
  int32_t open, reader_live;
  const char* members[6];
  /* fail_at is the entry index at which reading the list fails. It takes effect when fail_status
     is not zero, so the default of 0 does no harm. */
  int32_t nmembers, fail_at, fail_status, open_status, reader_status, close_status;
  hinfo reader;
} hdir;
static hdir g_dir;

/* Filerefs known to the host. */
typedef struct hfref {
  char name[9];
  /* exists is the answer of the existence check, which is separate from being known at all. A
     fileref can be assigned while its file is absent, and the module must report the two cases
     differently. */
  int32_t exists;
  const char* path;
} hfref;
static hfref g_frefs[6];
static int32_t g_nfrefs;
/* A non-zero forced status is returned before the table of filerefs is looked at, so a test can
   produce an error the table could not express. */
static int32_t g_lookup_status_force, g_exist_status_force, g_delete_status, g_clear_status;
/* When g_assign_gen is set, an assignment to a blank fileref writes a made-up name into the
   module's buffer. */
static int32_t g_assign_status, g_assign_gen;
static char g_assign_path[300];
static char g_assign_dev[9];
static void* g_assign_opts;

/* Librefs known to the host. */
static const char* g_librefs[4];
static const char* g_libpaths[4];
static int32_t g_nlibrefs;
static int32_t g_liblookup_status;
/* Value of numeric option 4218 as the host holds it. The module may change it through the set
   service, and the library lookup logs the value it sees at that moment. */
static double g_opt4218;
static char g_opt4291;
static int32_t g_opt_reads;

/* Message inserts, copied. */
static uint8_t g_ins[32][6][300];
/* Reset before each call into the module. The copies stay in place until the next call, so the
   pointers in the log can still be read by the checks. */
static int32_t g_nins;

/* Log output of FCOPY. */
static char g_log[4096];
static int32_t g_loglen;

/* Names of the pseudo entries for messages. */
static int32_t idx_of(const void* p) {
  /* Compares addresses with the handles of the files created so far. The result is -1 for the
     object of a file, for a directory or for a stray pointer. */
  for (int32_t i = 0; i < g_nhf; i++)
    if (p == (const void*)g_hf[i].h) return i;
  return -1;
}

/* Fills one block with n items, at most eight. It stores the pointers it is given and not copies,
   so the strings and the arrays' targets must outlive the list. A null value gets length 0. */
static void info_build(hinfo* in, const char* const* names, const char* const* values, int32_t n) {
  /* Clearing first leaves the link to a next block null, so the list ends here unless the caller
     chains another block afterwards. */
  memset(in, 0, sizeof *in);
  wr32(in->b, 20, (uint32_t)n);
  for (int32_t i = 0; i < n; i++) {
    const char* nm = names[i];
    const char* v = values[i];
    memcpy(in->b + 32 + 32 * i, &nm, 8);
    wr32(in->b, 40 + 32 * (size_t)i, (uint32_t)strlen(nm));
    memcpy(in->b + 48 + 32 * i, &v, 8);
    wr32(in->b, 56 + 32 * (size_t)i, v ? (uint32_t)strlen(v) : 0);
  }
}

/* Default items of a new file. Several checks rest on this table: FOPTNUM expects 3, FOPTNAME 3
   expects LRECL, and the FCOPY log expects the three items in this order. */
static const char* const k_info_names[] = {"FILENAME", "RECFM", "LRECL"};
static const char* const k_info_values[] = {"/data/in.txt", "V", "80"};

/* Sets up the next free file and returns it. The name must be given in upper case, since it is
   compared byte by byte with what the module passes. A group can create four files with up to
   eight records of at most 96 bytes. */
static hfile* hf_new(const char* fref, int32_t reclen, const char* const* recs, int32_t n) {
  hfile* f = &g_hf[g_nhf++];
  memset(f, 0, sizeof *f);
  /* Pads the name with blanks to eight characters, the form in which the module hands over a
     fileref. */
  snprintf(f->fref, sizeof f->fref, "%-8s", fref);
  f->reclen = reclen;
  f->recfm = 1;
  /* Unused record slots are filled with the pattern too. They have length 0, so check_records then
     covers them from their first byte. */
  for (int32_t i = 0; i < NREC; i++) memset(f->rec[i], GB, RECCAP + GUARD);
  for (int32_t i = 0; i < n; i++) {
    memcpy(f->rec[i], recs[i], strlen(recs[i]));
    f->len[i] = (int32_t)strlen(recs[i]);
    f->cc[i] = 0;
  }
  f->nrec = n;
  /* The object pointer goes to offset 32 and the operations table to offset 40. The alternative
     table at offset 96 stays null until an open with alt set. */
  void* o = f->obj;
  memcpy(f->h + 32, &o, 8);
  void* t = g_ops;
  memcpy(f->h + 40, &t, 8);
  info_build(&f->info[0], k_info_names, k_info_values, 3);
  info_build(&f->info[1], k_info_names, k_info_values, 3);
  return f;
}

/* Maps the object pointer of a table call back to its file. A handle passed by mistake is reported
   here, because the object lies elsewhere in the structure. */
static hfile* file_of_obj(const void* obj) {
  for (int32_t i = 0; i < g_nhf; i++)
    if (obj == (const void*)g_hf[i].obj) return &g_hf[i];
  ih_fail("a file operation got %p, which is no file object of this host", obj);
  return NULL;
}
/* The counterpart for services and table entries that take the handle. After reporting an unknown
   pointer it returns null, and the callers then answer with an error status so that the test can
   go on. */
static hfile* file_of_handle(const void* h) {
  int32_t i = idx_of(h);
  if (i < 0) {
    ih_fail("a file service got %p, which is no file handle of this host", h);
    return NULL;
  }
  return &g_hf[i];
}

/* The module never writes into a record it was handed, nor past it. */
static void check_records(void) {
  /* Runs after each call into the module. It looks at the bytes from the end of each record to the
     end of its slot and reports the first changed byte of a record, not a line for each byte. */
  for (int32_t i = 0; i < g_nhf; i++)
    for (int32_t r = 0; r < NREC; r++)
      for (int32_t k = g_hf[i].len[r]; k < RECCAP + GUARD; k++)
        if ((uint8_t)g_hf[i].rec[r][k] != GB) {
          ih_fail("byte %d behind record %d of file %s was overwritten", k, r, g_hf[i].fref);
          break;
        }
}

/* The common read of both tables. A scripted status comes first, then the end of the data, and
   after these the outputs are set, so a failed read leaves the module's variables as they were. */
static int32_t do_read(hfile* f, char** record, int32_t* len, uint8_t* cc) {
  int32_t st = 0;
  if (f->reads < f->nread_status) st = f->read_status[f->reads];
  /* Counted before the status is examined, so an attempt that must be repeated also moves on to
     the next scripted status. */
  f->reads++;
  /* Errors, 0x1003 and the end of file deliver no record and leave the position alone. Other
     positive statuses, such as 0x1005, fall through and return a record together with the warning. */
  if (st < 0 || (st & 0x803FFFFF) == 0x1003 || (st & 0x803FFFFF) == 0x801) return st;
  if (f->pos >= f->nrec) return 0x801;
  *record = f->rec[f->pos];
  *len = f->len[f->pos];
  *cc = f->cc[f->pos];
  f->pos++;
  return st;
}
/* The common write of both tables. It writes at the current position, so after a point it replaces
   a record, and at the end it adds one. */
static int32_t do_write(hfile* f, const char* bytes, int32_t len, int32_t cc) {
  /* The copy is bounded by the buffer, but the length noted below is the one the module passed.
     The checks can thus see the true length of a long record. */
  int32_t n = len < (int32_t)sizeof g_lastwrite ? len : (int32_t)sizeof g_lastwrite;
  if (n > 0) memcpy(g_lastwrite, bytes, (size_t)n);
  g_lastwrite_len = len;
  g_lastwrite_cc = cc;
  /* The text has already been noted at this point, so a test can still inspect what a failing
     write was given. The file itself stays unchanged. */
  if (f->write_status < 0) return f->write_status;
  if (f->pos < NREC) {
    int32_t m = len < RECCAP ? len : RECCAP;
    /* The guard pattern is restored before the new bytes go in. Without it a shorter record would
       leave old text behind its end, and check_records would blame the module. */
    memset(f->rec[f->pos], GB, RECCAP + GUARD);
    if (m > 0) memcpy(f->rec[f->pos], bytes, (size_t)m);
    f->len[f->pos] = m;
    f->cc[f->pos] = (uint8_t)cc;
    f->pos++;
    /* The record count grows but does not shrink, so rewriting a record in the middle keeps the
       ones after it. */
    if (f->pos > f->nrec) f->nrec = f->pos;
  }
  return f->write_status;
}

/* Logs the length and carriage control as they stand on entry. That shows what the module preset
   before the read: FREAD is expected to pass length 0 and a blank, FCOPY from a format V source 0
   and 0. */
static int32_t op_read(void* obj, char** record, int32_t* len, uint8_t* cc) {
  ih_call* c = ih_log_direct(K_OPS, 1);
  c->p[0] = obj;
  c->a[0] = *len;
  c->a[1] = *cc;
  hfile* f = file_of_obj(obj);
  /* A wrong object has already been reported as a failure. The error status keeps the module from
     using outputs that were not set. */
  return f ? do_read(f, record, len, cc) : (int32_t)0x80000805;
}
static int32_t op_write(void* obj, const char* bytes, int32_t len, int32_t cc) {
  ih_call* c = ih_log_direct(K_OPS, 2);
  c->p[0] = obj;
  c->p[1] = bytes;
  c->a[0] = len;
  c->a[1] = cc;
  memcpy(c->text, bytes, (size_t)(len > 0 ? (len < 31 ? len : 31) : 0));
  hfile* f = file_of_obj(obj);
  return f ? do_write(f, bytes, len, cc) : (int32_t)0x80000805;
}
/* Writes the current position into the module's buffer. The stored number is the record index plus
   100, so a noted position cannot be confused with 0 or -1, which the point operation treats as
   start and end. */
static int32_t op_note(void* obj, uint8_t* position) {
  ih_call* c = ih_log_direct(K_OPS, 3);
  c->p[0] = obj;
  c->p[1] = position;
  hfile* f = file_of_obj(obj);
  if (!f) return (int32_t)0x80000805;
  if (f->note_status) return f->note_status;
  /* Fills the full 24 bytes and not only the number, so a buffer that is too small would show up
     as an overrun of its block. */
  memset(position, 0x5A, POSSIZE);
  wr32(position, 0, (uint32_t)(f->pos + 100));
  c->a[0] = f->pos + 100;
  return 0;
}
/* Moves the file to a position. 0 means the start, -1 the end, and other values are noted
   positions: 101 gives record index 1, the second record. */
static int32_t op_point(void* obj, const uint8_t* position) {
  ih_call* c = ih_log_direct(K_OPS, 4);
  c->p[0] = obj;
  c->p[1] = position;
  int32_t v = (int32_t)rd32(position, 0);
  c->a[0] = v;
  hfile* f = file_of_obj(obj);
  if (!f) return (int32_t)0x80000805;
  if (f->point_status) return f->point_status;
  if (v == 0)
    f->pos = 0;
  else if (v == -1)
    f->pos = f->nrec;
  else
    f->pos = v - 100;
  return 0;
}
/* The alternative read takes the handle, where the normal read takes the object. Both end in
   do_read, so the same script drives either path. */
static int32_t alt_read(void* h, char** record, int32_t* len, uint8_t* cc) {
  ih_call* c = ih_log_direct(K_OPS, 5);
  c->p[0] = h;
  c->a[0] = *len;
  hfile* f = file_of_handle(h);
  return f ? do_read(f, record, len, cc) : (int32_t)0x80000805;
}
static int32_t alt_write(void* h, const char* bytes, int32_t len, int32_t cc) {
  ih_call* c = ih_log_direct(K_OPS, 6);
  c->p[0] = h;
  c->a[0] = len;
  c->a[1] = cc;
  hfile* f = file_of_handle(h);
  return f ? do_write(f, bytes, len, cc) : (int32_t)0x80000805;
}

/* Compares the eight blank-padded bytes. Names are not folded to upper case here, so the module
   must already have done that. */
static hfile* file_by_fref(const char* fref8) {
  for (int32_t i = 0; i < g_nhf; i++)
    if (!memcmp(g_hf[i].fref, fref8, 8)) return &g_hf[i];
  return NULL;
}

/* Logs the access code, record format and record length from offsets 0, 4 and 8, and keeps the 40
   bytes for closer checks. The first number of the log entry is left free because the member open
   uses it for the length of the name. */
static void log_open_params(ih_call* c, const uint8_t* params) {
  c->a[1] = (int32_t)rd32(params, 0);
  c->a[2] = (int32_t)rd32(params, 4);
  c->a[3] = (int32_t)rd32(params, 8);
  memcpy(g_openrec[g_nopenrec < 4 ? g_nopenrec : 3], params, 40);
  g_nopenrec++;
}

/* Opens a file by fileref and returns its handle. The parameter record is both input and output,
   since a host may hand values back in it. */
static int32_t v39_fopen(void** out, const char* fref8, void* task, uint8_t* params) {
  ih_call* c = ih_enter(39, 207);
  c->p[0] = out;
  c->p[1] = task;
  memcpy(c->text, fref8, 8);
  log_open_params(c, params);
  hfile* f = file_by_fref(fref8);
  if (!f) return (int32_t)0x80001004;
  /* A negative status refuses the open, and the handle and the open mark stay untouched. The
     module must then not call the close service. */
  if (f->open_status < 0) return f->open_status;
  if (f->open) ih_fail("vector 39 entry 207: file %s opened twice", f->fref);
  f->open = 1;
  if (f->alt) {
    void* a = g_alt;
    memcpy(f->h + 96, &a, 8);
  }
  /* Files that leave orec16 at 0 change nothing in the parameter record, which keeps the ordinary
     FOPEN tests independent of this exchange. */
  if (f->orec16) { /* the host hands back the read length and the offset-16 field */
    wr32(params, 8, (uint32_t)f->reclen);
    wr64(params, 16, (uint64_t)f->orec16);
  }
  *out = f->h;
  return f->open_status;
}
/* Two requests share this entry. Kind 1 comes with a fileref and asks for the path, which goes to
   offsets 0 and 8. Other kinds come with a handle and get the record format, record length and
   position size at offsets 12, 16 and 40. */
static int32_t v39_finfo(void* handle, const char* fref8, void* task, int32_t kind, int64_t extra, uint8_t* rec) {
  ih_call* c = ih_enter(39, 204);
  c->p[0] = handle;
  c->p[1] = fref8;
  c->p[2] = task;
  c->a[0] = kind;
  c->a[1] = extra;
  c->p[3] = rec;
  if (fref8) memcpy(c->text, fref8, 8);
  /* The record is 616 bytes long and has to arrive cleared. Leftover bytes could be taken for
     answers in fields the host does not fill. */
  for (int32_t i = 0; i < 616; i++)
    if (rec[i]) {
      ih_fail("vector 39 entry 204: the information record is not zero-filled (byte %d)", i);
      break;
    }
  if (kind == 1) {
    for (int32_t i = 0; i < g_nfrefs; i++)
      if (!memcmp(g_frefs[i].name, fref8, 8) && g_frefs[i].path) {
        const char* p = g_frefs[i].path;
        memcpy(rec, &p, 8);
        wr32(rec, 8, (uint32_t)strlen(p));
        return 0;
      }
    return (int32_t)0x80001006;
  }
  hfile* f = file_of_handle(handle);
  if (!f) return (int32_t)0x80000805;
  /* The record is left unfilled on failure. The file counts as open already, so the module has to
     close it again, which the FOPEN and MOPEN tests check. */
  if (f->info_status) return f->info_status;
  wr32(rec, 12, (uint32_t)f->recfm);
  wr32(rec, 16, (uint32_t)f->reclen);
  wr32(rec, 40, POSSIZE);
  return 0;
}
static int32_t v39_fclose(void* handle) {
  ih_call* c = ih_enter(39, 210);
  c->p[0] = handle;
  hfile* f = file_of_handle(handle);
  if (!f) return (int32_t)0x80000805;
  if (!f->open) ih_fail("vector 39 entry 210: file %s is not open", f->fref);
  /* The file counts as closed even when the scripted status is an error. The end-of-group check
     would otherwise report a leak for a close that the module did make. */
  f->open = 0;
  return f->close_status;
}
/* Behaves as the file close does, under its own entry number. The logged sequence therefore shows
   whether the module chose the right service for a member that was opened through a directory. */
static int32_t v39_mclose(void* handle) {
  ih_call* c = ih_enter(39, 216);
  c->p[0] = handle;
  hfile* f = file_of_handle(handle);
  if (!f) return (int32_t)0x80000805;
  if (!f->open) ih_fail("vector 39 entry 216: member %s is not open", f->fref);
  f->open = 0;
  return f->close_status;
}
/* Hands out the two blocks of the file in turn, starting with the first. The count of successful
   fetches selects the block, and one test sets it back to 0 to choose the first again. */
static int32_t v39_list_fetch(void* handle, void** out) {
  ih_call* c = ih_enter(39, 205);
  c->p[0] = handle;
  c->p[1] = out;
  hfile* f = file_of_handle(handle);
  if (!f) return (int32_t)0x80000805;
  if (f->fetch_status) return f->fetch_status;
  *out = f->info[f->fetches % 2].b;
  f->fetches++;
  return 0;
}
/* Accepts either block of the file and reports other pointers. The release is counted even if the
   scripted status is an error. */
static int32_t v39_list_release(void* handle, void* list) {
  ih_call* c = ih_enter(39, 206);
  c->p[0] = handle;
  c->p[1] = list;
  hfile* f = file_of_handle(handle);
  if (!f) return (int32_t)0x80000805;
  if (list != f->info[0].b && list != f->info[1].b) ih_fail("vector 39 entry 206: %p is no list of the file", list);
  f->releases++;
  return f->release_status;
}

/* ---- directories --------------------------------------------------------- */

static int32_t v39_dopen(void** out, const char* fref8, void* task) {
  /* There is one scripted directory, and it answers for whatever fileref it is given. Opening it
     twice without a close is reported. */
  ih_call* c = ih_enter(39, 215);
  c->p[0] = out;
  c->p[1] = task;
  memcpy(c->text, fref8, 8);
  if (g_dir.open_status < 0) return g_dir.open_status;
  if (g_dir.open) ih_fail("vector 39 entry 215: the directory is already open");
  g_dir.open = 1;
  *out = g_dir.h;
  return g_dir.open_status;
}
static int32_t v39_reader(void* dir, void** out) {
  ih_call* c = ih_enter(39, 212);
  c->p[0] = dir;
  c->p[1] = out;
  if (dir != g_dir.h) ih_fail("vector 39 entry 212: %p is not the directory", dir);
  /* Any non-zero status refuses the reader, and reader_live stays 0. The module must then close
     the directory without releasing a reader. */
  if (g_dir.reader_status) return g_dir.reader_status;
  g_dir.reader_live = 1;
  *out = g_dir.reader.b;
  return 0;
}
static void v39_reader_release(void* dir, void* reader) {
  ih_call* c = ih_enter(39, 213);
  c->p[0] = dir;
  c->p[1] = reader;
  if (dir != g_dir.h || reader != g_dir.reader.b || !g_dir.reader_live)
    ih_fail("vector 39 entry 213: (%p, %p) is not the directory and its live reader", dir, reader);
  g_dir.reader_live = 0;
}
/* Steps through the member list. The cursor belongs to the module and counts up from 0, so three
   members take four calls, the last of which reports the end. The name length and the value are
   set along with the name. */
static int32_t v39_dentry(uint64_t* cursor, void* dir, char* name, int16_t* nlen, uint64_t* value, int32_t one,
                          int32_t zero) {
  ih_call* c = ih_enter(39, 214);
  c->p[0] = cursor;
  c->p[1] = dir;
  c->p[2] = name;
  c->a[0] = (int64_t)*cursor;
  c->a[1] = one;
  c->a[2] = zero;
  if (dir != g_dir.h) ih_fail("vector 39 entry 214: %p is not the directory", dir);
  int32_t k = (int32_t)*cursor;
  /* Tested before the end of the list, so a failure can also be placed at the index behind the
     last member. */
  if (k == g_dir.fail_at && g_dir.fail_status) return g_dir.fail_status;
  if (k >= g_dir.nmembers) return 0x00400802; /* end of the list: only the low 22 bits count */
  size_t n = strlen(g_dir.members[k]);
  memset(name, 'z', 260); /* the module takes the length, not the bytes beyond it */
  memcpy(name, g_dir.members[k], n);
  *nlen = (int16_t)n;
  *value = 0x1111111111111111ull * (uint64_t)(k + 1);
  *cursor = (uint64_t)(k + 1);
  return k == 1 ? 0x40000010 : 0; /* any other non-negative status delivers a name */
}
static int32_t v39_dclose(void* dir) {
  ih_call* c = ih_enter(39, 211);
  c->p[0] = dir;
  if (dir != g_dir.h || !g_dir.open) ih_fail("vector 39 entry 211: %p is not the open directory", dir);
  g_dir.open = 0;
  return g_dir.close_status;
}
/* Opens a member under the directory. The fileref buffer is an output here: it arrives blank and
   gets a name made up by the host, which the module is expected to keep in the slot. */
static int32_t v39_mopen(void** out, void* dir, const char* name, int32_t len, char* fref8, uint8_t* params) {
  ih_call* c = ih_enter(39, 218);
  c->p[0] = out;
  c->p[1] = dir;
  c->a[0] = len;
  memcpy(c->text, name, (size_t)(len > 0 ? (len < 31 ? len : 31) : 0));
  log_open_params(c, params);
  if (dir != g_dir.h) ih_fail("vector 39 entry 218: %p is not the directory", dir);
  /* The name is passed with its length and also has to end in a zero byte, so the byte at the
     index of the length is examined. */
  if (len < 0 || name[len] != 0) ih_fail("vector 39 entry 218: the member name is not NUL-terminated at its length");
  if (memcmp(fref8, "        ", 8)) ih_fail("vector 39 entry 218: the fileref buffer is not blank on entry");
  /* The member is the fourth file whatever the name is. A test must therefore have created four
     files before it opens a member. */
  hfile* f = &g_hf[3];
  if (f->open_status < 0) return f->open_status;
  memcpy(fref8, "#LN00007", 8);
  f->open = 1;
  *out = f->h;
  return 0;
}

/* ---- file references ---------------------------------------------------- */

static hfref* fref_find(const char* fref8) {
  /* Looks for the eight blank-padded bytes among the filerefs added by the group. A null result
     means that the fileref is not assigned. */
  for (int32_t i = 0; i < g_nfrefs; i++)
    if (!memcmp(g_frefs[i].name, fref8, 8)) return &g_frefs[i];
  return NULL;
}
/* Adds a fileref known to the host, at most six in a group. The path pointer is kept as it is, and
   a null path makes the path request fail. */
static void fref_add(const char* name, int32_t exists, const char* path) {
  hfref* r = &g_frefs[g_nfrefs++];
  snprintf(r->name, sizeof r->name, "%-8s", name);
  r->exists = exists;
  r->path = path;
}
/* Answers whether a fileref is assigned. An unknown one gives 0x1004, which is the warning form,
   so SYSRC becomes -20004 unless the module changes the sign. */
static int32_t v39_lookup(const char* fref8, void* task) {
  ih_call* c = ih_enter(39, 199);
  c->p[0] = task;
  memcpy(c->text, fref8, 8);
  if (g_lookup_status_force) return g_lookup_status_force;
  return fref_find(fref8) ? 0 : 0x00001004;
}
/* Answers whether the file behind the fileref exists. A missing one gives the error form
   0x80001006, and tests that need the warning form 0x1006 force it. */
static int32_t v39_exists(const char* fref8, void* task) {
  ih_call* c = ih_enter(39, 200);
  c->p[0] = task;
  memcpy(c->text, fref8, 8);
  if (g_exist_status_force) return g_exist_status_force;
  hfref* r = fref_find(fref8);
  return r && r->exists ? 0 : (int32_t)0x80001006;
}
/* Reports a status and leaves the table of filerefs alone, so a fileref added by a test can still
   be found after the module has cleared it. */
static int32_t v39_clear(const char* fref8, void* task) {
  ih_call* c = ih_enter(39, 198);
  c->p[0] = task;
  memcpy(c->text, fref8, 8);
  return g_clear_status;
}
static int32_t v39_delete(const char* fref8, void* task) {
  ih_call* c = ih_enter(39, 221);
  c->p[0] = task;
  memcpy(c->text, fref8, 8);
  return g_delete_status;
}
/* Records an assignment and can fill in the fileref. The fileref argument goes both ways: a blank
   one may be replaced by a generated name, which FILENAME must give back to its caller. */
static int32_t v39_assign(char* fref8, void* task, const char* dev8, const char* path, int32_t len, void* opts) {
  ih_call* c = ih_enter(39, 197);
  c->p[0] = task;
  c->p[1] = path;
  c->a[0] = len;
  c->p[2] = opts;
  memcpy(c->text, fref8, 8);
  memcpy(g_assign_dev, dev8, 8);
  /* Texts of 1 to 298 bytes are copied, and other lengths leave the saved path empty. The path is
     not taken as a zero-terminated string. */
  memcpy(g_assign_path, path ? path : "", (size_t)(len > 0 && len < 299 ? len : 0));
  g_assign_path[len > 0 && len < 299 ? len : 0] = 0;
  g_assign_opts = opts;
  /* The name is written whatever the scripted status is. FILEEXIST relies on it too, since it has
     to clear the same name later. */
  if (!memcmp(fref8, "        ", 8) && g_assign_gen) memcpy(fref8, "#LN00012", 8);
  return g_assign_status;
}

/* ---- vector 39: options, messages, log ---------------------------------- */

static ih_fn g_saved56, g_saved57;

/* Requests of kind 0 go to the previous handler with unchanged arguments. Kind 1 is the form FCOPY
   uses. There the value argument is a descriptor with the buffer address at offset 0 and the
   capacity at offset 8. */
static int32_t v39_charopt(const char* name, int32_t number, int32_t a3, int32_t a4, int32_t kind, void* value,
                           int32_t* length, int32_t a8, void* task) {
  if (kind == 0) {
    int32_t (*f)(const char*, int32_t, int32_t, int32_t, int32_t, void*, int32_t*, int32_t, void*);
    memcpy(&f, &g_saved56, sizeof f);
    return f(name, number, a3, a4, kind, value, length, a8, task);
  }
  ih_call* c = ih_enter(39, 56);
  c->p[0] = name;
  c->a[0] = number;
  c->a[1] = a3;
  c->a[2] = a4;
  c->a[3] = kind;
  c->a[5] = a8;
  c->p[2] = task;
  g_opt_reads++;
  if (kind != 1 || !value) return (int32_t)0x80000805;
  char* buf = rdptr(value, 0);
  c->a[6] = (int64_t)rd64(value, 8);
  /* An unset option is reported as a success with length 0 and leaves the buffer alone. The module
     has to look at the length before it uses the character. */
  if (!g_opt4291) {
    *length = 0;
    return 0;
  }
  buf[0] = g_opt4291;
  *length = 1;
  return 0;
}
/* A request by name goes to the previous handler. A request by number is answered for option 4218
   with a double, and other numbers or kinds get an error status. */
static int32_t v39_numopt(const char* name, int32_t number, int32_t a3, int32_t a4, int32_t kind, void* out, int32_t a7,
                          void* task) {
  if (name) {
    int32_t (*f)(const char*, int32_t, int32_t, int32_t, int32_t, void*, int32_t, void*);
    memcpy(&f, &g_saved57, sizeof f);
    return f(name, number, a3, a4, kind, out, a7, task);
  }
  ih_call* c = ih_enter(39, 57);
  c->a[0] = number;
  c->a[1] = a3;
  c->a[2] = a4;
  c->a[3] = kind;
  c->a[4] = a7;
  c->p[2] = task;
  g_opt_reads++;
  if (kind != 4 || number != 4218) return (int32_t)0x80000805;
  memcpy(out, &g_opt4218, 8);
  return 0;
}
/* Stores the new value at once, so a lookup made afterwards logs the changed option. The number
   and the other arguments are logged for the checks and do not steer anything here. */
static int32_t v39_setopt(const char* name, int32_t number, int32_t a3, int32_t a4, int32_t kind, double value,
                          void* task) {
  ih_call* c = ih_enter(39, 49);
  c->p[0] = name;
  c->a[0] = number;
  c->a[1] = a3;
  c->a[2] = a4;
  c->a[3] = kind;
  c->a[4] = (int64_t)value;
  c->p[2] = task;
  g_opt4218 = value;
  return 0;
}

/* Group messages: the parameters depend on the message. */
static void v39_message(void* task, int32_t group, int32_t number, ...) {
  ih_call* c = ih_enter(39, 125);
  c->p[0] = task;
  c->a[0] = group;
  c->a[1] = number;
  /* The variable part has no description of its own, so the message number decides which types are
     read. The reads must follow the order in which the module passes the arguments. */
  va_list ap;
  va_start(ap, number);
  if (group == 744 && number >= 220 && number <= 222) {
    /* Messages 220 to 222 carry the function name, the length of the offending text, the text and
       the allowed length. The logged form is FOPEN|infileabcd, with the length and the limit in
       the third and fourth number. */
    const char* fname = va_arg(ap, const char*);
    c->a[2] = va_arg(ap, int);
    const char* t = va_arg(ap, const char*);
    c->a[3] = va_arg(ap, int);
    snprintf(c->text, sizeof c->text, "%s|%.*s", fname ? fname : "", (int)(c->a[2] < 20 ? c->a[2] : 20), t);
  } else if (group == 744 && number == 226) {
    /* Message 226 has no function name. It starts with the length of the text, then come the text
       and the limit. */
    c->a[2] = va_arg(ap, int);
    const char* t = va_arg(ap, const char*);
    c->a[3] = va_arg(ap, int);
    snprintf(c->text, sizeof c->text, "%.*s", (int)(c->a[2] < 30 ? c->a[2] : 30), t);
  } else if (group == 744 && (number == 227 || number == 228)) {
    /* Here the length follows a leading number and the text comes last. The text is limited by
       that length because it need not end in a zero byte. */
    c->a[2] = va_arg(ap, int);
    c->a[3] = va_arg(ap, int);
    const char* t = va_arg(ap, const char*);
    snprintf(c->text, sizeof c->text, "%.*s", (int)(c->a[3] > 0 && c->a[3] < 30 ? c->a[3] : 0), t);
  } else if (group == 744 && number == 29) {
    /* Message 29 has one zero-terminated string, the name of the function. */
    const char* t = va_arg(ap, const char*);
    snprintf(c->text, sizeof c->text, "%s", t ? t : "");
  }
  va_end(ap);
}

/* Appends to the log text and keeps it terminated. Negative lengths count as 0, and text that does
   not fit is cut so that the last byte stays free for the zero. */
static void log_put(const char* s, int32_t n) {
  if (n < 0) n = 0;
  if (g_loglen + n >= (int32_t)sizeof g_log) n = (int32_t)sizeof g_log - 1 - g_loglen;
  memcpy(g_log + g_loglen, s, (size_t)n);
  g_loglen += n;
  g_log[g_loglen] = 0;
}
/* Formatted output is not rendered. The format is stored in brackets, followed by name=value and a
   semicolon, so a test can compare the format chosen for each item as well as the item itself. */
static void v39_logf(void* task, const char* format, int32_t flen, ...) {
  ih_call* c = ih_enter(39, 102);
  c->p[0] = task;
  c->a[0] = flen;
  memcpy(c->text, format, (size_t)(flen > 0 ? (flen < 31 ? flen : 31) : 0));
  log_put("[", 1);
  log_put(format, flen);
  log_put("]", 1);
  va_list ap;
  va_start(ap, flen);
  int nl = va_arg(ap, int);
  const char* n = va_arg(ap, const char*);
  int vl = va_arg(ap, int);
  const char* v = va_arg(ap, const char*);
  va_end(ap);
  log_put(n, nl);
  log_put("=", 1);
  log_put(v, vl);
  log_put(";", 1);
}
/* Plain log text. It goes to the call log but not into g_log, so the text comparisons of the items
   are not disturbed by it. */
static void v39_logw(void* task, const char* text, int32_t len) {
  ih_call* c = ih_enter(39, 99);
  c->p[0] = task;
  c->a[0] = len;
  memcpy(c->text, text, (size_t)(len > 0 ? (len < 31 ? len : 31) : 0));
}
/* Logs a status that the module chose to write to the log instead of returning it. FCOPY does this
   for read warnings, and its test counts these calls. */
static void v39_statuslog(void* task, int32_t status) {
  ih_call* c = ih_enter(39, 130);
  c->p[0] = task;
  c->a[0] = status;
}
static void v39_condition(void* task, int32_t code) {
  ih_call* c = ih_enter(39, 261);
  c->p[0] = task;
  c->a[0] = code;
}

/* Message inserts: the texts usually live on the module's stack. */
static void v0_inserts(int32_t count, ...) {
  ih_call* c = ih_enter(0, 144);
  /* Takes the next of 32 sets. The counter starts at 0 with each call into the module, so the
     first message of a call is in the first set. */
  uint8_t(*store)[300] = g_ins[g_nins++ % 32];
  c->a[0] = count;
  va_list ap;
  va_start(ap, count);
  for (int32_t i = 0; i < count && i < 6; i++) {
    const void* p = va_arg(ap, const void*);
    int len = va_arg(ap, int);
    memset(store[i], 0, 300);
    /* Each insert is copied into a cleared area of 300 bytes. Longer texts are cut in the copy,
       but the logged length below is the one that was passed. */
    if (p && len > 0) memcpy(store[i], p, (size_t)(len < 300 ? len : 300));
    /* The log entry holds pointers for the first four inserts, and they lead to the copies. The
       lengths of up to six inserts follow the count in the number fields. */
    if (i < 4) c->p[i] = store[i];
    if (i < 9) c->a[1 + i] = len;
  }
  va_end(ap);
}

/* Hexadecimal decode. */
static int32_t g_hex_status;
/* Decodes two digits to one byte. For the text 2C3B and two bytes the output is a comma and a
   semicolon. A pair that cannot be read ends the decode with an error, and the bytes before it
   have been written by then. */
static int32_t v0_hex(const char* hex, int32_t len, int32_t nbytes, int32_t one, uint8_t* out) {
  ih_call* c = ih_enter(0, 303);
  c->a[0] = len;
  c->a[1] = nbytes;
  c->a[2] = one;
  c->p[0] = out;
  memcpy(c->text, hex, (size_t)(len > 0 ? (len < 31 ? len : 31) : 0));
  if (g_hex_status) return g_hex_status;
  for (int32_t i = 0; i < nbytes; i++) {
    unsigned v = 0;
    if (sscanf(hex + 2 * i, "%2x", &v) != 1) return (int32_t)0x8000200A;
    out[i] = (uint8_t)v;
  }
  return 0;
}

/* One module name is known. The module must pass it in upper case and padded to eight bytes,
   otherwise it is reported as not found. */
static int32_t v0_modexist(const char* name8, int32_t zero) {
  ih_call* c = ih_enter(0, 80);
  c->a[0] = zero;
  memcpy(c->text, name8, 8);
  return memcmp(name8, "VAKMOD  ", 8) ? (int32_t)0x80001004 : 0;
}

/* ---- named variables (caller kind 'x') ------------------------------------ */

static _Alignas(8) uint8_t g_scope[16];
static char g_assigned[8][80];
static int32_t g_nassigned;
/* Name of a variable whose assignment fails, or null. It is compared with the exact spelling the
   module passes. */
static const char* g_assign_fail;
static void* v40_scope(void* task) {
  ih_call* c = ih_enter(40, 277);
  c->p[0] = task;
  return g_scope;
}
/* Assigns a text to a named variable. The result is kept as name=value, which lets a test compare
   both parts and their lengths in one string. */
static int32_t v49_assign(void* scope, const char* name, int32_t len, const char* value, int32_t vlen, int32_t kind,
                          char* msg) {
  ih_call* c = ih_enter(49, 31);
  c->p[0] = scope;
  c->p[1] = msg;
  c->a[0] = len;
  c->a[1] = vlen;
  c->a[2] = kind;
  memcpy(c->text, name, (size_t)(len > 0 ? (len < 31 ? len : 31) : 0));
  if (scope != g_scope) ih_fail("vector 49 entry 31: %p is not the name scope", scope);
  /* The length is compared first, so a longer name that starts with the same letters is not
     refused. */
  if (g_assign_fail && (int32_t)strlen(g_assign_fail) == len && !memcmp(g_assign_fail, name, (size_t)len)) {
    /* The message field is 256 bytes of blanks with the text in front. The module is expected to
       cut the trailing blanks and pass 16 characters as the insert. */
    memset(msg, ' ', 256);
    memcpy(msg, "NO SUCH VARIABLE", 16);
    return -1;
  }
  /* The first eight assignments since the counter was reset are kept, with values cut to 60
     characters. */
  if (g_nassigned < 8) snprintf(g_assigned[g_nassigned++], 80, "%.*s=%.*s", len, name, vlen < 60 ? vlen : 60, value);
  return 0;
}

/* ---- libraries, catalogs, renaming ----------------------------------------- */

static int32_t v48_liblist(void* handle, uint64_t* cursor, uint8_t* entry) {
  /* Steps through the assigned librefs. The cursor moves on whatever the answer is, and the end is
     an error status, unlike the directory list, which ends with a positive one. */
  ih_call* c = ih_enter(48, 104);
  c->p[0] = handle;
  c->a[0] = (int64_t)*cursor;
  /* The 256-byte entry must be cleared before each step, not just before the first one, since this
     is tested on every call. */
  for (int32_t i = 0; i < 256; i++)
    if (entry[i]) {
      ih_fail("vector 48 entry 104: the list entry is not zero-filled");
      break;
    }
  int32_t k = (int32_t)*cursor;
  *cursor = (uint64_t)(k + 1);
  if (k == 1) return 0x10; /* a status that is skipped */
  /* The skipped step takes up a cursor value, so later librefs sit one place further on. With
     three librefs the cursors 0, 2 and 3 deliver names 0, 1 and 2, cursor 1 delivers nothing, and
     cursor 4 ends the list. */
  int32_t j = k > 1 ? k - 1 : k;
  if (j >= g_nlibrefs) return (int32_t)0x80000801;
  char name[9];
  snprintf(name, sizeof name, "%-8s", g_librefs[j]);
  memcpy(entry, name, 8);
  return 0;
}
/* Looks up a library by the name in the first eight bytes of the record, and writes the path
   pointer and length to offsets 16 and 32 of the same record. */
static int32_t v48_liblookup(void* handle, uint8_t* rec) {
  ih_call* c = ih_enter(48, 71);
  c->p[0] = handle;
  memcpy(c->text, rec, 8);
  /* The value of option 4218 at the time of the lookup is logged. PATHNAME is meant to switch the
     option off around this call, and this number shows whether it did. */
  c->a[0] = (int64_t)g_opt4218;
  if (g_liblookup_status) return g_liblookup_status;
  /* A blank name asks for the default library. The name is filled in and the path fields are left
     alone. */
  if (!memcmp(rec, "        ", 8)) {
    memcpy(rec, "USERLIB ", 8);
    return 0;
  }
  for (int32_t i = 0; i < g_nlibrefs; i++) {
    char name[9];
    snprintf(name, sizeof name, "%-8s", g_librefs[i]);
    if (!memcmp(rec, name, 8)) {
      const char* p = g_libpaths[i];
      memcpy(rec + 16, &p, 8);
      wr32(rec, 32, (uint32_t)strlen(p));
      return 0;
    }
  }
  return (int32_t)0x80001004;
}

static int32_t g_mkdir_status;
/* Makes the path of a new directory from parent and name. The scripted service creates nothing on
   disk, it composes the text and returns it with its length. */
static int32_t v39_mkdir(char* out260, int32_t* outlen, const char* parent, int32_t plen, const char* name,
                         int32_t nlen, const char* dev8, void* task) {
  ih_call* c = ih_enter(39, 237);
  c->p[0] = out260;
  c->p[1] = parent;
  c->p[2] = task;
  c->a[0] = plen;
  c->a[1] = nlen;
  memcpy(c->text, name, (size_t)(nlen > 0 ? (nlen < 20 ? nlen : 20) : 0));
  if (memcmp(dev8, "DISK    ", 8)) ih_fail("vector 39 entry 237: device type '%.8s'", dev8);
  if (g_mkdir_status) return g_mkdir_status;
  char p[300];
  /* Without a parent the text /cwd stands in for it. The name newdir then gives /cwd/newdir, which
     is 11 characters long. */
  int n = snprintf(p, sizeof p, "%.*s/%.*s", plen > 0 ? plen : 4, plen > 0 ? parent : "/cwd", nlen, name);
  /* The rest of the 260 bytes is filled with letters instead of blanks or zeros. If the module
     ignored the returned length, the letters would appear in the result. */
  memset(out260, 'q', 260);
  memcpy(out260, p, (size_t)n);
  *outlen = n;
  return 0;
}
static int32_t g_frename_status;
/* Logs both names in one text, joined by a greater-than sign and cut to 14 characters each. The
   full lengths are in the number fields. */
static int32_t v39_frename(const char* old, int32_t olen, const char* nw, int32_t nlen, void* task) {
  ih_call* c = ih_enter(39, 245);
  c->p[0] = task;
  c->a[0] = olen;
  c->a[1] = nlen;
  snprintf(c->text, sizeof c->text, "%.*s>%.*s", olen < 14 ? olen : 14, old, nlen < 14 ? nlen : 14, nw);
  return g_frename_status;
}

/* Name parser: splits at dots and places the parts as the host does. */
static int32_t g_parse_status;
/* Splits a name of up to four levels. A part is 34 bytes long: a two-byte length and 32
   characters. The count of levels goes back to the module, which needs it to tell a name of three
   levels from one of two. */
static int32_t v39_parse(int32_t kind, const char* text, int32_t len, int32_t* count, int32_t nparts, uint8_t* p1,
                         uint8_t* p2, uint8_t* p3, uint8_t* p4) {
  ih_call* c = ih_enter(39, 182);
  c->a[0] = kind;
  c->a[1] = len;
  c->a[2] = nparts;
  memcpy(c->text, text, (size_t)(len > 0 ? (len < 31 ? len : 31) : 0));
  if (g_parse_status) return g_parse_status;
  uint8_t* parts[4] = {p1, p2, p3, p4};
  /* The parts are cleared first, so a part that gets no level has length 0. This is how a missing
     libref is recognised. */
  for (int32_t i = 0; i < nparts; i++)
    if (parts[i]) memset(parts[i], 0, 34);
  const char* seg[4];
  int32_t sl[4], n = 0, start = 0;
  /* The loop runs one step past the text so that the last level is closed in the same way as one
     that ends in a dot. In lib.a the levels end at indexes 3 and 5. */
  for (int32_t i = 0; i <= len; i++) {
    if (i == len || text[i] == '.') {
      /* A fifth level is refused before anything is written into the parts or the count. */
      if (n == 4) return (int32_t)0x80001011;
      seg[n] = text + start;
      sl[n++] = i - start;
      start = i + 1;
    }
  }
  while (n > 0 && sl[n - 1] == 0 && len == 0) n--;
  *count = n;
  /* two buffers: one level is the member, two are libref and member; four
     buffers: four levels fill all, one or two levels the last ones used */
  int32_t first = nparts == 4 ? (n == 4 ? 0 : 2) : (n == 1 ? 1 : 0);
  for (int32_t i = 0; i < n; i++) {
    /* A level that would lie beyond the last part goes into the last part. For a.b.c with two
       parts, A fills the first, B the second, and C then replaces B. The count of 3 tells the
       module that the name is not valid. */
    uint8_t* p = parts[first + i < nparts ? first + i : nparts - 1];
    if (!p) continue;
    int16_t l = (int16_t)(sl[i] > 32 ? 32 : sl[i]);
    memcpy(p, &l, 2);
    /* Letters are stored in upper case and cut to 32, so the checks on the request records look
       for LIB and A although the test wrote lib.a. */
    for (int32_t k = 0; k < l; k++) p[2 + k] = g_upper[(uint8_t)seg[i][k]];
  }
  return 0;
}

static int32_t g_member_rename_status;
static uint8_t g_ren_old[120], g_ren_new[120], g_ren_pw[12];
/* Renames a library member. The two 120-byte records and the 12-byte password record are copied,
   because the module may hold them on its stack, and the checks run after it has returned. */
static int32_t v479_rename(void* handle, const uint8_t* old, const uint8_t* nw, const uint8_t* pw, int32_t zero,
                           int32_t gen) {
  ih_call* c = ih_enter(479, 14);
  c->p[0] = handle;
  c->a[0] = zero;
  c->a[1] = gen;
  memcpy(g_ren_old, old, 120);
  memcpy(g_ren_new, nw, 120);
  memcpy(g_ren_pw, pw, 12);
  return g_member_rename_status;
}
static _Alignas(8) uint8_t g_catalog[16];
static uint8_t g_cat_req[368], g_entry_old[64], g_entry_new[64], g_entry_attr[64];
static char g_desc[64];
static int32_t g_catopen_status, g_entry_rename_status;
/* Opens a catalog. The out handle has to be null on entry, and the handle returned is an address
   that the entry requests must carry at their start. */
static int32_t v48_catopen(const uint8_t* req, void** out) {
  ih_call* c = ih_enter(48, 142);
  c->p[0] = out;
  memcpy(g_cat_req, req, 368);
  if (*out) ih_fail("vector 48 entry 142: the out catalog handle is not null on entry");
  if (g_catopen_status) return g_catopen_status;
  *out = g_catalog;
  return 0;
}
/* Copies the old and the new entry request so that their catalog address, name and type can be
   compared after the call. */
static int32_t v48_entry_rename(const uint8_t* old, const uint8_t* nw, int32_t zero) {
  ih_call* c = ih_enter(48, 135);
  c->a[0] = zero;
  memcpy(g_entry_old, old, 64);
  memcpy(g_entry_new, nw, 64);
  return g_entry_rename_status;
}
/* Sets an attribute of a catalog entry. The value has a two-byte length in front of the text.
   Lengths from 1 to 59 are kept for the checks, and other lengths leave an empty description. */
static int32_t v48_entry_attr(const uint8_t* req, int32_t zero, int32_t attr, const uint8_t* value) {
  ih_call* c = ih_enter(48, 136);
  c->a[0] = zero;
  c->a[1] = attr;
  memcpy(g_entry_attr, req, 64);
  int16_t l = (int16_t)rd16(value, 0);
  snprintf(g_desc, sizeof g_desc, "%.*s", l > 0 && l < 60 ? l : 0, (const char*)value + 2);
  return 0;
}
static int32_t v48_catclose(void* cat, int32_t zero) {
  ih_call* c = ih_enter(48, 35);
  c->p[0] = cat;
  c->a[0] = zero;
  return 0;
}

/* Password extension. */
static void* g_ext[8];
static char g_ext_text[16] = "SECRET";
static int32_t g_ext_status;
static int32_t g_ext_loaded, g_ext_released, g_ext_freed;
/* Decodes a password through the extension. The text handed out belongs to the extension, so the
   module has to copy it and give it back through entry 4 of the extension's table. */
static int32_t v516_decode(void* ext, const char* text, int32_t len, char** out, int32_t* outlen) {
  ih_call* c = ih_enter(516, 34);
  c->p[0] = ext;
  c->a[0] = len;
  memcpy(c->text, text, (size_t)(len > 0 ? (len < 31 ? len : 31) : 0));
  if (g_ext_status) return g_ext_status;
  *out = g_ext_text;
  *outlen = (int32_t)strlen(g_ext_text);
  return 0;
}
/* Counts the release of the extension itself. It is separate from the release of the text, and a
   test expects one of each. */
static void ext_release(void* ext) {
  ih_log_direct(K_EXT, 2)->p[0] = ext;
  g_ext_released++;
}
static void ext_free(void* ext, char* text) {
  ih_call* c = ih_log_direct(K_EXT, 4);
  c->p[0] = ext;
  c->p[1] = text;
  if (text != g_ext_text) ih_fail("extension entry 4: %p is not the text the extension returned", (void*)text);
  g_ext_freed++;
}
static int32_t g_ext_present;
/* Loads the extension by name. Null means that it is not installed, and the module then goes on
   with the password as it was typed. */
static void* pf_load(void* table, uint8_t* record40, int32_t zero, const char* name) {
  ih_call* c = ih_log_direct(K_PF, 6);
  c->p[0] = table;
  c->a[0] = zero;
  snprintf(c->text, sizeof c->text, "%s", name ? name : "");
  for (int32_t i = 0; i < 40; i++)
    if (record40[i]) {
      ih_fail("platform entry 6: the 40-byte record is not zero-filled");
      break;
    }
  if (table != g_platform) ih_fail("platform entry 6: the table argument is not the table");
  if (!g_ext_present) return NULL;
  g_ext_loaded++;
  return g_ext;
}

/* ---- option scanner for FILENAME host options --------------------------- */

typedef struct htoken {
  /* One token as the module reads it: a two-byte kind at offset 16, a two-byte length at offset 42
     and the address of the text at offset 48. */
  _Alignas(8) uint8_t b[64];
} htoken;
static htoken g_tok[8];
static int32_t g_ntok, g_curtok, g_scanner_live;
static _Alignas(8) uint8_t g_scanner[16];
static char g_scan_text[128];
static int32_t g_hostopt_status, g_hostopt_calls, g_opts_made, g_opts_released;
static _Alignas(8) uint8_t g_opts_rec[16];

/* Stores the address of the text and no copy. The words point into g_scan_text, so they stay valid
   until the next option text is scanned. */
static void tok_set(htoken* k, int16_t kind, const char* s, int32_t n) {
  memset(k->b, 0, sizeof k->b);
  memcpy(k->b + 16, &kind, 2);
  int16_t l = (int16_t)n;
  memcpy(k->b + 42, &l, 2);
  memcpy(k->b + 48, &s, 8);
}
/* Words of the text become tokens; the end of the text a token of kind -69. */
static void scan_tokens(void) {
  /* Starts a new list for each text and puts the reading position back to the first token. */
  g_ntok = 0;
  g_curtok = 0;
  const char* s = g_scan_text;
  int32_t i = 0, n = (int32_t)strlen(s);
  /* Stops after seven words, which leaves the eighth place for the token that marks the end. */
  while (i < n && g_ntok < 7) {
    while (i < n && s[i] == ' ') i++;
    if (i >= n) break;
    int32_t st = i;
    /* A semicolon is a token of its own even without blanks around it. The text lrecl 80 ; recfm v
       gives lrecl, 80, the semicolon, recfm, v and the end token. */
    if (s[i] == ';') {
      i++;
    } else {
      while (i < n && s[i] != ' ' && s[i] != ';') i++;
    }
    tok_set(&g_tok[g_ntok++], 1, s + st, i - st);
  }
  tok_set(&g_tok[g_ntok++], -69, "", 0);
}
static void* v40_create(void* service) {
  ih_call* c = ih_enter(40, 26);
  c->p[0] = service;
  g_scanner_live = 1;
  return g_scanner;
}
static void v40_start(void* s) { ih_enter(40, 22)->p[0] = s; }
/* Copies the text and splits it at once, so the tokens are ready before the first request for one.
   The module passes the length but also has to put a zero byte behind the text. */
static void v40_text(void* s, const char* text, int32_t len) {
  ih_call* c = ih_enter(40, 20);
  c->p[0] = s;
  c->a[0] = len;
  memcpy(c->text, text, (size_t)(len > 0 ? (len < 31 ? len : 31) : 0));
  snprintf(g_scan_text, sizeof g_scan_text, "%.*s", len, text);
  if (text[len] != 0) ih_fail("vector 40 entry 20: the option text copy is not followed by a zero byte");
  scan_tokens();
}
static void v40_mode(void* s, int32_t mode) {
  ih_call* c = ih_enter(40, 39);
  c->p[0] = s;
  c->a[0] = mode;
}
/* Returns the next token and moves on. At the end it keeps returning the end token, so a module
   that asks once too often does not run out of the array. */
static uint8_t* v40_next(void* s, int64_t a, int64_t b, int64_t c3) {
  ih_call* c = ih_enter(40, 35);
  c->p[0] = s;
  c->a[0] = a;
  c->a[1] = b;
  c->a[2] = c3;
  int32_t k = g_curtok < g_ntok ? g_curtok++ : g_ntok - 1;
  return g_tok[k].b;
}
/* This also moves on to the following token. It is logged under another entry number, which lets
   the expected sequence tell the two requests apart. */
static uint8_t* v40_current(void* s) {
  ih_enter(40, 31)->p[0] = s;
  int32_t k = g_curtok < g_ntok ? g_curtok++ : g_ntok - 1;
  return g_tok[k].b;
}
static void v40_finish(void* s) { ih_enter(40, 21)->p[0] = s; }
static void v40_delete(void* s) {
  ih_enter(40, 27)->p[0] = s;
  g_scanner_live = 0;
}
/* Each option takes its value as one further token ("lrecl 80"). */
static int32_t v39_hostopt(const char* fref8, void* task, const char* dev8, int32_t four, void* scanner,
                           int32_t* consume, void** opts) {
  /* Accepts one host option. The options record is made at the first accepted option and reused
     for the following ones, so several options end up in one record. */
  ih_call* c = ih_enter(39, 219);
  c->p[0] = task;
  c->p[1] = scanner;
  c->a[0] = four;
  c->a[1] = *consume;
  memcpy(c->text, fref8, 8);
  memcpy(c->text + 8, dev8, 8);
  g_hostopt_calls++;
  /* The error is given at the second option. By then the record exists, so the test can check that
     the module releases it when it gives up. */
  if (g_hostopt_status && g_hostopt_calls == 2) return g_hostopt_status;
  if (!*opts) {
    *opts = g_opts_rec;
    g_opts_made++;
  }
  *consume = 1;
  return 0;
}
/* Releases an options record that was not handed to an assignment. The sequence of a successful
   FILENAME with options does not contain this call. */
static void v39_optrelease(const char* fref8, const char* dev8, void* task, void* opts) {
  ih_call* c = ih_enter(39, 359);
  c->p[0] = task;
  c->p[1] = opts;
  memcpy(c->text, fref8, 8);
  memcpy(c->text + 8, dev8, 8);
  g_opts_released++;
}
/* Names that start with the digit 1 are refused, which gives the tests a simple way to make the
   validation fail. */
static int32_t v39_validate(int32_t kind, const char* name, int32_t len) {
  ih_call* c = ih_enter(39, 188);
  c->a[0] = kind;
  c->a[1] = len;
  memcpy(c->text, name, (size_t)(len > 0 ? (len < 31 ? len : 31) : 0));
  return name[0] == '1' ? (int32_t)0x80001011 : 0;
}
/* Assigns a fileref to a file inside a directory that has a fileref of its own. It differs from
   the plain assignment in taking the directory's name and its length, and it fills in a blank
   fileref in the same manner. */
static int32_t v39_assign_dir(char* fref8, void* task, const char* dev8, const char* dir8, int32_t dlen,
                              const char* path, int32_t len, int32_t one, void* opts, const char* blanks8) {
  ih_call* c = ih_enter(39, 220);
  c->p[0] = task;
  c->a[0] = dlen;
  c->a[1] = len;
  c->a[2] = one;
  c->p[1] = opts;
  memcpy(c->text, fref8, 8);
  memcpy(c->text + 8, dir8, 8);
  memcpy(g_assign_dev, dev8, 8);
  snprintf(g_assign_path, sizeof g_assign_path, "%.*s", len, path ? path : "");
  if (memcmp(blanks8, "        ", 8)) ih_fail("vector 39 entry 220: the last argument is not 8 blanks");
  if (!memcmp(fref8, "        ", 8) && g_assign_gen) memcpy(fref8, "#LN00013", 8);
  return g_assign_status;
}

/* Named-variable value service. */
static char g_xvalue[64];
static int32_t g_xvalue_status, g_xreleased;
/* Returns the value of a named variable. The text stays the property of the host, and the module
   has to release it through vector 40 entry 94 once it has copied what it needs. */
static int32_t v49_value(void* scope, const char* name, int32_t len, char** out, int32_t* outlen, int32_t kind,
                         char* msg) {
  ih_call* c = ih_enter(49, 28);
  c->p[0] = scope;
  c->a[0] = len;
  c->a[1] = kind;
  memcpy(c->text, name, (size_t)(len > 0 ? (len < 31 ? len : 31) : 0));
  if (g_xvalue_status) {
    /* As with a failed assignment, the message is padded with blanks to 256 characters. */
    memset(msg, ' ', 256);
    memcpy(msg, "NOT FOUND", 9);
    return g_xvalue_status;
  }
  *out = g_xvalue;
  *outlen = (int32_t)strlen(g_xvalue);
  return 0;
}
static void v40_release_value(void* scope, void* value) {
  ih_call* c = ih_enter(40, 94);
  c->p[0] = scope;
  c->p[1] = value;
  g_xreleased++;
}

/* Reallocation of the note-buffer array: old bytes kept, added ones zero. */
static void* v39_realloc(ih_pool* pool, void* old, int32_t minus_one, int64_t size, int32_t flags) {
  /* Only blocks of the task's own pool are accepted. A null old address makes this a plain
     allocation. */
  ih_call* c = ih_enter(39, 34);
  c->p[0] = pool;
  c->p[1] = old;
  c->a[0] = minus_one;
  c->a[1] = size;
  c->a[2] = flags;
  if (pool != &g_t->pool) ih_fail("vector 39 entry 34: not the task's pool");
  int64_t old_size = 0;
  if (old) {
    const ih_block* b = ih_pool_find(pool, old);
    if (!b) {
      ih_fail("vector 39 entry 34: %p is no live block of the pool", old);
      return NULL;
    }
    old_size = b->size;
  }
  uint8_t* n = pool->alloc(pool, size, 8198);
  /* The old block has not been touched yet, so a module that runs out of memory here still has its
     old array and must keep using it. */
  if (!n) return NULL;
  if (old) {
    memcpy(n, old, (size_t)(old_size < size ? old_size : size));
    /* The old block is released after the copy, with its own size and not the new one. The block
       count of the pool is then the same as before the call. */
    pool->release(pool, old, old_size, 0);
  }
  return n;
}

static void* g_saved_pf6;
static void install(void) {
  void** vt = g_anchor[0];
  ih_fn* v39 = vt[39];
  /* These two must be saved before the table is changed. If they were read afterwards, the
     handlers would find themselves in the saved places and call themselves without end. */
  g_saved56 = v39[56];
  g_saved57 = v39[57];
  ih_vector_set(0, 80, (ih_fn)v0_modexist);
  ih_vector_set(0, 144, (ih_fn)v0_inserts);
  ih_vector_set(0, 303, (ih_fn)v0_hex);
  ih_vector_set(39, 34, (ih_fn)v39_realloc);
  ih_vector_set(39, 49, (ih_fn)v39_setopt);
  ih_vector_set(39, 56, (ih_fn)v39_charopt);
  ih_vector_set(39, 57, (ih_fn)v39_numopt);
  ih_vector_set(39, 99, (ih_fn)v39_logw);
  ih_vector_set(39, 102, (ih_fn)v39_logf);
  ih_vector_set(39, 125, (ih_fn)v39_message);
  ih_vector_set(39, 130, (ih_fn)v39_statuslog);
  ih_vector_set(39, 182, (ih_fn)v39_parse);
  ih_vector_set(39, 188, (ih_fn)v39_validate);
  ih_vector_set(39, 197, (ih_fn)v39_assign);
  ih_vector_set(39, 198, (ih_fn)v39_clear);
  ih_vector_set(39, 199, (ih_fn)v39_lookup);
  ih_vector_set(39, 200, (ih_fn)v39_exists);
  ih_vector_set(39, 204, (ih_fn)v39_finfo);
  ih_vector_set(39, 205, (ih_fn)v39_list_fetch);
  ih_vector_set(39, 206, (ih_fn)v39_list_release);
  ih_vector_set(39, 207, (ih_fn)v39_fopen);
  ih_vector_set(39, 210, (ih_fn)v39_fclose);
  ih_vector_set(39, 211, (ih_fn)v39_dclose);
  ih_vector_set(39, 212, (ih_fn)v39_reader);
  ih_vector_set(39, 213, (ih_fn)v39_reader_release);
  ih_vector_set(39, 214, (ih_fn)v39_dentry);
  ih_vector_set(39, 215, (ih_fn)v39_dopen);
  ih_vector_set(39, 216, (ih_fn)v39_mclose);
  ih_vector_set(39, 218, (ih_fn)v39_mopen);
  ih_vector_set(39, 219, (ih_fn)v39_hostopt);
  ih_vector_set(39, 220, (ih_fn)v39_assign_dir);
  ih_vector_set(39, 221, (ih_fn)v39_delete);
  ih_vector_set(39, 237, (ih_fn)v39_mkdir);
  ih_vector_set(39, 245, (ih_fn)v39_frename);
  ih_vector_set(39, 261, (ih_fn)v39_condition);
  ih_vector_set(39, 359, (ih_fn)v39_optrelease);
  ih_vector_set(40, 20, (ih_fn)v40_text);
  ih_vector_set(40, 21, (ih_fn)v40_finish);
  ih_vector_set(40, 22, (ih_fn)v40_start);
  ih_vector_set(40, 26, (ih_fn)v40_create);
  ih_vector_set(40, 27, (ih_fn)v40_delete);
  ih_vector_set(40, 31, (ih_fn)v40_current);
  ih_vector_set(40, 35, (ih_fn)v40_next);
  ih_vector_set(40, 39, (ih_fn)v40_mode);
  ih_vector_set(40, 94, (ih_fn)v40_release_value);
  ih_vector_set(40, 277, (ih_fn)v40_scope);
  ih_vector_set(48, 35, (ih_fn)v48_catclose);
  ih_vector_set(48, 71, (ih_fn)v48_liblookup);
  ih_vector_set(48, 104, (ih_fn)v48_liblist);
  ih_vector_set(48, 135, (ih_fn)v48_entry_rename);
  ih_vector_set(48, 136, (ih_fn)v48_entry_attr);
  ih_vector_set(48, 142, (ih_fn)v48_catopen);
  ih_vector_set(49, 28, (ih_fn)v49_value);
  ih_vector_set(49, 31, (ih_fn)v49_assign);
  ih_vector_set(479, 14, (ih_fn)v479_rename);
  ih_vector_set(516, 34, (ih_fn)v516_decode);
  memset(g_ops, 0, sizeof g_ops);
  memset(g_alt, 0, sizeof g_alt);
  /* The two operation tables are filled at run time with the entry numbers the module uses. A call
     through an entry that is left null would crash instead of passing unnoticed. */
  g_ops[1] = (void*)(uintptr_t)op_read;
  g_ops[2] = (void*)(uintptr_t)op_write;
  g_ops[3] = (void*)(uintptr_t)op_note;
  g_ops[4] = (void*)(uintptr_t)op_point;
  g_alt[5] = (void*)(uintptr_t)alt_read;
  g_alt[6] = (void*)(uintptr_t)alt_write;
  /* The platform entry is saved before it is replaced, since other test groups use the same table.
     The extension loader is the one entry of it that these tests script. */
  memcpy(&g_saved_pf6, &g_platform[6], sizeof g_saved_pf6);
  g_platform[6] = (void*)(uintptr_t)pf_load;
  g_ext[2] = (void*)(uintptr_t)ext_release;
  g_ext[4] = (void*)(uintptr_t)ext_free;
}

/* Puts back the two option handlers and the platform entry, the ones whose previous contents were
   saved. Other vector entries stay as install set them. */
static void uninstall(void) {
  g_platform[6] = g_saved_pf6;
  ih_vector_set(39, 56, g_saved56);
  ih_vector_set(39, 57, g_saved57);
}

/* ======================================================================== */
/* Calling the module                                                       */
/* ======================================================================== */

enum {
  /* Positions of the functions in the module's table, counted on from 32. cn and cc add 1 before
     they index the table, so a name inserted in the middle would shift the calls of all the
     functions after it. */
  F_FOPEN = 32,
  F_DOPEN,
  F_MOPEN,
  F_DNUM,
  F_FCLOSE,
  F_DCLOSE,
  F_FREAD,
  F_DREAD,
  F_FGET,
  F_FWRITE,
  F_FPUT,
  F_FCOL,
  F_FPOS,
  F_FSEP,
  F_FREWIND,
  F_FNOTE,
  F_FPOINT,
  F_FRLEN,
  F_FAPPEND,
  F_FDELETE,
  F_FCOPY,
  F_FINFO,
  F_DINFO,
  F_FOPTNAME,
  F_DOPTNAME,
  F_FOPTNUM,
  F_DOPTNUM,
  F_FEXIST,
  F_FILENAME,
  F_FILEREF,
  F_FILEEXIST,
  F_PATHNAME,
  F_DCREATE,
  F_RENAME,
  F_MODEXIST
};

/* Largest capacity of a character argument. One test passes a description of 399 characters, so
   the size leaves one byte before the guard area. */
#define TXTCAP 400
static ih_frame g_f;
static ih_charval g_cv[8];
static double g_num[8];
static uint8_t g_txt[8][TXTCAP + GUARD];
/* A copy of each character argument as it was before the call. Arguments that the function may
   only read are compared with it afterwards. */
static uint8_t g_orig[8][TXTCAP + GUARD];
/* g_ischar marks the arguments that have a text buffer, and g_writable those the function may
   store into. Both are indexed like the arguments and start at 0. */
static int32_t g_ischar[8], g_writable[8];
static uint8_t g_rtxt[600 + GUARD];
static ih_charval g_res;
/* Number of live pool blocks when the group began. Tests raise it by one when a block is meant to
   outlive the call, as the FCOPY work area does. */
static int32_t g_base_live;

/* Starts a new argument list and must come before the calls that add arguments. The caller kind
   decides how the module treats variables: with x, character arguments that receive values are
   names of variables instead of buffers. */
static void fr(uint8_t kind) {
  memset(&g_f, 0, sizeof g_f);
  memset(g_ischar, 0, sizeof g_ischar);
  memset(g_writable, 0, sizeof g_writable);
  g_f.task = g_t->ctx;
  g_f.kind = kind;
}
/* Adds a numeric argument. Its value lives in a static array, because the frame stores a pointer
   and the call happens after this function has returned. */
static void an(double d) {
  int32_t i = g_f.argc++;
  g_num[i] = d;
  g_f.args[i].value = &g_num[i];
}
/* A character argument with the given capacity (at least its length). */
static void acc(const char* s, int64_t cap) {
  int32_t i = g_f.argc++;
  size_t n = strlen(s);
  /* The capacity is raised to the length of the text where it is smaller, so callers can pass 0 to
     mean exactly as long as the text. */
  if (cap < (int64_t)n) cap = (int64_t)n;
  memset(g_txt[i], GB, sizeof g_txt[i]);
  /* Three layers are laid down: the guard pattern over the whole buffer, blanks up to the
     capacity, then the text. A text of length 3 with capacity 8 is thus followed by five blanks
     and then the pattern. */
  memset(g_txt[i], ' ', (size_t)cap);
  memcpy(g_txt[i], s, n);
  memcpy(g_orig[i], g_txt[i], sizeof g_orig[i]);
  g_cv[i].capacity = cap;
  g_cv[i].length = (int64_t)n;
  g_cv[i].text = (char*)g_txt[i];
  g_f.args[i].value = &g_cv[i];
  g_ischar[i] = 1;
}
static void ac(const char* s) { acc(s, 0); }
/* Adds an argument that is present in the count but has no value. This is different from leaving
   the argument out, and many functions are tested with both. */
static void aa(void) { g_f.args[g_f.argc++].value = NULL; }

/* Checks the buffers of the last call. For a writable argument the guard bytes must be intact. A
   read-only argument must be unchanged in its text, padding and guard bytes. */
static void check_guards(const char* what) {
  for (int32_t i = 0; i < g_f.argc; i++) {
    if (!g_ischar[i]) continue;
    size_t cap = (size_t)g_cv[i].capacity;
    if (g_writable[i]) {
      for (size_t k = cap; k < cap + GUARD; k++)
        if (g_txt[i][k] != GB) {
          ih_fail("%s: argument %d written past its capacity %zu", what, i + 1, cap);
          break;
        }
    } else if (memcmp(g_txt[i], g_orig[i], cap + GUARD) || g_cv[i].capacity != (int64_t)cap) {
      ih_fail("%s: argument %d, which the function only reads, was changed", what, i + 1);
    }
  }
  check_records();
}

/* Calls a function with a numeric result. The frame must have been filled by fr and the argument
   helpers. The call log is emptied first, so the checks that follow see the host calls of this one
   call. */
static int32_t cn(int32_t idx, double* r) {
  ih_numfn fn;
  memcpy(&fn, &g_impl[idx + 1], sizeof fn);
  ih_calls_reset();
  g_nins = 0;
  *r = -12345.0;
  int32_t st = fn(&g_f, r);
  check_guards("numeric call");
  return st;
}
/* Calls a function with a character result of the given capacity, at most 600. The frame is
   prepared in the same way as for a numeric call. */
static int32_t cc(int32_t idx, int64_t cap) {
  ih_charfn fn;
  memcpy(&fn, &g_impl[idx + 1], sizeof fn);
  /* The result area starts as number signs and not blanks. If the module did not pad the result up
     to the capacity, the signs would remain and res_is would find them. */
  memset(g_rtxt, '#', sizeof g_rtxt);
  memset(g_rtxt + cap, GB, GUARD);
  g_res.capacity = cap;
  /* An impossible length, so a function that forgets to set it cannot pass the check for an empty
     result. */
  g_res.length = -7;
  g_res.text = (char*)g_rtxt;
  ih_calls_reset();
  g_nins = 0;
  int32_t st = fn(&g_f, &g_res);
  for (int64_t k = cap; k < cap + GUARD; k++)
    if (g_rtxt[k] != GB) {
      ih_fail("character result written past its capacity %" PRId64, cap);
      break;
    }
  check_guards("character call");
  return st;
}
/* Reads the recorded outcome of the last call. The preset value is a number that none of the
   checks expects. */
static int32_t sysrc(void) {
  double r = 12345;
  ih_call_sysrc(g_t, &r);
  return (int32_t)r;
}
/* Result text, blank-padded to the capacity by the module. */
static int res_is(const char* what, const char* expected) {
  /* The length must be that of the expected text, the text must match, and blanks must follow up
     to the capacity. An expected text cut to the capacity leaves no padding to check. */
  size_t n = strlen(expected);
  int ok = g_res.length == (int64_t)n && !memcmp(g_res.text, expected, n);
  for (int64_t k = (int64_t)n; ok && k < g_res.capacity; k++) ok = g_res.text[k] == ' ';
  return ih_check(ok, "%s: result '%.*s' (length %" PRId64 "), expected '%s' blank-padded to %" PRId64, what,
                  (int)(g_res.length > 0 && g_res.length < 200 ? g_res.length : 0), g_res.text, g_res.length, expected,
                  g_res.capacity);
}
/* The common check after a numeric call: status, result, error flags and SYSRC. flagged is the
   number of the argument that must be marked, counted from 1, and 0 means that none may be. */
static void outcome(const char* what, int32_t st, double r, int32_t est, double er, int32_t erc, int32_t flagged) {
  ih_check(st == est, "%s: status %d, expected %d", what, st, est);
  /* Compared by bits, so a missing value can be expected as such, and a negative zero does not
     pass for zero. */
  ih_check(dbl_bits(r) == dbl_bits(er), "%s: result %.17g, expected %.17g", what, r, er);
  /* Looks at eight arguments even if fewer were passed. The frame is cleared before each call, so
     unused places must still have no flag. */
  for (int32_t i = 0; i < 8; i++) {
    int want = flagged == i + 1;
    ih_check(g_f.args[i].error == want, "%s: error flag of argument %d is %d", what, i + 1, g_f.args[i].error);
  }
  int32_t rc = sysrc();
  ih_check(rc == erc, "%s: SYSRC %d, expected %d", what, rc, erc);
}

/* Compares the logged host calls with the expected pairs of vector and entry, in order and number.
   A failure prints both lists in full, since a single missing call shifts the rest. */
static int seq_is(const char* what, const int32_t (*exp)[2], int32_t n) {
  int32_t got[256][2], m = 0;
  for (int32_t i = 0; i < ih_calls_count() && m < 256; i++) {
    const ih_call* c = ih_call_at(i);
    /* Calls of this entry are left out of the comparison, so the expected lists in the tests do
       not mention them. */
    if (c->k == 39 && c->s == 104) continue;
    got[m][0] = c->k;
    got[m++][1] = c->s;
  }
  int ok = m == n;
  for (int32_t i = 0; ok && i < n; i++) ok = got[i][0] == exp[i][0] && got[i][1] == exp[i][1];
  if (!ok) {
    char b[1200], e[1200];
    int32_t o = 0;
    for (int32_t i = 0; i < m && o < 1100; i++)
      o += snprintf(b + o, sizeof b - (size_t)o, " %d/%d", got[i][0], got[i][1]);
    b[o] = 0;
    o = 0;
    for (int32_t i = 0; i < n && o < 1100; i++)
      o += snprintf(e + o, sizeof e - (size_t)o, " %d/%d", exp[i][0], exp[i][1]);
    e[o] = 0;
    ih_fail("%s: host calls%s, expected%s", what, b, e);
  }
  return ok;
}
/* Builds the expected list in place and passes its length along. Because the log is emptied by cn
   and cc, this has to stand before the next call into the module. */
#define SEQ(what, ...)                                     \
  do {                                                     \
    static const int32_t e_[][2] = {__VA_ARGS__};          \
    seq_is(what, e_, (int32_t)(sizeof e_ / sizeof e_[0])); \
  } while (0)
/* With a length of 0 the null list is not read. It states that the module decided without asking
   the host at all. */
#define NOCALLS(what) seq_is(what, NULL, 0)

/* Finds a logged call by vector and entry. nth counts from 0 and goes down only on a match, so 1
   selects the second call of that kind. Null means there was none. */
static const ih_call* find_call(int32_t k, int32_t s, int32_t nth) {
  for (int32_t i = 0; i < ih_calls_count(); i++) {
    const ih_call* c = ih_call_at(i);
    if (c->k == k && c->s == s && nth-- == 0) return c;
  }
  return NULL;
}

/* Finds the slot that belongs to an identifier. The module's instance holds at offset 88 a block
   with the number of slots at 4 and their array at 8. Slots are 368 bytes long, and identifier 1
   is the first of them. Identifiers outside the range give null. */
static uint8_t* slot_of(int32_t id) {
  uint8_t* inst = ih_task_instance(g_t);
  uint8_t* sb = inst ? rdptr(inst, 88) : NULL;
  if (!sb || id < 1 || id > (int32_t)rd32(sb, 4)) return NULL;
  return (uint8_t*)rdptr(sb, 8) + (size_t)(id - 1) * 368;
}

/* Puts the scripted host back to a state in which services succeed and no file, fileref or libref
   is known. A status left over from an earlier group would otherwise change the outcome of the
   next one. */
static void script_reset(void) {
  memset(g_hf, 0, sizeof g_hf);
  g_nhf = 0;
  memset(&g_dir, 0, sizeof g_dir);
  g_nopenrec = 0;
  g_nfrefs = 0;
  g_lookup_status_force = g_exist_status_force = g_delete_status = g_clear_status = 0;
  g_assign_status = g_assign_gen = 0;
  g_nlibrefs = 0;
  g_liblookup_status = 0;
  g_opt4218 = 0;
  g_opt4291 = 0;
  g_opt_reads = 0;
  g_loglen = 0;
  g_log[0] = 0;
  g_hex_status = 0;
  g_nassigned = 0;
  g_assign_fail = NULL;
  g_mkdir_status = g_frename_status = g_parse_status = g_member_rename_status = 0;
  g_catopen_status = g_entry_rename_status = 0;
  g_desc[0] = 0;
  g_ext_status = g_ext_loaded = g_ext_released = g_ext_freed = g_ext_present = 0;
  snprintf(g_ext_text, sizeof g_ext_text, "SECRET");
  g_scanner_live = 0;
  g_hostopt_status = g_hostopt_calls = g_opts_made = g_opts_released = 0;
  g_xvalue_status = g_xreleased = 0;
  g_xvalue[0] = 0;
}

static void begin(void) {
  script_reset();
  g_t = ih_task_started();
  /* Taken right after the task has started, before the module has built its slot array. The end of
     the group adds that array to the expectation. */
  g_base_live = g_t ? ih_pool_live(&g_t->pool) : 0;
}
/* Whatever a group opened it has closed: no slot claimed, no host object
 * open, no pool block beyond the slot array. */
static void end(void) {
  if (!g_t) return;
  uint8_t* inst = ih_task_instance(g_t);
  uint8_t* sb = inst ? rdptr(inst, 88) : NULL;
  int32_t n = sb ? (int32_t)rd32(sb, 4) : 0;
  for (int32_t i = 1; i <= n; i++) {
    const uint8_t* s = slot_of(i);
    /* A closed slot has to be cleared completely, not just marked as free. Old pointers or flags
       in it would be taken over by the next file that gets the slot. */
    for (int32_t k = 0; k < 368; k++)
      if (s[k]) {
        ih_fail("slot %d is not all zero at the end of the group (byte %d)", i, k);
        break;
      }
  }
  for (int32_t i = 0; i < g_nhf; i++)
    if (g_hf[i].open) ih_fail("file %s left open", g_hf[i].fref);
  if (g_dir.open) ih_fail("directory left open");
  if (g_dir.reader_live) ih_fail("directory reader left alive");
  if (g_scanner_live) ih_fail("option scanner left alive");
  int32_t live = ih_pool_live(&g_t->pool);
  /* The slot array is the one block the module may keep after its files are closed. It counts only
     if a file or directory was opened and the array was really allocated. */
  int32_t expect = g_base_live + (sb && rdptr(sb, 8) ? 1 : 0);
  ih_check(live == expect, "%d live pool blocks at the end of the group, expected %d", live, expect);
  ih_task_free(g_t);
  g_t = NULL;
}

/* ---- short forms ----------------------------------------------------------- */

static double fopen_(const char* fref, const char* mode) {
  /* Opens a file in the tests that are about something else. A null mode leaves the argument out,
     so the default mode is used. A bad status is reported, and the returned identifier is handed
     on unchecked. */
  double r;
  fr('h');
  ac(fref);
  if (mode) ac(mode);
  int32_t st = cn(F_FOPEN, &r);
  if (st != 0) ih_fail("FOPEN %s %s: status %d", fref, mode ? mode : "", st);
  return r;
}
static double num1(int32_t f, double id, int32_t* st) {
  /* Short form for functions that take an identifier alone. The caller may pass null for the
     status if it does not matter. */
  double r;
  fr('h');
  an(id);
  int32_t s = cn(f, &r);
  if (st) *st = s;
  return r;
}
static double num2(int32_t f, double id, double v, int32_t* st) {
  double r;
  fr('h');
  an(id);
  an(v);
  int32_t s = cn(f, &r);
  if (st) *st = s;
  return r;
}
static double numc(int32_t f, double id, const char* s, int32_t* st) {
  /* Short form for an identifier and a text. The text is a read-only argument here, so FGET, which
     stores into its second argument, has a helper of its own. */
  double r;
  fr('h');
  an(id);
  ac(s);
  int32_t x = cn(f, &r);
  if (st) *st = x;
  return r;
}
static void fclose_(double id) {
  int32_t st;
  double r = num1(F_FCLOSE, id, &st);
  ih_check(st == 0 && r == 0, "FCLOSE %g: status %d, result %g", id, st, r);
}
#define NOLEN (-12345.0) /* no length argument */

/* FGET into a variable of the given capacity and current text. */
static char g_got[128];
static double fget(double id, const char* cur, int64_t cap, double len, int32_t* st) {
  double r;
  fr('h');
  an(id);
  acc(cur, cap);
  /* Without this mark the guard check would treat the stored value as a forbidden change of the
     argument. */
  g_writable[1] = 1;
  if (len != NOLEN) an(len);
  int32_t s = cn(F_FGET, &r);
  if (st) *st = s;
  /* Uses the length after the call, so g_got shows the value as the variable holds it, including
     blanks that pad it to its former length. */
  int64_t l = g_cv[1].length;
  snprintf(g_got, sizeof g_got, "%.*s", (int)(l >= 0 && l < 120 ? l : 0), (const char*)g_txt[1]);
  return r;
}

/* ======================================================================== */
/* FOPEN and FCLOSE                                                         */
/* ======================================================================== */

static const char* const k_three[] = {"A,B", "  abc  def", "abc "};

static void group_fopen(void) {
  begin();
  if (!g_t) return;
  /* Three records with different separators. The name is in upper case although the test opens
     infile, which shows that the module folds the name. */
  hfile* f = hf_new("INFILE", 80, k_three, 3);
  double id = fopen_("infile", NULL);
  ih_check(id == 1.0, "FOPEN infile returned %g, expected 1", id);
  /* A mode that reads needs the starting position, so the note follows the open and the
     information request. The modes that do not track positions show no note. */
  SEQ("FOPEN mode I", {39, 207}, {39, 204}, {K_OPS, 3});
  const ih_call* o = find_call(39, 207, 0);
  if (o) {
    ih_check_bytes("FOPEN fileref", o->text, "INFILE  ", 8);
    ih_check(o->p[1] == g_t->ctx, "FOPEN: the file-open service got another task");
    ih_check(o->a[1] == 0x1021 && o->a[2] == 1 && o->a[3] == 0,
             "open-parameter record (0x%" PRIx64 ", %" PRId64 ", %" PRId64 "), expected (0x1021, 1, 0)", o->a[1],
             o->a[2], o->a[3]);
    ih_check_zero("open-parameter record bytes 12-39", g_openrec[0] + 12, 28);
  }
  const ih_call* i = find_call(39, 204, 0);
  if (i) {
    /* The request uses the handle, so the fileref must be null. A fileref is passed in the path
       request, which is another kind. */
    ih_check(i->p[0] == f->h && i->p[1] == NULL && i->p[2] == g_t->ctx && i->a[0] == 36 && i->a[1] == 0,
             "file information called with (%p, %p, %p, %" PRId64 ", %" PRId64 "), expected (handle, 0, task, 36, 0)",
             i->p[0], i->p[1], i->p[2], i->a[0], i->a[1]);
  }
  const ih_call* n = find_call(K_OPS, 3, 0);
  uint8_t* s = slot_of(1);
  if (n && s) {
    ih_check(n->p[0] == f->obj, "note called with %p, not the object pointer at offset 32", n->p[0]);
    /* Slot offset 136 holds the address of the buffer that the next record's position goes to. A
       second buffer of the same size is at offset 152. */
    ih_check(n->p[1] == rdptr(s, 136), "the starting position was not noted into the slot's position buffer");
    ih_check_block("position buffer", &g_t->pool, rdptr(s, 136), POSSIZE, 8198);
    ih_check_block("second position buffer", &g_t->pool, rdptr(s, 152), POSSIZE, 8198);
    ih_check_u64("slot handle", rd64(s, 208), (uint64_t)(uintptr_t)f->h);
    ih_check_u64("slot kind", rd32(s, 312), 1);
    ih_check_u64("slot record length", rd32(s, 216), 80);
    ih_check_u64("slot mode", rd32(s, 220), 0x1021);
    ih_check_u64("slot record format", rd32(s, 224), 1);
    /* Two flags are expected after an open in mode I: 0x04 for tracking positions and 0x08 for an
       information list that has to be fetched before it is used. */
    ih_check_u64("slot flags", rd32(s, 132) & 0x0C, 0x0C);
    ih_check_u64("slot position-buffer size", rd32(s, 160), POSSIZE);
    ih_check_bytes("slot fileref", s + 228, "INFILE  ", 8);
    uint8_t* rb = rdptr(s, 240);
    /* The flags of the block are compared with themselves, so this checks the address and the size
       of 80 bytes and leaves the allocation flags open. */
    if (ih_check_block("record buffer", &g_t->pool, rb, 80,
                       ih_pool_find(&g_t->pool, rb) ? ih_pool_find(&g_t->pool, rb)->flags : 0)) {
      char blanks[80];
      memset(blanks, ' ', 80);
      ih_check_bytes("record buffer at open", rb, blanks, 80);
    }
    ih_check(rd32(s, 280) == 1 && rdptr(s, 272) && *(uint8_t*)rdptr(s, 272) == ' ', "separator: one blank");
    ih_check(rd32(s, 260) == 1 && rd32(s, 264) == 1, "column pointer and end column not 1");
    const uint8_t* sep = rdptr(s, 288);
    const uint8_t* non = rdptr(s, 296);
    if (ih_check(sep && non, "separator tables missing")) {
      int ok = 1;
      /* The two tables are each other's opposite: one marks the separators and the other the
         characters that belong to a token. Both have an entry for each of the 256 byte values. */
      for (int32_t k = 0; k < 256; k++) ok &= sep[k] == (k == ' ') && non[k] == (k != ' ');
      ih_check(ok, "separator tables do not mark exactly the blank");
    }
  }
  ih_check(sysrc() == 0, "FOPEN: SYSRC not 0");
  fclose_(1);
  SEQ("FCLOSE of a file", {39, 210});
  ih_check(slot_of(1) && rd64(slot_of(1), 208) == 0, "FCLOSE did not free the slot");
  int32_t st;
  /* A second close has to recognise the free slot without asking the host. The error is the result
     of the function as well as the SYSRC value, and the status stays 0. */
  double r = num1(F_FCLOSE, 1, &st);
  outcome("second FCLOSE", st, r, 0, 70021, 70021, 0);
  NOCALLS("second FCLOSE");

  /* mode, record length and record format arguments */
  static const struct {
    const char *mode, *fmt;
    /* A negative record length in a row means that none is given. Numbers are cut to whole ones,
       so 0.5 becomes 0 and 2.9 becomes 2. 2147483647 is the largest length that is accepted. */
    double reclen;
    int32_t code, recfm, len, note;
  } rows[] = {{"input", NULL, -1, 0x1021, 1, 0, 1}, {"a", NULL, -1, 0x1014, 1, 0, 0},
              {"O", "b", 0.5, 0x1012, 2, 0, 0},     {"s", "D", 2.9, 0x1011, 1, 2, 0},
              {"u", "e", 0, 0x1028, 1, 0, 1},       {"W", "f", 100, 0x1018, 8, 100, 0},
              {"i", "p", 7, 0x1021, 17, 7, 1},      {"i", "V", 2147483647.0, 0x1021, 32, 2147483647, 1}};
  for (size_t k = 0; k < sizeof rows / sizeof rows[0]; k++) {
    fr('h');
    ac("infile");
    ac(rows[k].mode);
    /* When a format follows but the length is absent, the place of the length must still be taken
       by an argument without a value. Otherwise the format would be read as the length. */
    if (rows[k].reclen >= 0 || rows[k].fmt) {
      if (rows[k].reclen >= 0)
        an(rows[k].reclen);
      else
        aa();
    }
    if (rows[k].fmt) ac(rows[k].fmt);
    st = cn(F_FOPEN, &r);
    ih_check(st == 0 && r == 1.0, "FOPEN mode %s: status %d, result %g", rows[k].mode, st, r);
    o = find_call(39, 207, 0);
    if (ih_check(o != NULL, "FOPEN mode %s: no open", rows[k].mode))
      ih_check(o->a[1] == rows[k].code && o->a[2] == rows[k].recfm && o->a[3] == rows[k].len,
               "FOPEN mode %s: open record (0x%" PRIx64 ", %" PRId64 ", %" PRId64 "), expected (0x%x, %d, %d)",
               rows[k].mode, o->a[1], o->a[2], o->a[3], rows[k].code, rows[k].recfm, rows[k].len);
    /* The note and the tracking flag in the slot must agree. Of the modes in this table the ones
       starting with i and u have both, and the others have neither. */
    ih_check(ih_count_calls(K_OPS, 3) == rows[k].note, "FOPEN mode %s: %d notes", rows[k].mode,
             ih_count_calls(K_OPS, 3));
    uint8_t* sl = slot_of(1);
    ih_check(sl && (rd32(sl, 132) & 0x04) == (rows[k].note ? 4u : 0u), "FOPEN mode %s: track-positions flag",
             rows[k].mode);
    fclose_(1);
  }

  /* rejected arguments: no open, result 0, return 0 */
  static const struct {
    const char* mode;
    double reclen;
    const char* fmt;
    /* The three codes stand for a bad mode, a bad record length and a bad record format.
       2147483648 is one more than a signed 32-bit number can hold. An empty text counts as a wrong
       letter and not as an omitted argument. */
    int32_t rc;
  } bad[] = {{"", 0, NULL, 20015}, {"x", 0, NULL, 20015}, {"i", -1, NULL, 20012}, {"i", 2147483648.0, NULL, 20012},
             {"i", 0, "", 20019},  {"i", 0, "q", 20019}};
  for (size_t k = 0; k < sizeof bad / sizeof bad[0]; k++) {
    fr('h');
    ac("infile");
    ac(bad[k].mode);
    an(bad[k].reclen);
    if (bad[k].fmt) ac(bad[k].fmt);
    st = cn(F_FOPEN, &r);
    outcome("FOPEN with a rejected argument", st, r, 0, 0, bad[k].rc, 0);
    NOCALLS("FOPEN with a rejected argument");
  }
  fr('h');
  ac("infile");
  ac("i");
  an(missing());
  st = cn(F_FOPEN, &r);
  outcome("FOPEN with a missing record length", st, r, 0, 0, 20012, 0);
  fr('h');
  aa();
  st = cn(F_FOPEN, &r);
  outcome("FOPEN without a fileref value", st, r, 0, 0, 70021, 0);
  NOCALLS("FOPEN without a fileref value");

  /* fileref argument rule */
  static const struct {
    const char *arg, *fref;
    /* Leading blanks belong to the name and trailing ones do not. The text infileab with a blank
       in front becomes a blank and INFILEA without a warning, whereas the ten letters infileabcd
       are cut to eight with one. */
    int32_t warn;
  } refs[] = {{"infileabcd", "INFILEAB", 1},
              {"  in", "  IN    ", 0},
              {"infileab   ", "INFILEAB", 0},
              {" infileab ", " INFILEA", 0}};
  hf_new("INFILEAB", 10, NULL, 0);
  hf_new("  IN", 10, NULL, 0);
  hf_new(" INFILEA", 10, NULL, 0);
  for (size_t k = 0; k < sizeof refs / sizeof refs[0]; k++) {
    id = fopen_(refs[k].arg, "o");
    ih_check(id == 1.0, "FOPEN '%s' returned %g", refs[k].arg, id);
    o = find_call(39, 207, 0);
    if (o) ih_check_bytes("fileref from the argument", o->text, refs[k].fref, 8);
    const ih_call* w = find_call(39, 125, 0);
    ih_check((w != NULL) == refs[k].warn, "FOPEN '%s': warning given %d, expected %d", refs[k].arg, w != NULL,
             refs[k].warn);
    if (w) {
      ih_check(w->a[0] == 744 && w->a[1] == 220 && w->a[2] == 10 && w->a[3] == 8 && w->p[0] == g_t->ctx,
               "warning (%" PRId64 ", %" PRId64 ", length %" PRId64 ", limit %" PRId64 ")", w->a[0], w->a[1], w->a[2],
               w->a[3]);
      ih_check_text("warning parameters", w->text, "FOPEN|infileabcd");
      /* The warning has to be issued before the open, so it appears even when the open then fails. */
      ih_check(ih_call_at(0) == w, "the warning does not come first");
    }
    fclose_(1);
  }

  /* open failure, information failure, note failure, no memory */
  f->open_status = (int32_t)0x80001004;
  fr('h');
  ac("infile");
  st = cn(F_FOPEN, &r);
  outcome("FOPEN with a failing open", st, r, FAILST, 0, 20004, 0);
  f->open_status = 0;
  f->info_status = (int32_t)0x80001234;
  fr('h');
  ac("infile");
  st = cn(F_FOPEN, &r);
  outcome("FOPEN with a failing information request", st, r, FAILST, 0, sysrc_of(0x80001234), 0);
  /* The open succeeded and the information request did not, so the module has to close the file
     before it reports the error. The note case below has the same duty one step later. */
  SEQ("FOPEN with a failing information request", {39, 207}, {39, 204}, {39, 210});
  f->info_status = 0;
  f->note_status = (int32_t)0x80005555;
  fr('h');
  ac("infile");
  st = cn(F_FOPEN, &r);
  /* The scripted status 0x80005555 would give 101365 by the usual formula. The expected 590074
     shows that a failing note is reported by a code of its own. */
  outcome("FOPEN with a failing note", st, r, FAILST, 0, 590074, 0);
  SEQ("FOPEN with a failing note", {39, 207}, {39, 204}, {K_OPS, 3}, {39, 210});
  f->note_status = 0;
  f->reclen = 77;
  /* Refusing one exact size singles out one allocation. A record length of 77 is used because no
     other block of the open has that size, and -2 turns the refusal off again. */
  g_t->pool.fail_size = 77;
  fr('h');
  ac("infile");
  st = cn(F_FOPEN, &r);
  g_t->pool.fail_size = -2;
  outcome("FOPEN without memory for the record buffer", st, r, FAILST, 0, 10003, 0);
  ih_check(!f->open, "FOPEN without memory left the file open");
  end();
}

/* ======================================================================== */
/* DOPEN, DNUM, DREAD, MOPEN, DCLOSE                                        */
/* ======================================================================== */

static void group_directories(void) {
  begin();
  if (!g_t) return;
  /* The names keep their case and differ in length, so both the stored text and the stored length
     can be checked. */
  static const char* const mem[] = {"a.txt", "Second.dat", "c"};
  memcpy(g_dir.members, mem, sizeof mem);
  g_dir.nmembers = 3;
  static const char* const dn[] = {"Directory", "Access Permission"};
  static const char* const dv[] = {"/data/dir", "rwx"};
  info_build(&g_dir.reader, dn, dv, 2);
  double r;
  int32_t st;
  fr('h');
  ac("mydir");
  st = cn(F_DOPEN, &r);
  outcome("DOPEN", st, r, 0, 1, 0, 0);
  /* Three members need a fourth read to find the end of the list. The list is read completely at
     the open, and DNUM and DREAD then answer from memory. */
  SEQ("DOPEN", {39, 215}, {39, 212}, {39, 214}, {39, 214}, {39, 214}, {39, 214});
  const ih_call* c = find_call(39, 215, 0);
  if (c) {
    ih_check_bytes("DOPEN fileref", c->text, "MYDIR   ", 8);
    ih_check(c->p[1] == g_t->ctx, "directory open got another task");
  }
  for (int32_t k = 0; k < 4; k++) {
    c = find_call(39, 214, k);
    if (c) {
      /* The same cursor variable must be used for all the reads, with the host counting it up. A
         copy in a different place would be found by the address comparison. */
      ih_check(c->a[0] == k && c->a[1] == 1 && c->a[2] == 0,
               "directory-entry read %d: cursor %" PRId64 ", constants %" PRId64 ", %" PRId64, k, c->a[0], c->a[1],
               c->a[2]);
      ih_check(ih_call_at(0)->k == 39 && c->p[0] == find_call(39, 214, 0)->p[0], "the cursor moved between calls");
    }
  }
  uint8_t* s = slot_of(1);
  if (s) {
    ih_check_u64("directory slot kind", rd32(s, 312), 2);
    ih_check_u64("directory slot handle", rd64(s, 208), (uint64_t)(uintptr_t)g_dir.h);
    ih_check_u64("directory slot reader", rd64(s, 304), (uint64_t)(uintptr_t)g_dir.reader.b);
    ih_check_u64("directory member count", rd32(s, 328), 3);
    ih_check_bytes("directory slot fileref", s + 228, "MYDIR   ", 8);
    /* The members form a chain that starts at slot offset 336. A node has the link at 0, the
       blank-padded name at 8, the host's value at 268 and the name length at 276, which makes 280
       bytes. */
    const uint8_t* node = rdptr(s, 336);
    for (int32_t k = 0; k < 3 && node; k++) {
      char want[260];
      memset(want, ' ', 260);
      memcpy(want, mem[k], strlen(mem[k]));
      ih_check_bytes("member node name", node + 8, want, 260);
      ih_check_u64("member node value", rd64(node, 268), 0x1111111111111111ull * (uint64_t)(k + 1));
      ih_check_u64("member node name length", rd32(node, 276), (uint32_t)strlen(mem[k]));
      node = rdptr(node, 0);
    }
  }
  ih_check(num1(F_DNUM, 1, &st) == 3.0 && st == 0 && sysrc() == 0, "DNUM of the directory is not 3");
  static const struct {
    double n;
    int64_t cap;
    const char* name;
  } dr[] = {{1, 20, "a.txt"}, {1.5, 20, "Second.dat"}, {3, 20, "c"}, {2, 4, "Seco"}, {4, 20, ""}, {1e9, 20, ""}};
  /* A number behind the last member gives an empty result and no error, since this is how a caller
     finds the end. 1.5 selects the second member here, while FOPTNAME takes 1.9 as the first item.
     A capacity of 4 cuts Second.dat to Seco. */
  for (size_t k = 0; k < sizeof dr / sizeof dr[0]; k++) {
    fr('h');
    an(1);
    an(dr[k].n);
    st = cc(F_DREAD, dr[k].cap);
    ih_check(st == 0 && sysrc() == 0, "DREAD %g: status %d", dr[k].n, st);
    res_is("DREAD", dr[k].name);
  }
  /* 0.5 is refused although 1.5 is accepted, so the lower limit is tested on the number as given.
     Unlike a number behind the last member, these flag the argument. */
  static const double badn[] = {0, 0.5, -1, 2147483648.0};
  for (size_t k = 0; k < 4; k++) {
    fr('h');
    an(1);
    an(badn[k]);
    st = cc(F_DREAD, 20);
    ih_check(st == ARGERR && g_f.args[1].error == 1 && g_res.length == 0 && sysrc() == 40010,
             "DREAD %g: status %d, flag %d, length %" PRId64, badn[k], st, g_f.args[1].error, g_res.length);
  }
  fr('h');
  an(1);
  an(missing());
  st = cc(F_DREAD, 20);
  ih_check(st == ARGERR && g_f.args[1].error == 1 && sysrc() == 40010, "DREAD with a missing member number");

  /* MOPEN */
  while (g_nhf < 3) hf_new("UNUSED", 8, NULL, 0);
  /* This has to be the fourth file, because the scripted member open returns the fourth one. The
     loop before it fills the places in front. */
  hfile* m = hf_new("MEMBER", 64, k_three, 3);
  fr('h');
  an(1);
  /* Leading blanks of a member name are kept and trailing blanks are cut. Two blanks and ten
     letters give the expected length of 12. */
  ac("  Second.dat   ");
  ac("o");
  an(12);
  ac("f");
  st = cn(F_MOPEN, &r);
  outcome("MOPEN", st, r, 0, 2, 0, 0);
  SEQ("MOPEN mode O", {39, 218}, {39, 204});
  c = find_call(39, 218, 0);
  if (c) {
    ih_check(c->p[1] == g_dir.h && c->a[0] == 12 && !strcmp(c->text, "  Second.dat"),
             "member open got (%p, '%s', %" PRId64 ")", c->p[1], c->text, c->a[0]);
    ih_check(c->a[1] == 0x1012 && c->a[2] == 8 && c->a[3] == 12,
             "member open record (0x%" PRIx64 ", %" PRId64 ", %" PRId64 ")", c->a[1], c->a[2], c->a[3]);
  }
  s = slot_of(2);
  if (s) {
    ih_check_u64("member slot kind", rd32(s, 312), 3);
    /* The slot gets the fileref that the host made up for the member, not that of the directory. */
    ih_check_bytes("member slot fileref", s + 228, "#LN00007", 8);
  }
  /* files functions reject the directory, directory functions the member */
  double ro = num1(F_FCLOSE, 1, &st);
  outcome("FCLOSE of a directory", st, ro, 0, 70021, 70021, 0);
  ro = num1(F_DCLOSE, 2, &st);
  outcome("DCLOSE of a member", st, ro, 0, 70021, 70021, 0);
  ro = num1(F_DNUM, 2, &st);
  outcome("DNUM of a member", st, ro, ARGERR, 0, 70021, 1);
  fr('h');
  an(2);
  ac("x");
  st = cn(F_MOPEN, &ro);
  outcome("MOPEN with a member identifier", st, ro, 0, 0, 70021, 0);
  fr('h');
  an(1);
  aa();
  st = cn(F_MOPEN, &ro);
  outcome("MOPEN without a member name", st, ro, 0, 0, 70021, 0);
  /* The longest allowed member name has 260 characters. With 261 the length error comes. With 260
     the name passes, and the wrong mode is the next thing to be refused. */
  char longname[300];
  memset(longname, 'n', 261);
  longname[261] = 0;
  fr('h');
  an(1);
  ac(longname);
  st = cn(F_MOPEN, &ro);
  outcome("MOPEN with a 261-character name", st, ro, 0, 0, 20017, 0);
  NOCALLS("MOPEN with a 261-character name");
  longname[260] = 0;
  fr('h');
  an(1);
  ac(longname);
  ac("z");
  st = cn(F_MOPEN, &ro);
  outcome("MOPEN with mode z", st, ro, 0, 0, 20015, 0);
  m->open_status = (int32_t)0x80001236;
  fr('h');
  an(1);
  ac("c");
  st = cn(F_MOPEN, &ro);
  outcome("MOPEN with a failing member open", st, ro, FAILST, 0, sysrc_of(0x80001236), 0);
  m->open_status = 0;

  ro = num1(F_FCLOSE, 2, &st);
  outcome("FCLOSE of a member", st, ro, 0, 0, 0, 0);
  /* A member is closed through entry 216 and not through the file close at 210, although the same
     FCLOSE function is used for both. */
  SEQ("FCLOSE of a member", {39, 216});
  m->info_status = (int32_t)0x80001252;
  fr('h');
  an(1);
  ac("c");
  st = cn(F_MOPEN, &ro);
  outcome("MOPEN with a failing information request", st, ro, FAILST, 0, sysrc_of(0x80001252), 0);
  SEQ("MOPEN with a failing information request", {39, 218}, {39, 204}, {39, 216});
  m->info_status = 0;
  ro = num1(F_DCLOSE, 1, &st);
  outcome("DCLOSE", st, ro, 0, 0, 0, 0);
  /* The reader goes before the directory it was obtained from. The scripted release is given the
     directory handle and so needs it to be still valid. */
  SEQ("DCLOSE", {39, 213}, {39, 211});
  ro = num1(F_DCLOSE, 1, &st);
  outcome("second DCLOSE", st, ro, 0, 70021, 70021, 0);

  /* empty directory; close failure frees the slot */
  g_dir.nmembers = 0;
  /* The slot is freed even though the host reports an error on closing. Keeping it would leave an
     identifier that the user cannot get rid of. */
  g_dir.close_status = (int32_t)0x80001237;
  fr('h');
  ac("mydir");
  st = cn(F_DOPEN, &r);
  ih_check(st == 0 && r == 1.0, "DOPEN of an empty directory: %d, %g", st, r);
  ih_check(num1(F_DNUM, 1, &st) == 0.0 && st == 0, "DNUM of an empty directory");
  fr('h');
  an(1);
  an(1);
  st = cc(F_DREAD, 8);
  ih_check(st == 0 && sysrc() == 0, "DREAD of an empty directory");
  res_is("DREAD of an empty directory", "");
  ro = num1(F_DCLOSE, 1, &st);
  outcome("DCLOSE with a failing close", st, ro, 0, sysrc_of(0x80001237), sysrc_of(0x80001237), 0);
  ih_check(slot_of(1) && rd64(slot_of(1), 208) == 0, "DCLOSE with a failing close kept the slot");
  g_dir.close_status = 0;

  /* failures of DOPEN */
  g_dir.nmembers = 3;
  /* The first entry has been read and stored when the second one fails. The member already in the
     chain must be freed, which the block count at the end of the group shows. */
  g_dir.fail_at = 1;
  g_dir.fail_status = (int32_t)0x80001238;
  fr('h');
  ac("mydir");
  st = cn(F_DOPEN, &r);
  outcome("DOPEN with a failing entry read", st, r, FAILST, 0, sysrc_of(0x80001238), 0);
  /* The cleanup runs backwards through what was acquired: the reader, then the directory. When the
     reader itself cannot be had, the directory close alone follows. */
  SEQ("DOPEN with a failing entry read", {39, 215}, {39, 212}, {39, 214}, {39, 214}, {39, 213}, {39, 211});
  g_dir.fail_status = 0;
  g_dir.reader_status = (int32_t)0x80001239;
  fr('h');
  ac("mydir");
  st = cn(F_DOPEN, &r);
  outcome("DOPEN with a failing reader open", st, r, FAILST, 0, sysrc_of(0x80001239), 0);
  SEQ("DOPEN with a failing reader open", {39, 215}, {39, 212}, {39, 211});
  g_dir.reader_status = 0;
  g_dir.open_status = (int32_t)0x80001004;
  fr('h');
  ac("mydir");
  st = cn(F_DOPEN, &r);
  outcome("DOPEN with a failing directory open", st, r, FAILST, 0, 20004, 0);
  g_dir.open_status = 0;
  /* 280 bytes is the size of a member node, so the first member cannot be stored. */
  g_t->pool.fail_size = 280;
  fr('h');
  ac("mydir");
  st = cn(F_DOPEN, &r);
  g_t->pool.fail_size = -2;
  outcome("DOPEN without memory for a member entry", st, r, FAILST, 0, 10003, 0);
  end();
}

/* ======================================================================== */
/* Invalid identifiers                                                      */
/* ======================================================================== */

static void group_invalid_ids(void) {
  begin();
  if (!g_t) return;
  static const char* const none[] = {NULL};
  (void)none;
  /* a data set-free table: identifier 7 names no slot, 1 an open directory */
  g_dir.nmembers = 0;
  double r;
  int32_t st;
  /* The directory takes identifier 1. File functions must refuse this identifier although a slot
     with that number is in use. */
  fr('h');
  ac("d");
  cn(F_DOPEN, &r);
  static const struct {
    int32_t f, nargs;
    double result;
    /* Two families are expected. Functions that return a code give 70021 as the result with status
       0 and no flag. The others flag the first argument, return ARGERR and leave 0 or 1 as the
       result. */
    int32_t flag, ret;
  } rows[] = {{F_FREAD, 1, 70021, 0, 0},    {F_FWRITE, 1, 70021, 0, 0},   {F_FPOS, 2, 70021, 0, 0},
              {F_FREWIND, 1, 70021, 0, 0},  {F_FPOINT, 2, 70021, 0, 0},   {F_FAPPEND, 1, 70021, 0, 0},
              {F_FGET, 2, 1, 1, ARGERR},    {F_FPUT, 2, 1, 1, ARGERR},    {F_FSEP, 2, 1, 1, ARGERR},
              {F_FCOL, 1, 0, 1, ARGERR},    {F_FNOTE, 1, 0, 1, ARGERR},   {F_FRLEN, 1, 0, 1, ARGERR},
              {F_FOPTNUM, 1, 0, 1, ARGERR}, {F_DOPTNUM, 1, 0, 1, ARGERR}, {F_DNUM, 1, 0, 1, ARGERR}};
  static const char* const names[] = {"FREAD", "FWRITE", "FPOS",  "FREWIND", "FPOINT",  "FAPPEND", "FGET", "FPUT",
                                      "FSEP",  "FCOL",   "FNOTE", "FRLEN",   "FOPTNUM", "DOPTNUM", "DNUM"};
  /* An unused number, fractions and numbers below 1, one beyond 32 bits, the directory's
     identifier and a number too large for any integer. The last two of the large ones would
     overflow if the module converted before it checked. */
  static const double ids[] = {7, 0.5, 0, -1, 2147483648.0, 1, 1e300};
  for (size_t k = 0; k < sizeof rows / sizeof rows[0]; k++) {
    for (size_t j = 0; j < sizeof ids / sizeof ids[0]; j++) {
      double id = ids[j];
      if (id == 1 && (rows[k].f == F_DNUM || rows[k].f == F_DOPTNUM)) id = 9; /* 1 is a valid directory */
      fr('h');
      an(id);
      if (rows[k].nargs == 2) {
        /* These functions take a text as the second argument. It is marked writable because FGET
           may store into it, though with a bad identifier nothing should get that far. */
        if (rows[k].f == F_FGET || rows[k].f == F_FPUT || rows[k].f == F_FSEP) {
          ac(",");
          g_writable[1] = 1;
        } else {
          an(1);
        }
      }
      st = cn(rows[k].f, &r);
      char what[64];
      snprintf(what, sizeof what, "%s of identifier %g", names[k], id);
      outcome(what, st, r, rows[k].ret, rows[k].result, 70021, rows[k].flag);
      NOCALLS(what);
    }
  }
  fr('h');
  an(missing());
  st = cn(F_FREAD, &r);
  outcome("FREAD of a missing identifier", st, r, 0, 70021, 70021, 0);
  static const int32_t charfns[] = {F_DREAD, F_FINFO, F_DINFO, F_FOPTNAME, F_DOPTNAME};
  for (size_t k = 0; k < 5; k++) {
    fr('h');
    /* Directory functions are given an unused identifier, since 1 would be right for them. The
       file functions get 1 and must notice that it is a directory. */
    an(charfns[k] == F_DREAD || charfns[k] == F_DINFO || charfns[k] == F_DOPTNAME ? 7 : 1);
    if (charfns[k] == F_FINFO || charfns[k] == F_DINFO)
      ac("RECFM");
    else
      an(1);
    st = cc(charfns[k], 16);
    ih_check(st == ARGERR && g_f.args[0].error == 1 && g_res.length == 0 && sysrc() == 70021,
             "character function %d on a wrong identifier: status %d, flag %d, length %" PRId64, charfns[k], st,
             g_f.args[0].error, g_res.length);
    NOCALLS("character function on a wrong identifier");
  }
  num1(F_DCLOSE, 1, &st);
  end();
}

/* ======================================================================== */
/* FREAD, FGET, FRLEN, FCOL, FSEP                                           */
/* ======================================================================== */

static void group_read_get(void) {
  begin();
  if (!g_t) return;
  static const char* const recs[] = {"A,B", "  abc  def", "abc ", "abcdef"};
  hfile* f = hf_new("IN", 40, recs, 4);
  /* Carriage control comes back from the host as a code or as a character. The code 3 is expected
     to turn into the character 1, and a value that is not known stays as it is. */
  f->cc[0] = 3;
  f->cc[1] = 'Q';
  double id = fopen_("in", NULL);
  int32_t st;
  double r = num1(F_FREAD, id, &st);
  outcome("FREAD", st, r, 0, 0, 0, 0);
  SEQ("FREAD mode I", {K_OPS, 3}, {K_OPS, 1});
  const ih_call* c = find_call(K_OPS, 1, 0);
  if (c)
    ih_check(c->p[0] == f->obj && c->a[0] == 0 && c->a[1] == ' ',
             "read called with (%p, length %" PRId64 ", carriage control %" PRId64 ")", c->p[0], c->a[0], c->a[1]);
  uint8_t* s = slot_of(1);
  if (s) {
    ih_check_u64("carriage control of code 3", s[256], '1');
    ih_check_u64("read length", rd32(s, 248), 3);
    ih_check(rd32(s, 132) & 0x20000, "record-read flag not set");
    ih_check(rd32(s, 132) & 0x10000, "rewrite-position flag not set");
    ih_check(rd32(s, 132) & 0x08, "information list not marked stale");
    ih_check(rd32(s, 260) == 1 && rd32(s, 264) == 1, "column pointer / end column after FREAD in mode I");
  }
  ih_check(num1(F_FRLEN, id, &st) == 3 && st == 0 && sysrc() == 0, "FRLEN after reading A,B");
  r = numc(F_FSEP, id, ",", &st);
  /* FSEP replaces the separators and does not add to them, so the blank is a normal character
     afterwards. */
  outcome("FSEP ,", st, r, 0, 0, 0, 0);
  if (s) {
    const uint8_t* sep = rdptr(s, 288);
    ih_check(sep && sep[','] == 1 && sep[' '] == 0, "after FSEP , the blank is still a separator");
  }
  r = fget(id, "", 8, NOLEN, &st);
  outcome("FGET 1", st, r, 0, 0, 0, 0);
  ih_check_text("FGET 1 value", g_got, "A");
  /* In A,B the token A is in column 1 and the comma in column 2. The column moves past the
     separator and is 3, where B starts. */
  ih_check(num1(F_FCOL, id, &st) == 3, "FCOL after the first token");
  r = fget(id, "", 8, NOLEN, &st);
  ih_check_text("FGET 2 value", g_got, "B");
  /* With no data left the result is -1, and the variable is filled with blanks at its current
     length. The three letters xyz become three blanks. */
  r = fget(id, "xyz", 8, NOLEN, &st);
  outcome("FGET past the data", st, r, 0, -1, -1, 0);
  ih_check_text("FGET past the data blanks the value", g_got, "   ");
  NOCALLS("FGET");

  /* second record: blanks around tokens; unknown carriage control stays */
  numc(F_FSEP, id, " ", &st);
  r = num1(F_FREAD, id, &st);
  if (s) ih_check_u64("carriage control Q stays", s[256], 'Q');
  fget(id, "", 8, NOLEN, &st);
  ih_check_text("FGET abc", g_got, "abc");
  /* The token def is stored over 12345. The length of the variable stays 5, so two blanks follow
     the token. */
  fget(id, "12345", 5, NOLEN, &st);
  ih_check_text("FGET keeps the current length", g_got, "def  ");
  r = fget(id, "", 8, NOLEN, &st);
  outcome("FGET at the end", st, r, 0, -1, -1, 0);

  /* third record: trailing separators only */
  num1(F_FREAD, id, &st);
  fget(id, "", 4, NOLEN, &st);
  ih_check_text("FGET abc of 'abc '", g_got, "abc");
  ih_check(num1(F_FCOL, id, &st) == 4, "column after abc is not 4");
  /* The rest of the record holds one blank. FGET still returns 0 here and not -1, because there
     are characters left, and the column stays at 4. */
  r = fget(id, "xy", 4, NOLEN, &st);
  ih_check(r == 0 && st == 0, "FGET over trailing separators: result %g", r);
  ih_check(num1(F_FCOL, id, &st) == 4, "column moved over trailing separators");

  /* fourth record: by length; a capacity below the token */
  num1(F_FREAD, id, &st);
  static const double badlen[] = {-1, 2147483648.0};
  for (size_t k = 0; k < 2; k++) {
    r = fget(id, "", 8, badlen[k], &st);
    outcome("FGET with a bad length", st, r, ARGERR, 1, 40010, 3);
  }
  r = fget(id, "", 8, missing(), &st);
  outcome("FGET with a missing length", st, r, ARGERR, 1, 40010, 3);
  /* With a length, separators play no part. Three characters are taken, then none with length 0.
     Length 9 with a capacity of 2 stores de but uses up the rest of the record, so the next call
     reports the end. */
  fget(id, "", 8, 3, &st);
  ih_check_text("FGET length 3", g_got, "abc");
  fget(id, "", 8, 0, &st);
  ih_check(num1(F_FCOL, id, &st) == 4, "FGET length 0 moved the column");
  fget(id, "", 2, 9, &st);
  ih_check_text("FGET into a variable of capacity 2", g_got, "de");
  r = fget(id, "", 2, NOLEN, &st);
  outcome("FGET after a length past the token", st, r, 0, -1, -1, 0);

  /* end of file: the buffer stays */
  r = num1(F_FREAD, id, &st);
  /* The host's end status 0x801 becomes -1 both as the result and as SYSRC. It is no error, so the
     status is 0. */
  outcome("FREAD at end of file", st, r, 0, -1, -1, 0);
  ih_check(num1(F_FRLEN, id, &st) == 0, "FRLEN not 0 after end of file");

  /* the named-variable environment */
  f->pos = 0;
  num1(F_FREAD, id, &st);
  /* The second argument is now the name of a variable. The value is assigned through the host
     instead of being stored into a buffer. */
  fr('x');
  an(id);
  ac("target");
  st = cn(F_FGET, &r);
  outcome("FGET by name", st, r, 0, 0, 0, 0);
  SEQ("FGET by name", {40, 277}, {49, 31});
  c = find_call(49, 31, 0);
  if (c) {
    ih_check(c->a[0] == 6 && c->a[1] == 3 && c->a[2] == 70 && !strcmp(c->text, "target"),
             "assignment (name '%s' %" PRId64 ", value length %" PRId64 ", %" PRId64 ")", c->text, c->a[0], c->a[1],
             c->a[2]);
    uint8_t* sb = rdptr(ih_task_instance(g_t), 88);
    /* The message buffer for a failed assignment lies at offset 536 of the module's own block, so
       the insert text outlives the call that produced it. */
    ih_check(c->p[1] == sb + 536, "assignment not given the insert buffer");
  }
  ih_check(g_nassigned == 1 && !strcmp(g_assigned[0], "target=A,B"), "assigned %s", g_assigned[0]);
  g_assign_fail = "bad";
  fr('x');
  an(id);
  ac("bad");
  st = cn(F_FGET, &r);
  /* There is no data left, so the module assigns an empty value. The failure of this assignment is
     reported in place of the usual -1. */
  ih_check(st == HANDOFF && sysrc() == 10005, "FGET by name at the end, assignment failing: status %d", st);
  c = find_call(49, 31, 0);
  ih_check(c && c->a[1] == 0, "FGET by name at the end did not assign an empty value");
  /* The column is put back to 1 so that there is a token to assign, which separates this case from
     the previous one. */
  num2(F_FPOS, id, 1, &st);
  fr('x');
  an(id);
  ac("bad");
  st = cn(F_FGET, &r);
  outcome("FGET by name, assignment failing", st, r, HANDOFF, 1, 10005, 0);
  c = find_call(0, 144, 0);
  ih_check(c && c->a[0] == 1 && c->a[1] == 16 && !memcmp(c->p[0], "NO SUCH VARIABLE", 16),
           "the host's message is not the insert");
  /* The column moves on after a successful assignment. After a failure the same token can be
     fetched again. */
  ih_check(num1(F_FCOL, id, &st) == 1, "a failed assignment moved the column");
  fclose_(id);

  /* retry on 0x1003, format B, alternative table, mode A */
  f->pos = 0;
  /* Two attempts are answered with 0x1003 and the third delivers the record. The module has to
     repeat the read without telling its caller. */
  f->read_status[0] = 0x1003;
  f->read_status[1] = 0x00401003; /* flag bit 22: still 0x1003 after masking */
  f->nread_status = 2;
  f->reads = 0;
  f->alt = 1;
  fr('h');
  ac("in");
  aa();
  an(30);
  ac("B");
  cn(F_FOPEN, &id);
  r = num1(F_FREAD, id, &st);
  outcome("FREAD after two 0x1003 answers", st, r, 0, 0, 0, 0);
  /* The note goes through the normal table, while the three reads go through the alternative one. */
  SEQ("FREAD through the alternative table", {K_OPS, 3}, {K_OPS, 5}, {K_OPS, 5}, {K_OPS, 5});
  c = find_call(K_OPS, 5, 0);
  if (c)
    ih_check(c->p[0] == f->h && c->a[0] == 40,
             "alternative read got (%p, length %" PRId64
             "), expected "
             "(handle, record length 40)",
             c->p[0], c->a[0]);
  fclose_(id);
  f->alt = 0;
  f->nread_status = 0;
  id = fopen_("in", "a");
  r = num1(F_FREAD, id, &st);
  /* A file opened for appending cannot be read. The module refuses by the mode in the slot and
     does not ask the host. */
  outcome("FREAD in mode A", st, r, 0, 20032, 20032, 0);
  NOCALLS("FREAD in mode A");
  fclose_(id);

  /* read failure leaves the buffer */
  f->pos = 0;
  id = fopen_("in", "i");
  num1(F_FREAD, id, &st);
  f->read_status[0] = (int32_t)0x8000123A;
  f->nread_status = 1;
  f->reads = 0;
  r = num1(F_FREAD, id, &st);
  outcome("FREAD with a failing read", st, r, 0, sysrc_of(0x8000123A), sysrc_of(0x8000123A), 0);
  fget(id, "", 8, NOLEN, &st);
  /* The buffer still holds the record of the earlier read, and the column is still at its start,
     so the whole of A,B is returned. */
  ih_check_text("FGET after a failed read", g_got, "A,B");
  fclose_(id);

  /* FSEP with hexadecimal text */
  f->pos = 0;
  f->nread_status = 0;
  static const char* const r2[] = {"a;b,c d"};
  hfile* g = hf_new("HEX", 20, r2, 1);
  (void)g;
  id = fopen_("hex", NULL);
  num1(F_FREAD, id, &st);
  fr('h');
  an(id);
  ac("2C3B");
  ac("x");
  st = cn(F_FSEP, &r);
  outcome("FSEP 2C3B x", st, r, 0, 0, 0, 0);
  c = find_call(0, 303, 0);
  /* Four digits are passed with their length and the number of bytes they give. The tokens that
     follow show the effect: c d is one token, since the blank no longer separates. */
  ih_check(c && !strcmp(c->text, "2C3B") && c->a[0] == 4 && c->a[1] == 2 && c->a[2] == 1,
           "hexadecimal decode arguments");
  fget(id, "", 8, NOLEN, &st);
  ih_check_text("FGET with , and ;", g_got, "a");
  fget(id, "", 8, NOLEN, &st);
  ih_check_text("FGET with , and ; (2)", g_got, "b");
  fget(id, "", 8, NOLEN, &st);
  ih_check_text("FGET with , and ; (3)", g_got, "c d");
  fr('h');
  an(id);
  ac("2C");
  ac("y");
  st = cn(F_FSEP, &r);
  /* A third argument other than x in either case is a bad one. The code is negative, unlike the
     positive codes of the other rejected arguments. */
  outcome("FSEP with y", st, r, ARGERR, 1, -590007, 3);
  g_hex_status = (int32_t)0x8000123B;
  fr('h');
  an(id);
  ac("2Z");
  ac("X");
  st = cn(F_FSEP, &r);
  outcome("FSEP with a failing decode", st, r, ARGERR, 1, sysrc_of(0x8000123B), 2);
  g_hex_status = 0;
  if ((s = slot_of((int32_t)id)) != NULL)
    ih_check(rd32(s, 280) == 2 && !memcmp(rdptr(s, 272), ",;", 2), "a failed FSEP changed the separators");
  fclose_(id);
  end();
}

/* ======================================================================== */
/* FPUT, FWRITE, FAPPEND, FPOS                                              */
/* ======================================================================== */

static void group_write(void) {
  begin();
  if (!g_t) return;
  hfile* f = hf_new("OUT", 8, NULL, 0);
  double id = fopen_("out", "o");
  int32_t st;
  /* The column may be set beyond the record length of 8. FPOS itself does not complain, and the
     buffer has to grow when something is put there. */
  double r = num2(F_FPOS, id, 10, &st);
  outcome("FPOS 10", st, r, 0, 0, 0, 0);
  r = numc(F_FPUT, id, "x", &st);
  outcome("FPUT x", st, r, 0, 0, 0, 0);
  ih_check(num1(F_FRLEN, id, &st) == 10, "FRLEN after FPUT at column 10");
  r = num1(F_FWRITE, id, &st);
  outcome("FWRITE", st, r, 0, 0, 0, 0);
  SEQ("FWRITE mode O", {K_OPS, 2});
  /* The nine columns before the x are blanks, so the record is ten bytes long. The end column
     decides the length, not the record length of the file. */
  ih_check(g_lastwrite_len == 10 && !memcmp(g_lastwrite, "         x", 10) && g_lastwrite_cc == 0,
           "record written '%.*s' (%d), cc %d", g_lastwrite_len, g_lastwrite, g_lastwrite_len, g_lastwrite_cc);
  ih_check(num1(F_FCOL, id, &st) == 1 && num1(F_FRLEN, id, &st) == 0, "column and length after FWRITE");
  uint8_t* s = slot_of(1);
  if (s) ih_check(rd32(s, 216) >= 10, "the record buffer did not grow for column 10");

  /* growth: reclen + L + 256 */
  fclose_(id);
  /* Reopening gives a fresh slot with record length 8, because the previous test has already
     enlarged the buffer. */
  id = fopen_("out", "o");
  s = slot_of(1);
  numc(F_FPUT, id, "abc", &st);
  r = numc(F_FPUT, id, "defgh", &st);
  outcome("FPUT reaching the record length", st, r, 0, 0, 0, 0);
  if (s) {
    /* Three and five characters fill the eight bytes exactly, and reaching the limit is enough to
       enlarge the buffer. The new length is the old one plus the text plus 256, so 8 + 5 + 256 =
       269. */
    ih_check_u64("record length after growth", rd32(s, 216), 8 + 5 + 256);
    const ih_block* b = ih_pool_find(&g_t->pool, rdptr(s, 240));
    ih_check(b && b->size == 269, "grown record buffer of %" PRId64 " bytes", b ? b->size : -1);
    ih_check(b && !memcmp(b->p, "abcdefgh ", 9), "data placed before the growth lost");
  }
  num1(F_FWRITE, id, &st);
  ih_check(g_lastwrite_len == 8 && !memcmp(g_lastwrite, "abcdefgh", 8), "grown record written '%.*s'", g_lastwrite_len,
           g_lastwrite);

  /* carriage control */
  static const struct {
    const char* arg;
    int32_t code;
    /* The characters known to the module have codes from 1 to 6 and are stored in upper case. An
       unknown letter, an empty text and a blank all give code 0 and are stored as a blank. */
    char stored;
  } ccs[] = {{"1", 3, '1'}, {"p", 5, 'P'}, {"q", 0, ' '}, {"0", 1, '0'}, {"-", 2, '-'},
             {"+", 4, '+'}, {"=", 6, '='}, {"", 0, ' '},  {" ", 0, ' '}};
  for (size_t k = 0; k < sizeof ccs / sizeof ccs[0]; k++) {
    numc(F_FPUT, id, "r", &st);
    r = numc(F_FWRITE, id, ccs[k].arg, &st);
    ih_check(st == 0 && r == 0 && g_lastwrite_cc == ccs[k].code && g_lastwrite_len == 1,
             "FWRITE '%s': code %d (expected %d), length %d", ccs[k].arg, g_lastwrite_cc, ccs[k].code, g_lastwrite_len);
    if (s) ih_check(s[256] == (uint8_t)ccs[k].stored, "FWRITE '%s': stored carriage control '%c'", ccs[k].arg, s[256]);
  }
  /* FAPPEND in mode O: no positioning */
  numc(F_FPUT, id, "ap", &st);
  r = numc(F_FAPPEND, id, "1", &st);
  outcome("FAPPEND mode O", st, r, 0, 0, 0, 0);
  /* In mode O the file is already at its end, so FAPPEND writes without moving first. Mode U below
     needs the point. */
  SEQ("FAPPEND mode O", {K_OPS, 2});
  ih_check(g_lastwrite_len == 2 && g_lastwrite_cc == 3, "FAPPEND wrote %d bytes with code %d", g_lastwrite_len,
           g_lastwrite_cc);
  /* write failure: the buffer stays; a positive status resets it but is reported */
  numc(F_FPUT, id, "keep", &st);
  f->write_status = (int32_t)0x8000123C;
  r = num1(F_FWRITE, id, &st);
  outcome("FWRITE with a failing write", st, r, 0, sysrc_of(0x8000123C), sysrc_of(0x8000123C), 0);
  /* After an error the buffer stays as it was, so the caller can try again with the same four
     characters. */
  ih_check(num1(F_FRLEN, id, &st) == 4, "a failed FWRITE emptied the buffer");
  f->write_status = 0x0000123D;
  r = num1(F_FWRITE, id, &st);
  /* 0x123D is a warning and becomes -20573. The record has been written, so the buffer is emptied
     although the result is not 0. */
  ih_check(r == sysrc_of(0x123D) && g_lastwrite_len == 4, "FWRITE with a warning: result %g", r);
  ih_check(num1(F_FRLEN, id, &st) == 0 && num1(F_FCOL, id, &st) == 1, "a warning write kept the buffer");
  f->write_status = 0x0000123D;
  numc(F_FPUT, id, "w", &st);
  r = num1(F_FAPPEND, id, &st);
  ih_check(r == sysrc_of(0x123D), "FAPPEND with a warning: result %g", r);
  /* FAPPEND differs from FWRITE here: it empties the buffer after a status of 0 but keeps it after
     a warning. */
  ih_check(num1(F_FRLEN, id, &st) == 1, "FAPPEND with a warning reset the buffer");
  f->write_status = 0;
  static const double badcol[] = {0, 0.5, -3, 2147483648.0};
  for (size_t k = 0; k < 4; k++) {
    r = num2(F_FPOS, id, badcol[k], &st);
    outcome("FPOS with a bad column", st, r, 0, 20012, 20012, 0);
  }
  r = num2(F_FPOS, id, missing(), &st);
  outcome("FPOS with a missing column", st, r, 0, 20012, 20012, 0);
  /* A fraction is cut off, so 3.7 gives column 3. A number below 1 is refused before it is cut, as
     0.5 in the table above shows. */
  r = num2(F_FPOS, id, 3.7, &st);
  ih_check(num1(F_FCOL, id, &st) == 3, "FPOS 3.7 did not give column 3");
  fclose_(id);

  /* mode U: rewrite the record read; FPUT limit; second FWRITE refused */
  static const char* const recs[] = {"first", "second"};
  hfile* u = hf_new("UPD", 20, recs, 2);
  id = fopen_("upd", "u");
  s = slot_of((int32_t)id);
  num1(F_FREAD, id, &st);
  /* After reading five characters in mode U the end column is 6. The record can then be rewritten
     at its full length without an FPUT. */
  if (s) ih_check(rd32(s, 264) == 6, "end column after FREAD in mode U is %u, expected 6", rd32(s, 264));
  r = num1(F_FWRITE, id, &st);
  outcome("FWRITE after FREAD in mode U", st, r, 0, 0, 0, 0);
  SEQ("FWRITE in mode U", {K_OPS, 4}, {K_OPS, 2});
  const ih_call* c = find_call(K_OPS, 4, 0);
  /* The position noted before the first read is 100, record index 0. Without the point the write
     would replace the record after the one that was read. */
  ih_check(c && c->a[0] == 100, "FWRITE did not point back to the record read (position %" PRId64 ")",
           c ? c->a[0] : -1);
  ih_check(g_lastwrite_len == 5 && !memcmp(g_lastwrite, "first", 5), "mode U rewrote '%.*s'", g_lastwrite_len,
           g_lastwrite);
  r = num1(F_FWRITE, id, &st);
  /* Writing again needs another read, since the position of the read record has been used up. The
     module answers by itself with 590075. */
  outcome("second FWRITE in mode U", st, r, 0, 590075, 590075, 0);
  NOCALLS("second FWRITE in mode U");
  num1(F_FREAD, id, &st);
  /* The record read has six characters. An update must not make it longer, so seven are refused
     and the buffer can still take the six that follow. */
  r = numc(F_FPUT, id, "1234567", &st);
  outcome("FPUT past the record read in mode U", st, r, FAILST, 1, 590076, 0);
  numc(F_FPUT, id, "SECOND", &st);
  num1(F_FWRITE, id, &st);
  ih_check(!memcmp(u->rec[1], "SECOND", 6), "mode U did not replace the second record");
  numc(F_FPUT, id, "third", &st);
  r = num1(F_FAPPEND, id, &st);
  outcome("FAPPEND in mode U", st, r, 0, 0, 0, 0);
  SEQ("FAPPEND in mode U", {K_OPS, 4}, {K_OPS, 2});
  c = find_call(K_OPS, 4, 0);
  ih_check(c && c->a[0] == -1, "FAPPEND in mode U did not point to the end of the file");
  /* The new record goes behind the second one although the position was in use for updating. The
     count of 3 shows that nothing was replaced. */
  ih_check(u->nrec == 3 && !memcmp(u->rec[2], "third", 5), "FAPPEND did not add a record");
  u->point_status = (int32_t)0x8000123E;
  r = num1(F_FAPPEND, id, &st);
  outcome("FAPPEND with a failing point", st, r, 0, sysrc_of(0x8000123E), sysrc_of(0x8000123E), 0);
  u->point_status = 0;
  fclose_(id);

  /* mode I: FWRITE without a read goes on without pointing */
  u->pos = 0;
  id = fopen_("upd", "i");
  numc(F_FPUT, id, "zz", &st);
  r = num1(F_FWRITE, id, &st);
  /* Without a read there is no position to return to, so the record is written where the file
     stands. */
  outcome("FWRITE in mode I without a read", st, r, 0, 0, 0, 0);
  SEQ("FWRITE in mode I without a read", {K_OPS, 2});
  fclose_(id);

  /* a column far beyond the buffer, a record longer than the buffer */
  id = fopen_("out", "o");
  s = slot_of((int32_t)id);
  num2(F_FPOS, id, 400, &st);
  r = numc(F_FPUT, id, "xy", &st);
  if (s && r == 0) {
    const ih_block* b = ih_pool_find(&g_t->pool, rdptr(s, 240));
    /* Both the block and the recorded length have to cover the text. Column 400 with two
       characters ends at column 401, far more than the growth step of 256 would give alone. */
    ih_check(b && b->size >= 401 && (int64_t)rd32(s, 216) <= b->size,
             "FPUT at column 400: record buffer of %" PRId64 " bytes, record length %u", b ? b->size : -1,
             rd32(s, 216));
    num1(F_FWRITE, id, &st);
    ih_check(g_lastwrite_len == 401 && !memcmp(g_lastwrite + 399, "xy", 2), "FWRITE after FPUT at column 400: %d bytes",
             g_lastwrite_len);
  }
  fclose_(id);
  static const char* const longrec[] = {"abcdefghijkl"};
  /* The host announces a record length of 4 but delivers 12 bytes. The module must not copy beyond
     its buffer, and the read length it keeps must fit both the block and the record length. */
  hfile* sh = hf_new("SHORT", 4, longrec, 1);
  (void)sh;
  id = fopen_("short", "i");
  s = slot_of((int32_t)id);
  num1(F_FREAD, id, &st);
  if (s) {
    const ih_block* b = ih_pool_find(&g_t->pool, rdptr(s, 240));
    ih_check(b && (int64_t)rd32(s, 248) <= b->size && (int64_t)rd32(s, 248) <= (int64_t)rd32(s, 216),
             "a record of 12 bytes in a buffer of %" PRId64 ": read length %u, record length %u", b ? b->size : -1,
             rd32(s, 248), rd32(s, 216));
  }
  fclose_(id);

  /* FPUT growth failure keeps the buffer */
  id = fopen_("out", "o");
  s = slot_of((int32_t)id);
  /* The size the growth would ask for: record length 8, nine characters and 256. The old buffer
     and its length must survive the refusal. */
  g_t->pool.fail_size = 8 + 9 + 256;
  r = numc(F_FPUT, id, "123456789", &st);
  g_t->pool.fail_size = -2;
  outcome("FPUT without memory to grow", st, r, FAILST, 1, 10003, 0);
  if (s) ih_check(rd32(s, 216) == 8, "a failed growth changed the record length");
  fclose_(id);
  end();
}

/* ======================================================================== */
/* FNOTE, FPOINT, FREWIND                                                   */
/* ======================================================================== */

static void group_positions(void) {
  begin();
  if (!g_t) return;
  static const char* const recs[] = {"r0", "r1", "r2"};
  hfile* f = hf_new("POS", 10, recs, 3);
  (void)f;
  double id = fopen_("pos", "i");
  int32_t st;
  double r = num1(F_FNOTE, id, &st);
  /* No record has been read, so there is no position to remember. The failure has a code of its
     own and does not come from the host. */
  outcome("FNOTE before a read", st, r, FAILST, 0, 590075, 0);
  num1(F_FREAD, id, &st);
  num1(F_FREAD, id, &st);
  r = num1(F_FNOTE, id, &st);
  outcome("FNOTE after reading r1", st, r, 0, 2, 0, 0);
  NOCALLS("FNOTE");
  uint8_t* s = slot_of((int32_t)id);
  if (s) {
    const uint8_t* const* arr = rdptr(s, 200);
    /* Notes are kept in an array of 32 addresses, with note 2 at index 1. The value 101 was noted
       before r1 was read, so it leads back to r1 and not to the record after it. */
    ih_check(rd32(s, 192) == 32 && arr && arr[1] && rd32(arr[1], 0) == 101, "note 2 does not hold the position of r1");
  }
  num1(F_FREAD, id, &st);
  r = num2(F_FPOINT, id, 2, &st);
  outcome("FPOINT 2", st, r, 0, 0, 0, 0);
  NOCALLS("FPOINT");
  r = num1(F_FREAD, id, &st);
  /* FPOINT only records the wish. The point is made by the next FREAD, which then notes the
     position again and reads. 101 minus 100 gives record index 1, which is r1. */
  SEQ("FREAD after FPOINT", {K_OPS, 4}, {K_OPS, 3}, {K_OPS, 1});
  ih_check(num1(F_FRLEN, id, &st) == 2, "FRLEN");
  fget(id, "", 4, NOLEN, &st);
  ih_check_text("record after FPOINT", g_got, "r1");
  static const struct {
    double n;
    /* Note 3 lies within the array but has not been made, and 33 lies beyond it. Both give 20018,
       while numbers that cannot be a note at all give 40010. */
    int32_t rc;
  } bad[] = {{3, 20018}, {33, 20018}, {0, 40010}, {-1, 40010}, {2147483648.0, 40010}};
  for (size_t k = 0; k < sizeof bad / sizeof bad[0]; k++) {
    r = num2(F_FPOINT, id, bad[k].n, &st);
    outcome("FPOINT with a bad note", st, r, 0, bad[k].rc, bad[k].rc, 0);
  }
  r = num2(F_FPOINT, id, missing(), &st);
  outcome("FPOINT with a missing note", st, r, 0, 40010, 40010, 0);
  r = num1(F_FREWIND, id, &st);
  outcome("FREWIND mode I", st, r, 0, 0, 0, 0);
  /* FREWIND moves the file at once, unlike FPOINT. It notes the new position because the next
     record starts there. */
  SEQ("FREWIND mode I", {K_OPS, 4}, {K_OPS, 3});
  const ih_call* c = find_call(K_OPS, 4, 0);
  ih_check(c && c->a[0] == 0, "FREWIND did not point to the start of the file");
  fget(id, "", 4, NOLEN, &st);
  ih_check(st == 0, "FREWIND changed the buffer");
  fclose_(id);

  id = fopen_("pos", "o");
  r = num1(F_FNOTE, id, &st);
  outcome("FNOTE in mode O", st, r, FAILST, 0, 590075, 0);
  r = num2(F_FPOINT, id, 1, &st);
  outcome("FPOINT in mode O", st, r, 0, 20033, 20033, 0);
  r = num1(F_FREWIND, id, &st);
  /* In mode O nothing is done and nothing is recorded. SYSRC therefore still holds the 20033 of
     the FPOINT before it. */
  ih_check(st == 0 && r == 0 && sysrc() == 20033, "FREWIND in mode O changed SYSRC or failed");
  NOCALLS("FREWIND in mode O");
  fclose_(id);

  /* a mode that reads but does not track (S) */
  id = fopen_("pos", "s");
  num1(F_FREAD, id, &st);
  SEQ("FREAD in mode S", {K_OPS, 1});
  r = num1(F_FNOTE, id, &st);
  /* The record can be read in mode S, but no position is noted along the way. FNOTE gives the code
     for an unsuitable mode and not the one for a missing read. */
  outcome("FNOTE in mode S", st, r, FAILST, 0, 20033, 0);
  fclose_(id);
  end();
}

/* ======================================================================== */
/* FINFO, FOPTNAME, FOPTNUM, DINFO, DOPTNAME, DOPTNUM                       */
/* ======================================================================== */

static void group_info(void) {
  begin();
  if (!g_t) return;
  static const char* const recs[] = {"r0"};
  hfile* f = hf_new("INF", 10, recs, 1);
  double id = fopen_("inf", NULL);
  int32_t st;
  double r = num1(F_FOPTNUM, id, &st);
  outcome("FOPTNUM", st, r, 0, 3, 0, 0);
  /* The list is fetched when it is first needed and then kept. FOPEN did not ask for it, and the
     second FOPTNUM does not ask again. */
  SEQ("FOPTNUM fetches the list", {39, 205});
  r = num1(F_FOPTNUM, id, &st);
  NOCALLS("FOPTNUM keeps the list");
  fr('h');
  an(id);
  ac(" recfm   ");
  st = cc(F_FINFO, 10);
  /* Trailing blanks of an item name are ignored, but a leading one makes it a different name. The
     comparison does not depend on case. */
  ih_check(st == FAILST && sysrc() == 70022, "FINFO ' recfm': the leading blank counts (status %d)", st);
  fr('h');
  an(id);
  ac("recfm   ");
  st = cc(F_FINFO, 10);
  ih_check(st == 0 && sysrc() == 0, "FINFO recfm: status %d", st);
  res_is("FINFO recfm", "V");
  NOCALLS("FINFO with a fresh list");
  fr('h');
  an(id);
  ac("filename");
  cc(F_FINFO, 5);
  res_is("FINFO with capacity 5", "/data");
  num1(F_FREAD, id, &st);
  fr('h');
  an(id);
  ac("LRECL");
  st = cc(F_FINFO, 10);
  res_is("FINFO after FREAD", "80");
  /* A read may have changed the items, so the stale list is released and a new one is fetched. The
     release comes first, while the address of the old list is still in the slot. */
  SEQ("FINFO after FREAD", {39, 206}, {39, 205});
  const ih_call* c = find_call(39, 206, 0);
  ih_check(c && c->p[0] == f->h && c->p[1] == f->info[0].b, "the stale list was not released");
  fr('h');
  an(id);
  ac("nosuch");
  st = cc(F_FINFO, 10);
  ih_check(st == FAILST && g_res.length == 0 && sysrc() == 70022, "FINFO of an unknown item: %d", st);
  c = find_call(0, 144, 0);
  /* The first insert is a four-byte number, the length of the name, and the second is the name
     itself in upper case. */
  ih_check(c && c->a[0] == 2 && c->a[1] == 4 && rd32(c->p[0], 0) == 6 && c->a[2] == 6 && !memcmp(c->p[1], "NOSUCH", 6),
           "inserts of the unknown item");
  static const struct {
    double n;
    const char* name;
  } on[] = {{1, "FILENAME"}, {1.9, "FILENAME"}, {3, "LRECL"}};
  /* The number is cut to a whole one, so 1.9 is still the first item. */
  for (size_t k = 0; k < 3; k++) {
    fr('h');
    an(id);
    an(on[k].n);
    st = cc(F_FOPTNAME, 20);
    ih_check(st == 0 && sysrc() == 0, "FOPTNAME %g", on[k].n);
    res_is("FOPTNAME", on[k].name);
  }
  static const double bad[] = {4, 0, -1, 2147483648.0};
  for (size_t k = 0; k < 4; k++) {
    fr('h');
    an(id);
    an(bad[k]);
    st = cc(F_FOPTNAME, 20);
    ih_check(st == ARGERR && g_f.args[1].error == 1 && g_res.length == 0 && sysrc() == 40010, "FOPTNAME %g: %d", bad[k],
             st);
  }
  f->release_status = (int32_t)0x80001253;
  num1(F_FREAD, id, &st);
  r = num1(F_FOPTNUM, id, &st);
  /* The error of the release is reported, and no list may be taken as valid afterwards. The FREAD
     before it has marked the list stale. */
  outcome("FOPTNUM with a failing release", st, r, FAILST, 0, sysrc_of(0x80001253), 0);
  f->release_status = 0;
  f->fetch_status = (int32_t)0x8000123F;
  num1(F_FREAD, id, &st);
  r = num1(F_FOPTNUM, id, &st);
  outcome("FOPTNUM with a failing fetch", st, r, FAILST, 0, sysrc_of(0x8000123F), 0);
  f->fetch_status = 0;
  /* A failed fetch leaves the slot without a list. The next call has to try again instead of using
     the address it had before. */
  r = num1(F_FOPTNUM, id, &st);
  ih_check(r == 3 && st == 0, "FOPTNUM after a failed fetch");
  fclose_(id);
  /* The list is released before the file is closed, since the release needs the handle. */
  SEQ("FCLOSE releases the list", {39, 206}, {39, 210});

  /* names are compared on their first 200 characters */
  static char longitem[240], longask[240];
  memset(longitem, 'k', 230);
  longitem[230] = 0;
  memset(longask, 'K', 200);
  memcpy(longask + 200, "different", 10);
  static const char* ln[1];
  static const char* lv[] = {"long value"};
  ln[0] = longitem;
  /* Setting the count back to 0 makes the next fetch return the first block, the one that is
     rebuilt here. */
  f->fetches = 0;
  info_build(&f->info[0], ln, lv, 1);
  id = fopen_("inf", NULL);
  fr('h');
  an(id);
  ac(longask);
  st = cc(F_FINFO, 20);
  ih_check(st == 0 && sysrc() == 0, "FINFO of a 209-character name: status %d", st);
  res_is("FINFO compared on 200 characters", "long value");
  info_build(&f->info[0], k_info_names, k_info_values, 3);
  fclose_(id);

  /* directories answer from the reader */
  static const char* const dn[] = {"Directory", "Access Permission"};
  static const char* const dv[] = {"/data/dir", "rwx"};
  info_build(&g_dir.reader, dn, dv, 2);
  fr('h');
  ac("d");
  cn(F_DOPEN, &id);
  r = num1(F_DOPTNUM, id, &st);
  outcome("DOPTNUM", st, r, 0, 2, 0, 0);
  /* The reader of a directory is an information list that stays in the slot from the open to the
     close. No fetch or release is needed for it. */
  NOCALLS("DOPTNUM");
  fr('h');
  an(id);
  ac("access permission");
  st = cc(F_DINFO, 10);
  ih_check(st == 0 && sysrc() == 0, "DINFO");
  res_is("DINFO", "rwx");
  NOCALLS("DINFO");
  fr('h');
  an(id);
  an(2);
  st = cc(F_DOPTNAME, 40);
  res_is("DOPTNAME 2", "Access Permission");
  fr('h');
  an(id);
  an(3);
  st = cc(F_DOPTNAME, 40);
  ih_check(st == ARGERR && g_f.args[1].error == 1 && sysrc() == 40010, "DOPTNAME 3");
  fr('h');
  an(id);
  ac("x");
  st = cc(F_DINFO, 10);
  ih_check(st == FAILST && sysrc() == 70022, "DINFO of an unknown item");
  num1(F_DCLOSE, id, &st);
  end();
}

/* ======================================================================== */
/* FDELETE and FCOPY                                                        */
/* ======================================================================== */

static double chars1(int32_t f, const char* a) {
  double r;
  fr('h');
  ac(a);
  int32_t st = cn(f, &r);
  ih_check(st == 0, "function %d ('%s'): status %d", f, a, st);
  return r;
}

static void group_fdelete(void) {
  begin();
  if (!g_t) return;
  fref_add("OLDF", 1, "/data/oldf");
  double r = chars1(F_FDELETE, "oldf");
  ih_check(r == 0 && sysrc() == 0, "FDELETE: result %g", r);
  SEQ("FDELETE", {39, 199}, {39, 221});
  const ih_call* c = find_call(39, 221, 0);
  ih_check(c && !memcmp(c->text, "OLDF    ", 8) && c->p[0] == g_t->ctx, "delete arguments");
  static const struct {
    /* An unassigned fileref gives 20004 for either form of the status, so the warning 0x1004 is
       reported like an error. A warning from the delete itself keeps its sign: 0x1242 gives
       -20578. */
    int32_t lookup, del, rc;
  } rows[] = {{0x1004, 0, 20004},
              {(int32_t)0x80001004, 0, 20004},
              {(int32_t)0x80001240, 0, 20576},
              {0, (int32_t)0x80001241, 20577},
              {0, 0x1242, -20578}};
  for (size_t k = 0; k < sizeof rows / sizeof rows[0]; k++) {
    g_lookup_status_force = rows[k].lookup;
    g_delete_status = rows[k].del;
    r = chars1(F_FDELETE, "oldf");
    ih_check(r == rows[k].rc && sysrc() == rows[k].rc, "FDELETE row %zu: result %g, SYSRC %d, expected %d", k, r,
             sysrc(), rows[k].rc);
    /* The delete must not be tried when the lookup has failed, whatever the reason was. */
    ih_check(ih_count_calls(39, 221) == (rows[k].lookup ? 0 : 1), "FDELETE row %zu: delete called %d times", k,
             ih_count_calls(39, 221));
  }
  g_lookup_status_force = g_delete_status = 0;
  fr('h');
  ac("abcdefghij");
  cn(F_FDELETE, &r);
  c = find_call(39, 125, 0);
  ih_check(c && c->a[1] == 220 && !strcmp(c->text, "FDELETE|abcdefghij"), "FDELETE warning for a long fileref");
  end();
}

/* Set when the first copy leaves a work area behind. It is added to the expected block count at
   the end, so a failed first check does not lead to a second false report. */
static int32_t g_work_live;

/* work stands for the place in a compiled step where the function keeps its memory between calls.
   Passing the same variable again means the same call site, and a null pointer means that nothing
   is carried over. */
static double fcopy(uint8_t kind, const char* from, const char* to, void** work) {
  double r;
  fr(kind);
  if (work) g_f.work = *work;
  ac(from);
  ac(to);
  int32_t st = cn(F_FCOPY, &r);
  ih_check(st == 0, "FCOPY: status %d", st);
  if (work) *work = g_f.work;
  return r;
}

static void group_fcopy(void) {
  begin();
  if (!g_t) return;
  static const char* const recs[] = {"one", "two", "three"};
  hfile* src = hf_new("SRC", 0, recs, 3);
  src->cc[0] = ' ';
  src->cc[1] = '1';
  src->cc[2] = 3;
  /* A value other than 0 makes the open hand back this field and the record length. The
     information request for the source must then pass the value on. */
  src->orec16 = 0x55;
  hfile* dst = hf_new("DST", 80, NULL, 0);
  g_opt4291 = 'n';
  void* work = NULL;
  double r = fcopy('h', "src", "dst", &work);
  ih_check(r == 0 && sysrc() == 0, "FCOPY: result %g, SYSRC %d", r, sysrc());
  /* The options are read before any file is opened. After the third record a further read finds
     the end of the file, and then both files are closed. */
  SEQ("FCOPY", {39, 56}, {39, 57}, {39, 207}, {39, 204}, {39, 207}, {K_OPS, 1}, {K_OPS, 2}, {K_OPS, 1}, {K_OPS, 2},
      {K_OPS, 1}, {K_OPS, 2}, {K_OPS, 1}, {39, 210}, {39, 210});
  const ih_call* c = find_call(39, 56, 0);
  ih_check(c && c->p[0] == NULL && c->a[0] == 4291 && c->a[1] == 0 && c->a[2] == 0 && c->a[3] == 1 && c->a[5] == 0 &&
               c->p[2] == g_t->ctx,
           "character option request");
  ih_check(c && c->a[6] == 1, "character option capacity %" PRId64 ", expected 1", c ? c->a[6] : -1);
  c = find_call(39, 57, 0);
  ih_check(c && c->a[0] == 4218 && c->a[3] == 4 && c->a[4] == 0 && c->p[2] == g_t->ctx, "numeric option request");
  ih_check(g_openrec[0][0] == 0x11 && rd32(g_openrec[0], 0) == 0x1011 && rd32(g_openrec[0], 4) == 1 &&
               rd32(g_openrec[1], 0) == 0x1012 && rd32(g_openrec[1], 4) == 1 && rd32(g_openrec[1], 8) == 0,
           "open records of the copy");
  c = find_call(39, 204, 0);
  /* FCOPY asks with kind 2 and the value 0x55 from the open, whereas FOPEN uses kind 36 and 0. */
  ih_check(c && c->p[0] == src->h && c->a[0] == 2 && c->a[1] == 0x55 && c->p[2] == g_t->ctx,
           "source information request (kind %" PRId64 ", extra %" PRId64 ")", c ? c->a[0] : -1, c ? c->a[1] : -1);
  ih_check(dst->nrec == 3 && dst->len[2] == 5 && !memcmp(dst->rec[2], "three", 5), "records copied");
  /* A blank carriage control is written as code 0. The character 1 and the code 3 go to the target
     as they came. */
  ih_check(dst->cc[0] == 0 && dst->cc[1] == '1' && dst->cc[2] == 3, "carriage control copied as %d %d %d", dst->cc[0],
           dst->cc[1], dst->cc[2]);
  c = find_call(K_OPS, 1, 0);
  ih_check(c && c->a[0] == 0 && c->a[1] == 0, "first read asked for length %" PRId64 ", cc %" PRId64, c ? c->a[0] : -1,
           c ? c->a[1] : -1);
  if (ih_check(work != NULL, "FCOPY from a compiled step kept no work area")) {
    /* The work area has two bytes. Another test uses this size to refuse the allocation. */
    ih_check_block("FCOPY work area", &g_t->pool, work, 2, 8198);
    g_work_live = 1;
  }
  /* same call site: the options are not read again */
  src->pos = 0;
  dst->pos = 0;
  /* The option is changed between the calls. If the module read it again, the copy would behave
     differently and the option requests would be in the log. */
  g_opt4291 = 'i';
  r = fcopy('h', "src", "dst", &work);
  ih_check(r == 0 && ih_count_calls(39, 56) + ih_count_calls(39, 57) == 0 && !find_call(39, 125, 0),
           "a second FCOPY of the call site read the options again");

  /* which caller kinds keep the work area in the frame */
  static const struct {
    uint8_t kind;
    /* The first four kinds keep the work area in the frame, and the last two have to release it
       before they return. The low digit of these values is 8 in all but the last. */
    int32_t keeps;
  } kinds[] = {{0x68, 1}, {0x88, 1}, {0x58, 1}, {0x48, 1}, {0x78, 0}, {0x00, 0}};
  for (size_t k = 0; k < sizeof kinds / sizeof kinds[0]; k++) {
    src->pos = 0;
    dst->pos = 0;
    int32_t before = ih_pool_live(&g_t->pool);
    void* w = NULL;
    fcopy(kinds[k].kind, "src", "dst", &w);
    int32_t grown = ih_pool_live(&g_t->pool) - before;
    ih_check((w != NULL) == kinds[k].keeps && grown == kinds[k].keeps,
             "FCOPY with caller kind 0x%02X: work area %p, %d blocks kept", kinds[k].kind, w, grown);
    ih_check(ih_count_calls(39, 56) == 1, "FCOPY with caller kind 0x%02X: option read %d times", kinds[k].kind,
             ih_count_calls(39, 56));
    /* The kept block is not freed by the test, so the expected number of blocks at the end of the
       group goes up with it. */
    if (w) g_base_live++;
  }

  /* format B source with length 0: 32768 */
  src->pos = 0;
  dst->pos = 0;
  /* With format code 2 and a record length of 0 the module has to choose a length of its own, and
     32768 is expected. */
  src->recfm = 2;
  src->orec16 = 1;
  r = fcopy('x', "src", "dst", NULL);
  c = find_call(K_OPS, 1, 0);
  ih_check(c && c->a[0] == 32768, "format B read asked for %" PRId64 ", expected 32768", c ? c->a[0] : -1);
  src->recfm = 1;

  /* flagged writes, option I: messages and the warning status; the target's
     list has two blocks, an item without a name, a long item and an item
     without a value */
  static hinfo block2;
  static const char* const n1[] = {"NAME"};
  static const char* const v1[] = {"v"};
  static const char* const n2[] = {"", "LONGNAME_ITEM_ABCDEFGHIJ", "K", "EMPTY"};
  static const char* const v2[] = {"zzz", "value_that_is_quite_long_1234", "x", NULL};
  /* The second block has an item without a name, which must be skipped, and one without a value,
     which must still be listed. */
  info_build(&block2, n2, v2, 4);
  for (int32_t k = 0; k < 2; k++) {
    /* The fetch alternates between the two blocks of a file, so both get the same contents and the
       same link. The test does not depend on which one is next. */
    info_build(&dst->info[k], n1, v1, 1);
    void* link = block2.b;
    memcpy(dst->info[k].b, &link, 8);
  }
  src->pos = 0;
  dst->pos = 0;
  dst->write_status = 0x1009;
  r = fcopy('x', "src", "dst", NULL);
  dst->write_status = 0;
  /* The three writes succeed with a warning, so the copy goes on to the end. The flagged records
     are then reported with one negative code and not with the code of the single write. */
  ih_check(r == -7440230 && sysrc() == -7440230, "FCOPY with flagged writes: result %g", r);
  c = find_call(0, 144, 0);
  if (ih_check(c != NULL, "no inserts for the flagged copy")) {
    ih_check(
        c->a[0] == 6 && c->a[1] == 4 && c->a[2] == 4 && c->a[3] == 3 && c->a[4] == 4 && c->a[5] == 4 && c->a[6] == 3,
        "insert lengths %" PRId64 ": %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64, c->a[0],
        c->a[1], c->a[2], c->a[3], c->a[4], c->a[5], c->a[6]);
    /* No read was flagged and three writes were. The numbers are passed as four-byte values, each
       followed by the fileref without its padding. */
    ih_check(rd32(c->p[0], 0) == 0 && rd32(c->p[1], 0) == 3 && !memcmp(c->p[2], "SRC", 3) && rd32(c->p[3], 0) == 3,
             "insert values");
  }
  /* The messages are counted over the whole log because their order among the other calls is not
     the subject. Message 227 would belong to flagged reads and must be absent. */
  int32_t m227 = 0, m228 = 0, m229 = 0, m231 = 0, m232 = 0;
  for (int32_t i = 0; i < ih_calls_count(); i++) {
    c = ih_call_at(i);
    if (c->k != 39 || c->s != 125 || c->a[0] != 744) continue;
    m227 += c->a[1] == 227;
    m231 += c->a[1] == 231;
    m232 += c->a[1] == 232;
    m229 += c->a[1] == 229;
    if (c->a[1] == 228) {
      m228++;
      ih_check(c->a[2] == 3 && c->a[3] == 3 && !strcmp(c->text, "DST"), "message 228 parameters");
    }
  }
  ih_check(m227 == 0 && m228 == 1 && m229 == 1 && m231 == 1 && m232 == 1,
           "messages 227 %d, 228 %d, 229 %d, 231 %d, "
           "232 %d",
           m227, m228, m229, m231, m232);
  ih_check(ih_count_calls(39, 261) == 1 && find_call(39, 261, 0)->a[0] == 4, "condition 4 not signalled once");
  /* the information items of both files went to the log */
  ih_check(ih_count_calls(39, 205) == 2 && ih_count_calls(39, 206) == 2, "lists fetched %d, released %d",
           ih_count_calls(39, 205), ih_count_calls(39, 206));
  /* Seven formatted lines are three items of the source and four of the target. The item without a
     name is left out. The two plain writes end the list of each file. */
  ih_check(ih_count_calls(39, 102) == 7 && ih_count_calls(39, 99) == 2, "log writes: %d formatted, %d plain",
           ih_count_calls(39, 102), ih_count_calls(39, 99));
  /* The first item has no comma in front, and the later ones have. The format changes with the
     length of the item, which decides whether a new line is begun. */
  const char* want = "[%-3z%w%*s=%*s]FILENAME=/data/in.txt;[,%n%-3z%w%*s=%*s]RECFM=V;[,%w%*s=%*s]LRECL=80;";
  ih_check(!strncmp(g_log, want, strlen(want)), "log of the source's items:\n        %s\n      expected\n        %s",
           g_log, want);
  const char* want2 =
      "[%-3z%w%*s=%*s]NAME=v;[,%n%-3z%w%*s=%*s]LONGNAME_ITEM_ABCDEFGHIJ=value_that_is_quite_long_1234;"
      "[,%n%-3z%*s=%*s]K=x;[,%w%*s]EMPTY=;";
  ih_check(strstr(g_log, want2) != NULL, "log of the target's items:\n        %s\n      expected to hold\n        %s",
           g_log, want2);
  c = find_call(39, 108, 0);
  ih_check(c && c->a[0] == -1 && c->p[0] == g_t->ctx, "log bracket not opened with -1");
  c = find_call(39, 108, 1);
  ih_check(c && c->a[0] == 0, "log bracket not closed with 0");
  c = find_call(39, 99, 0);
  ih_check(c && !strcmp(c->text, "%n") && c->a[0] == 2, "log not ended with %%n");

  /* six read warnings: five logged, then (744, 29) */
  static const char* const six[] = {"1", "2", "3", "4", "5", "6"};
  hfile* w = hf_new("SIX", 10, six, 6);
  /* The status 0x1005 is a warning that comes with a record, so all six records have to arrive in
     the target. */
  for (int32_t k = 0; k < 6; k++) w->read_status[k] = 0x1005;
  w->nread_status = 6;
  dst->pos = 0;
  g_opt4291 = 0;
  r = fcopy('x', "six", "dst", NULL);
  ih_check(r == 0 && sysrc() == 0, "FCOPY with read warnings: result %g", r);
  /* After five logged warnings the module gives one message that there are more and logs no
     further ones. Copying is not affected by this limit. */
  ih_check(ih_count_calls(39, 130) == 5 && ih_count_calls(K_OPS, 2) == 6, "%d warnings logged, %d records written",
           ih_count_calls(39, 130), ih_count_calls(K_OPS, 2));
  c = find_call(39, 125, 0);
  ih_check(c && c->a[0] == 744 && c->a[1] == 29 && !strcmp(c->text, "FCOPY") && ih_count_calls(39, 125) == 1,
           "message (744, 29) FCOPY not given once");
  ih_check(ih_count_calls(39, 261) == 1, "condition after logged warnings");

  /* failures: the target does not open; a read fails */
  dst->open_status = (int32_t)0x80001004;
  src->pos = 0;
  r = fcopy('x', "src", "dst", NULL);
  /* The source was open already when the target failed, so it has to be closed again. */
  ih_check(r == 20004 && sysrc() == 20004 && !src->open, "FCOPY to an unopenable target: result %g", r);
  dst->open_status = 0;
  src->pos = 0;
  dst->pos = 0;
  src->read_status[0] = 0;
  src->read_status[1] = (int32_t)0x80001243;
  src->nread_status = 2;
  src->reads = 0;
  r = fcopy('x', "src", "dst", NULL);
  /* The first record has been copied when the second read fails. Both files are closed, and the
     record already written stays in the target. */
  ih_check(r == sysrc_of(0x80001243) && !src->open && !dst->open, "FCOPY with a failing read: result %g", r);
  ih_check(dst->nrec >= 1, "record written before the failure lost");
  g_t->pool.fail_size = 2;
  fr('x');
  ac("src");
  ac("dst");
  int32_t st = cn(F_FCOPY, &r);
  g_t->pool.fail_size = -2;
  ih_check(st == FAILST && sysrc() == 10003, "FCOPY without memory for the work area: status %d", st);
  /* The work area kept by the first copy of this group is still allocated. Its block is added
     here, after the checks that compare counts within the group. */
  if (g_work_live) g_base_live++;
  g_work_live = 0;
  end();
}

/* ======================================================================== */
/* FEXIST, FILEREF, FILEEXIST                                               */
/* ======================================================================== */

static void group_fexist(void) {
  begin();
  if (!g_t) return;
  fref_add("HERE", 1, "/data/here");
  fref_add("GONE", 0, NULL);
  double r = chars1(F_FEXIST, "here");
  ih_check(r == 1 && sysrc() == 0, "FEXIST of an existing file: %g", r);
  SEQ("FEXIST", {39, 199}, {39, 200});
  const ih_call* c = find_call(39, 200, 0);
  ih_check(c && !memcmp(c->text, "HERE    ", 8) && c->p[0] == g_t->ctx, "existence check arguments");
  g_exist_status_force = 0x1006;
  r = chars1(F_FEXIST, "gone");
  /* The warning form of a missing file gives a negative SYSRC, and the error form below a positive
     one. The result is 0 in both cases. */
  ih_check(r == 0 && sysrc() == -20006, "FEXIST of a missing file (warning form): %g, SYSRC %d", r, sysrc());
  g_exist_status_force = 0;
  r = chars1(F_FEXIST, "gone");
  ih_check(r == 0 && sysrc() == 20006, "FEXIST of a missing file (error form): %g, SYSRC %d", r, sysrc());
  r = chars1(F_FEXIST, "nothere");
  /* An unassigned fileref is answered with 0 and no failure. Only statuses other than not assigned
     and not existing make the function fail. */
  ih_check(r == 0 && sysrc() == -20004, "FEXIST of an unassigned fileref: %g, SYSRC %d", r, sysrc());
  g_lookup_status_force = (int32_t)0x80001244;
  fr('h');
  ac("here");
  int32_t st = cn(F_FEXIST, &r);
  outcome("FEXIST with a failing lookup", st, r, FAILST, 0, sysrc_of(0x80001244), 0);
  g_lookup_status_force = 0;
  g_exist_status_force = (int32_t)0x80001245;
  fr('h');
  ac("here");
  st = cn(F_FEXIST, &r);
  outcome("FEXIST with a failing check", st, r, FAILST, 0, sysrc_of(0x80001245), 0);

  /* FILEREF */
  static const struct {
    /* The signs are fixed by the meaning and not by the form of the status. An unassigned fileref
       gives 20004 and a missing file -20006, with or without the top bit. Other errors keep the
       usual conversion. */
    int32_t lookup, exist, rc;
  } rows[] = {{0, 0, 0},
              {0x1004, 0, 20004},
              {(int32_t)0x80001004, 0, 20004},
              {0, 0x1006, -20006},
              {0, (int32_t)0x80001006, -20006},
              {(int32_t)0x80001246, 0, 20582},
              {0, (int32_t)0x80001247, 20583}};
  for (size_t k = 0; k < sizeof rows / sizeof rows[0]; k++) {
    g_lookup_status_force = rows[k].lookup;
    g_exist_status_force = rows[k].exist;
    r = chars1(F_FILEREF, "here");
    ih_check(r == rows[k].rc && sysrc() == rows[k].rc, "FILEREF row %zu: result %g, SYSRC %d, expected %d", k, r,
             sysrc(), rows[k].rc);
  }
  g_lookup_status_force = g_exist_status_force = 0;

  /* FILEEXIST */
  g_assign_gen = 1;
  /* The generated name must be known to the scripted host, or the existence check after the
     assignment would not find it. */
  fref_add("#LN00012", 1, NULL);
  r = chars1(F_FILEEXIST, "/data/some file  ");
  ih_check(r == 1 && sysrc() == 0, "FILEEXIST: %g", r);
  /* The path is tested through a temporary fileref: assign, check, clear. The clear is needed even
     if the file does not exist, as the second case shows. */
  SEQ("FILEEXIST", {39, 197}, {39, 200}, {39, 198});
  c = find_call(39, 197, 0);
  /* The length of 17 includes the two trailing blanks, so the path is passed on without being
     shortened. */
  ih_check(c && !memcmp(c->text, "        ", 8) && c->a[0] == 17 && !strcmp(g_assign_path, "/data/some file  ") &&
               !memcmp(g_assign_dev, "        ", 8) && c->p[2] == NULL,
           "FILEEXIST assignment arguments");
  c = find_call(39, 198, 0);
  ih_check(c && !memcmp(c->text, "#LN00012", 8), "FILEEXIST did not clear the generated fileref");
  g_frefs[g_nfrefs - 1].exists = 0;
  r = chars1(F_FILEEXIST, "/x");
  ih_check(r == 0 && sysrc() == 20006 && ih_count_calls(39, 198) == 1, "FILEEXIST of a missing file: %g", r);
  g_assign_status = (int32_t)0x80001019;
  r = chars1(F_FILEEXIST, "/dir");
  ih_check(r == 1 && sysrc() == 0, "FILEEXIST with 0x80001019: %g", r);
  /* This status of the assignment already answers the question, so the result is 1 without a
     check. No fileref was assigned, and therefore none is cleared. */
  SEQ("FILEEXIST with 0x80001019", {39, 197});
  g_assign_status = (int32_t)0x80001248;
  fr('h');
  ac("/x");
  st = cn(F_FILEEXIST, &r);
  outcome("FILEEXIST with a failing assignment", st, r, FAILST, 0, sysrc_of(0x80001248), 0);
  g_assign_status = 0;
  g_frefs[g_nfrefs - 1].exists = 1;
  g_clear_status = (int32_t)0x80001249;
  fr('h');
  ac("/x");
  st = cn(F_FILEEXIST, &r);
  /* The answer is known by the time the clear fails. The result keeps the 1, and the status
     reports the failure. */
  ih_check(st == FAILST && r == 1, "FILEEXIST with a failing clear: status %d, result %g", st, r);
  g_clear_status = 0;
  end();
}

/* ======================================================================== */
/* FILENAME and PATHNAME                                                    */
/* ======================================================================== */

static double filename(int32_t n, const char* a1, int64_t cap1, const char* a2, const char* a3, const char* a4,
                       const char* a5, int32_t* st) {
  double r;
  /* n is the number of arguments to pass. A null text within that number is an argument without a
     value, and places after it are left out. */
  fr('h');
  if (a1)
    acc(a1, cap1);
  else
    aa();
  /* FILENAME may store a generated name into its first argument, so the guard check has to allow
     changes within the capacity. */
  g_writable[0] = 1;
  const char* rest[4] = {a2, a3, a4, a5};
  for (int32_t i = 0; i < n - 1; i++) {
    if (rest[i])
      ac(rest[i]);
    else
      aa();
  }
  int32_t s = cn(F_FILENAME, &r);
  if (st) *st = s;
  return r;
}

static void group_filename(void) {
  begin();
  if (!g_t) return;
  int32_t st;
  double r = filename(2, "myref", 0, "/tmp/x.txt", NULL, NULL, NULL, &st);
  outcome("FILENAME myref", st, r, 0, 0, 0, 0);
  SEQ("FILENAME", {39, 197});
  const ih_call* c = find_call(39, 197, 0);
  ih_check(c && !memcmp(c->text, "MYREF   ", 8) && c->a[0] == 10 && !strcmp(g_assign_path, "/tmp/x.txt") &&
               !memcmp(g_assign_dev, "        ", 8) && c->p[2] == NULL && c->p[0] == g_t->ctx,
           "assignment arguments");
  r = filename(2, "  abc", 0, "/x", NULL, NULL, NULL, &st);
  c = find_call(39, 197, 0);
  /* Leading blanks are removed from the fileref here, so two blanks and abc give ABC. FOPEN keeps
     them as part of the name. */
  ih_check(r == 0 && c && !memcmp(c->text, "ABC     ", 8), "FILENAME '  abc': fileref '%.8s'", c ? c->text : "");
  /* generated fileref stored back */
  g_assign_gen = 1;
  r = filename(2, "", 12, "/x", NULL, NULL, NULL, &st);
  outcome("FILENAME with a blank fileref variable", st, r, 0, 0, 0, 0);
  /* An empty variable grows to the eight characters of the name. One that already has length 10
     keeps it and is padded, and a capacity of 6 cuts the name to six characters. */
  ih_check(g_cv[0].length == 8 && !memcmp(g_txt[0], "#LN00012", 8), "generated fileref not stored (length %" PRId64 ")",
           g_cv[0].length);
  r = filename(2, "          ", 12, "/x", NULL, NULL, NULL, &st);
  ih_check(g_cv[0].length == 10 && !memcmp(g_txt[0], "#LN00012  ", 10), "store-back keeps the current length 10");
  r = filename(2, "", 6, "/x", NULL, NULL, NULL, &st);
  ih_check(g_cv[0].length == 6 && !memcmp(g_txt[0], "#LN000", 6), "store-back beyond the capacity 6");
  fr('h');
  acc("", 8);
  /* The attribute marks the argument as a constant. There is no variable to receive the generated
     name, so the call is refused before the assignment. */
  g_f.args[0].attr = 0x04;
  ac("/x");
  st = cn(F_FILENAME, &r);
  outcome("FILENAME with a blank constant fileref", st, r, 0, 20014, 20014, 0);
  NOCALLS("FILENAME with a blank constant fileref");
  g_assign_gen = 0;
  static const struct {
    int32_t n;
    const char *a1, *a3;
    /* FILENAME does not shorten a name of nine letters with a warning as FOPEN does. It refuses
       it, and the device type has the same limit with another code. */
    int32_t rc;
  } bad[] = {{2, "abcdefghi", NULL, 20014},
             {2, "abcdefghijabcdefghijabcdefghijabc", NULL, 20014},
             {3, "ok", "diskdiskd", 20011}};
  for (size_t k = 0; k < 3; k++) {
    r = filename(bad[k].n, bad[k].a1, 0, "/x", bad[k].a3, NULL, NULL, &st);
    outcome("FILENAME with a bad argument", st, r, 0, bad[k].rc, bad[k].rc, 0);
    NOCALLS("FILENAME with a bad argument");
  }
  r = filename(1, NULL, 0, NULL, NULL, NULL, NULL, &st);
  outcome("FILENAME without a value", st, r, 0, 20014, 20014, 0);
  /* clearing */
  static const struct {
    int32_t n;
    const char* a2;
  } clr[] = {{1, NULL}, {2, "   "}, {2, NULL}};
  for (size_t k = 0; k < 3; k++) {
    /* The third case makes the clear fail. The error is the result of the function, while the
       status stays 0. */
    g_clear_status = k == 2 ? (int32_t)0x8000124A : 0;
    r = filename(clr[k].n, "myref", 8, clr[k].a2, NULL, NULL, NULL, &st);
    SEQ("FILENAME clearing", {39, 198});
    c = find_call(39, 198, 0);
    ih_check(c && !memcmp(c->text, "MYREF   ", 8), "cleared fileref");
    int32_t want = k == 2 ? sysrc_of(0x8000124A) : 0;
    ih_check(st == 0 && r == want && sysrc() == want, "FILENAME clearing %zu: result %g", k, r);
  }
  g_clear_status = 0;
  /* three arguments with a blank name: an assignment */
  r = filename(3, "myref", 0, " ", "disk", NULL, NULL, &st);
  /* With three arguments a blank name no longer means clearing. The device type makes it an
     assignment with a name of length 0. */
  SEQ("FILENAME with a device and no name", {39, 197});
  c = find_call(39, 197, 0);
  ih_check(c && c->a[0] == 0 && !memcmp(g_assign_dev, "DISK    ", 8), "device type and empty name");
  /* host options */
  r = filename(4, "myref", 0, "/x", NULL, "lrecl 80 ; recfm v", NULL, &st);
  outcome("FILENAME with host options", st, r, 0, 0, 0, 0);
  /* The first request gives lrecl, which goes to the host option service. That service asks for
     one more token, so 80 is taken by the second request. The following request returns the
     semicolon, and the scan stops there. The words behind the semicolon are not passed to the
     service. */
  SEQ("FILENAME with host options", {40, 26}, {40, 22}, {40, 20}, {40, 39}, {40, 35}, {39, 219}, {40, 35}, {40, 31},
      {40, 39}, {40, 21}, {40, 27}, {39, 197});
  c = find_call(40, 26, 0);
  ih_check(c && c->p[0] == ih_main_service(), "scanner not created from the current task's service handle");
  c = find_call(40, 20, 0);
  ih_check(c && c->a[0] == 18 && !strcmp(c->text, "lrecl 80 ; recfm v"), "scanner text");
  /* The scanner is put into mode 83 before the first token and into mode 82 before it is finished. */
  ih_check(find_call(40, 39, 0)->a[0] == 83 && find_call(40, 39, 1)->a[0] == 82, "scanner modes");
  c = find_call(39, 219, 0);
  ih_check(c && c->a[0] == 4 && c->a[1] == 0 && !memcmp(c->text, "MYREF           ", 16) && c->p[1] == g_scanner,
           "host option arguments");
  c = find_call(39, 197, 0);
  ih_check(c && c->p[2] == g_opts_rec, "options record not handed to the assignment");
  g_hostopt_status = (int32_t)0x80001017;
  /* The counter runs on from the earlier test in this group. Starting it again makes the second
     option of the text, bb, the one that is refused. */
  g_hostopt_calls = 0;
  r = filename(4, "myref", 0, "/x", NULL, "a 1 bb 2", NULL, &st);
  outcome("FILENAME with a rejected host option", st, r, 0, 20023, 20023, 0);
  c = find_call(0, 144, 0);
  ih_check(c && c->a[0] == 2 && c->a[1] == 4 && rd32(c->p[0], 0) == 2 && c->a[2] == 2 && !memcmp(c->p[1], "bb", 2),
           "inserts of the rejected option");
  /* No assignment takes over the options record after the refusal, so the module has to release it
     itself. */
  ih_check(ih_count_calls(39, 359) == 1 && ih_count_calls(39, 197) == 0, "options record released %d, assigned %d",
           ih_count_calls(39, 359), ih_count_calls(39, 197));
  g_hostopt_status = 0;
  /* directory reference */
  r = filename(5, "myref", 0, "x.txt", NULL, NULL, "mydir", &st);
  outcome("FILENAME in a directory", st, r, 0, 0, 0, 0);
  /* The directory's name is validated before the assignment, and the assignment goes to entry 220
     in place of 197. */
  SEQ("FILENAME in a directory", {39, 188}, {39, 220});
  c = find_call(39, 188, 0);
  ih_check(c && c->a[0] == 1 && c->a[1] == 5 && !strcmp(c->text, "MYDIR"), "name validation arguments");
  c = find_call(39, 220, 0);
  ih_check(c && !memcmp(c->text, "MYREF   MYDIR   ", 16) && c->a[0] == 5 && c->a[1] == 5 && c->a[2] == 1 &&
               !strcmp(g_assign_path, "x.txt"),
           "assignment in a directory arguments");
  /* The first name fails in the scripted validation, the second is blank and the third has nine
     characters. All three give the same code as a bad fileref. */
  static const char* const baddir[] = {"1abc", "   ", "abcdefghi"};
  for (size_t k = 0; k < 3; k++) {
    r = filename(5, "myref", 0, "x.txt", NULL, NULL, baddir[k], &st);
    outcome("FILENAME with a bad directory reference", st, r, 0, 20014, 20014, 0);
  }
  r = filename(5, "myref", 0, "x.txt", NULL, NULL, NULL, &st);
  outcome("FILENAME with a missing directory reference", st, r, 0, 20014, 20014, 0);
  g_assign_status = (int32_t)0x8000124B;
  r = filename(2, "myref", 0, "/x", NULL, NULL, NULL, &st);
  outcome("FILENAME with a failing assignment", st, r, 0, sysrc_of(0x8000124B), sysrc_of(0x8000124B), 0);
  g_assign_status = 0;

  /* named-variable environment */
  g_assign_gen = 1;
  snprintf(g_xvalue, sizeof g_xvalue, "  ");
  fr('x');
  ac("fvar");
  ac("/x");
  st = cn(F_FILENAME, &r);
  outcome("FILENAME by name with a blank value", st, r, 0, 0, 0, 0);
  /* The value of the variable is fetched and released before the assignment. The assignment to the
     host follows, and the generated name is stored into the variable last. */
  SEQ("FILENAME by name", {40, 277}, {49, 28}, {40, 94}, {39, 197}, {49, 31});
  c = find_call(49, 28, 0);
  ih_check(c && c->a[0] == 4 && c->a[1] == 78 && !strcmp(c->text, "FVAR"),
           "value request ('%s', %" PRId64 ", %" PRId64 ")", c ? c->text : "", c ? c->a[0] : -1, c ? c->a[1] : -1);
  ih_check(g_nassigned == 1 && !strcmp(g_assigned[0], "FVAR=#LN00012"), "assigned '%s'", g_assigned[0]);
  snprintf(g_xvalue, sizeof g_xvalue, " ab");
  fr('x');
  ac("fvar");
  ac("/x");
  st = cn(F_FILENAME, &r);
  c = find_call(39, 197, 0);
  ih_check(st == 0 && r == 0 && c && !memcmp(c->text, "AB      ", 8), "FILENAME by name with the value ' ab'");
  snprintf(g_xvalue, sizeof g_xvalue, "myref");
  g_nassigned = 0;
  fr('x');
  ac("fvar");
  st = cn(F_FILENAME, &r);
  ih_check(st == 0 && r == 0, "FILENAME by name, clearing: %d, %g", st, r);
  SEQ("FILENAME by name, clearing", {40, 277}, {49, 28}, {40, 94}, {39, 198}, {49, 31});
  /* Clearing a fileref also sets the variable to an empty value, so a later call with the same
     variable would ask for a new name. */
  ih_check(g_nassigned == 1 && !strcmp(g_assigned[0], "FVAR="), "clearing assigned '%s'", g_assigned[0]);
  g_xvalue_status = -2;
  fr('x');
  ac("fvar");
  ac("/x");
  st = cn(F_FILENAME, &r);
  /* Without the value there is no fileref to work with, so nothing is assigned. */
  ih_check(st == 0 && r == 10005 && sysrc() == 10005 && !find_call(39, 197, 0), "FILENAME by name, value failing");
  g_xvalue_status = 0;
  g_assign_gen = 0;

  /* PATHNAME */
  fref_add("MYREF", 1, "/data/my.txt");
  fref_add("BOTH", 1, "/data/both.txt");
  g_librefs[0] = "SASHELP";
  g_libpaths[0] = "/lib/help";
  /* BOTH is a fileref as well as a libref, each with a path of its own. The result shows which of
     the two was searched. */
  g_librefs[1] = "BOTH";
  g_libpaths[1] = "/lib/both";
  g_librefs[2] = "ONLYLIB";
  g_libpaths[2] = "/lib/only";
  g_nlibrefs = 3;
  static const struct {
    const char *name, *level, *path;
    /* Without a level the librefs come first, so both gives the library path. A level starting
       with f or l limits the search to one side, and a name found on neither side gives 20014 with
       an empty result. */
    int32_t rc;
  } pr[] = {
      {"myref", "F", "/data/my.txt", 0},     {"myref", NULL, "/data/my.txt", 0}, {"both", NULL, "/lib/both", 0},
      {"both", "file", "/data/both.txt", 0}, {"both", "l", "/lib/both", 0},      {"onlylib", NULL, "/lib/only", 0},
      {"nothere", "F", "", 20014},           {"nothere", NULL, "", 20014},       {"myref", "L", "", 20014}};
  for (size_t k = 0; k < sizeof pr / sizeof pr[0]; k++) {
    fr('h');
    ac(pr[k].name);
    if (pr[k].level) ac(pr[k].level);
    st = cc(F_PATHNAME, 40);
    ih_check(st == 0 && sysrc() == pr[k].rc, "PATHNAME %s %s: status %d, SYSRC %d", pr[k].name,
             pr[k].level ? pr[k].level : "", st, sysrc());
    if (pr[k].path[0])
      res_is("PATHNAME", pr[k].path);
    else
      ih_check(g_res.length == 0, "PATHNAME without a path: length %" PRId64, g_res.length);
  }
  fr('h');
  ac("myref");
  ac("F");
  cc(F_PATHNAME, 40);
  /* The path comes from the information service with a fileref and no handle. The file does not
     have to be opened for it. */
  SEQ("PATHNAME level F", {39, 199}, {39, 204});
  c = find_call(39, 204, 0);
  ih_check(c && c->p[0] == NULL && !memcmp(c->text, "MYREF   ", 8) && c->a[0] == 1 && c->a[1] == 0,
           "file information for a path");
  g_opt4218 = 1;
  fr('h');
  ac("onlylib");
  ac("L");
  cc(F_PATHNAME, 40);
  /* ONLYLIB is the third libref, and the second step of the list delivers nothing, so four steps
     are needed. The option is then read, set to 0, the library looked up, and the option set back
     to 1. */
  SEQ("PATHNAME level L with option 4218 set", {48, 104}, {48, 104}, {48, 104}, {48, 104}, {39, 57}, {39, 49}, {48, 71},
      {39, 49});
  c = find_call(48, 71, 0);
  ih_check(c && c->a[0] == 0 && c->p[0] == ih_main_service() && !memcmp(c->text, "ONLYLIB ", 8),
           "library lookup not made with option 4218 off");
  /* The option belongs to the host and was 1 before the call. It must have that value again
     afterwards. */
  ih_check(g_opt4218 == 1 && find_call(39, 49, 0)->a[0] == 4218, "option 4218 not restored");
  c = find_call(48, 104, 0);
  ih_check(c && c->p[0] == ih_main_service(), "libref list not given the main service handle");
  g_opt4218 = 0;
  fr('h');
  ac("abcdefghij");
  ac("L");
  cc(F_PATHNAME, 40);
  c = find_call(39, 125, 0);
  ih_check(c && c->a[0] == 744 && c->a[1] == 221 && !strcmp(c->text, "PATHNAME|abcdefghij") && c->a[3] == 8,
           "PATHNAME warning (744, 221)");
  static const struct {
    const char* level;
    /* The warning number depends on what the name could be: 220 for a fileref, 221 for a libref,
       and 222 when the level is left out or not known. */
    int32_t number;
  } pw[] = {{"f", 220}, {NULL, 222}, {"z", 222}};
  for (size_t k = 0; k < 3; k++) {
    fr('h');
    ac("abcdefghij");
    if (pw[k].level) ac(pw[k].level);
    cc(F_PATHNAME, 40);
    c = find_call(39, 125, 0);
    ih_check(c && c->a[0] == 744 && c->a[1] == pw[k].number, "PATHNAME warning for level %s: number %" PRId64,
             pw[k].level ? pw[k].level : "(none)", c ? c->a[1] : -1);
  }
  end();
}

/* ======================================================================== */
/* DCREATE, RENAME, MODEXIST                                                */
/* ======================================================================== */

static double rename_(int32_t n, const char* a1, const char* a2, const char* a3, const char* a4, const char* a5,
                      double gen, int32_t* st) {
  double r;
  /* Passes up to five texts, with null for an argument without a value. The generation is the
     sixth argument and is added only when n is 6, so it cannot slip into an earlier place. */
  fr('h');
  const char* t[5] = {a1, a2, a3, a4, a5};
  for (int32_t i = 0; i < n && i < 5; i++) {
    if (t[i])
      ac(t[i]);
    else
      aa();
  }
  if (n == 6) an(gen);
  int32_t s = cn(F_RENAME, &r);
  if (st) *st = s;
  return r;
}

static void group_dcreate_rename(void) {
  begin();
  if (!g_t) return;
  fr('h');
  ac("newdir  ");
  int32_t st = cc(F_DCREATE, 40);
  ih_check(st == 0 && sysrc() == 0, "DCREATE: status %d", st);
  res_is("DCREATE", "/cwd/newdir");
  const ih_call* c = find_call(39, 237, 0);
  /* Without a second argument the parent is null with length 0. The trailing blanks of newdir are
     cut, which gives 6. */
  ih_check(c && c->p[1] == NULL && c->a[0] == 0 && c->a[1] == 6 && !strcmp(c->text, "newdir") && c->p[2] == g_t->ctx,
           "directory create without a parent");
  fr('h');
  ac("sub");
  ac("/p   ");
  cc(F_DCREATE, 5);
  /* The full path is /p/sub. The capacity of 5 cuts the last character, and the trailing blanks of
     the parent have not become part of the path. */
  res_is("DCREATE with a parent, capacity 5", "/p/su");
  c = find_call(39, 237, 0);
  ih_check(c && c->a[0] == 2, "parent length %" PRId64 ", expected 2", c ? c->a[0] : -1);
  g_mkdir_status = (int32_t)0x8000124C;
  fr('h');
  ac("x");
  st = cc(F_DCREATE, 40);
  ih_check(st == FAILST && sysrc() == sysrc_of(0x8000124C), "DCREATE failing: status %d", st);
  g_mkdir_status = 0;

  /* RENAME of an external file */
  double r = rename_(3, "old.txt", "new.txt", "File", NULL, NULL, 0, &st);
  outcome("RENAME of a file", st, r, 0, 0, 0, 0);
  SEQ("RENAME of a file", {39, 245});
  c = find_call(39, 245, 0);
  /* An external file is renamed with the names as they are. They are not split at the dot, and the
     type is recognised in either case. */
  ih_check(c && !strcmp(c->text, "old.txt>new.txt") && c->a[0] == 7 && c->a[1] == 7 && c->p[0] == g_t->ctx,
           "file rename arguments");
  g_frename_status = (int32_t)0x8000124D;
  r = rename_(3, "old.txt", "new.txt", "file", NULL, NULL, 0, &st);
  outcome("RENAME of a file, failing", st, r, FAILST, 1, sysrc_of(0x8000124D), 0);
  g_frename_status = 0;

  /* a library member */
  r = rename_(2, "lib.a", "b", NULL, NULL, NULL, 0, &st);
  outcome("RENAME lib.a b", st, r, 0, 0, 0, 0);
  SEQ("RENAME of a member", {39, 182}, {39, 182}, {479, 14});
  c = find_call(39, 182, 0);
  ih_check(c && c->a[0] == 4 && c->a[1] == 5 && c->a[2] == 2, "old name parse arguments");
  c = find_call(479, 14, 0);
  if (c) {
    /* -1000 stands for a generation that was not given, so it cannot be mistaken for a real one
       such as 0. */
    ih_check(c->p[0] == ih_main_service() && c->a[0] == 0 && c->a[1] == -1000,
             "member rename (%" PRId64 ", %" PRId64 ")", c->a[0], c->a[1]);
    ih_check_bytes("old record libref", g_ren_old, "LIB     ", 8);
    ih_check(rd16(g_ren_old, 48) == 1 && g_ren_old[50] == 'A', "old record member");
    ih_check_bytes("old record type", g_ren_old + 82, "DATA    ", 8);
    /* The new name has one level and no libref. The libref of the old name is put into its record,
       so the member stays in its library. */
    ih_check_bytes("new record libref", g_ren_new, "LIB     ", 8);
    ih_check(rd16(g_ren_new, 48) == 1 && g_ren_new[50] == 'B', "new record member");
    ih_check_bytes("new record type", g_ren_new + 82, "DATA    ", 8);
    ih_check_zero("password record without a password", g_ren_pw, 12);
  }
  /* password, generation, view */
  r = rename_(6, "lib.a", "b", "view", NULL, "pw", 3.7, &st);
  c = find_call(479, 14, 0);
  /* The generation is cut to a whole number, so 3.7 is passed as 3. */
  ih_check(r == 0 && c && c->a[1] == 3, "RENAME with generation 3.7: %g", r);
  /* The password record has a four-byte mark for being present and eight blank-padded characters.
     Without the extension the text is used as it was typed, in lower case. */
  ih_check(rd32(g_ren_pw, 0) == 1 && !memcmp(g_ren_pw + 4, "pw      ", 8), "password record '%.8s'", g_ren_pw + 4);
  ih_check_bytes("member type as given", g_ren_old + 82, "view    ", 8);
  g_ext_present = 1;
  r = rename_(5, "lib.a", "b", NULL, NULL, "pw", 0, &st);
  ih_check(r == 0 && !memcmp(g_ren_pw + 4, "SECRET  ", 8), "password through the extension '%.8s'", g_ren_pw + 4);
  /* The decoded text is freed and the extension released, once each. The order matters, because
     freeing the text goes through the extension's own table. */
  ih_check(g_ext_loaded == 1 && g_ext_freed == 1 && g_ext_released == 1, "extension loaded %d, freed %d, released %d",
           g_ext_loaded, g_ext_freed, g_ext_released);
  c = find_call(K_PF, 6, 0);
  ih_check(c && !strcmp(c->text, "ZVAKDEC") && c->a[0] == 0, "extension name");
  c = find_call(516, 34, 0);
  ih_check(c && c->p[0] == g_ext && c->a[0] >= 2 && !memcmp(c->text, "pw", 2), "extension call");
  g_ext_present = 0;
  r = rename_(6, "lib.a", "b", NULL, NULL, NULL, missing(), &st);
  outcome("RENAME with a missing generation", st, r, ARGERR, 1, 40010, 6);
  r = rename_(2, "lib.a", "lib.b", NULL, NULL, NULL, 0, &st);
  /* The second name may have one level only. A libref in it is refused and not compared with the
     old one. */
  outcome("RENAME to a two-level name", st, r, ARGERR, 1, 7440225, 2);
  g_parse_status = 0;
  r = rename_(2, "a.b.c", "d", NULL, NULL, NULL, 0, &st);
  /* The scripted parser accepts three levels and reports the count. It is the module that finds
     the name too long for a data set. */
  outcome("RENAME of a three-level data set name", st, r, ARGERR, 1, 630017, 1);
  c = find_call(0, 144, 0);
  if (ih_check(c && c->a[0] == 1 && c->a[1] == 120, "invalid old name: insert of the 120-byte record")) {
    const uint8_t* rec = c->p[0];
    ih_check_bytes("insert libref", rec, "USERLIB ", 8);
    /* The insert shows the name as the user typed it, in lower case and with its dots, because it
       could not be taken apart. The libref in front is the default library. */
    ih_check(rd16(rec, 48) == 5 && !memcmp(rec + 50, "a.b.c", 5), "insert name");
    ih_check_bytes("insert member type", rec + 82, "DATA    ", 8);
  }
  c = find_call(48, 71, 0);
  ih_check(c && c->p[0] == ih_main_service() && !memcmp(c->text, "        ", 8), "default libref lookup");
  g_liblookup_status = (int32_t)0x80001004;
  rename_(2, "a.b.c", "d", NULL, NULL, NULL, 0, &st);
  c = find_call(0, 144, 0);
  /* If no default library is known, WORK takes its place in the message. The error itself is the
     same. */
  ih_check(c && !memcmp(c->p[0], "WORK    ", 8), "insert libref without a default library");
  g_liblookup_status = 0;
  r = rename_(3, "l.c.e.t", "d", "data", NULL, NULL, 0, &st);
  outcome("RENAME of four levels as DATA", st, r, ARGERR, 1, 630017, 1);
  r = rename_(3, "l.c.e.t", "d", "format", NULL, NULL, 0, &st);
  /* Four levels are wrong for both types, but only DATA is reported with the data set code. */
  outcome("RENAME of four levels as FORMAT", st, r, ARGERR, 1, 7440223, 1);
  g_member_rename_status = (int32_t)0x8000124E;
  r = rename_(2, "lib.a", "b", NULL, NULL, NULL, 0, &st);
  outcome("RENAME with a failing member rename", st, r, FAILST, 1, sysrc_of(0x8000124E), 0);
  g_member_rename_status = 0;

  /* catalog entries */
  r = rename_(4, "lib.cat.ent.source", "ent2", "Catalog", "new text", NULL, 0, &st);
  outcome("RENAME of a catalog entry", st, r, 0, 0, 0, 0);
  /* The catalog is opened after both names have been parsed. The rename comes before the
     description, and the close follows in the end. */
  SEQ("RENAME of a catalog entry", {39, 182}, {39, 182}, {48, 142}, {48, 135}, {48, 136}, {48, 35});
  c = find_call(39, 182, 0);
  ih_check(c && c->a[2] == 4, "catalog names parsed with %" PRId64 " parts", c ? c->a[2] : -1);
  ih_check_bytes("catalog request libref", g_cat_req, "LIB     ", 8);
  /* The request has the libref at 0, the catalog name with its length at 8 and a mode at 312. The
     entry requests below start with the handle that this open returned. */
  ih_check(rd16(g_cat_req, 8) == 3 && !memcmp(g_cat_req + 10, "CAT", 3) && rd32(g_cat_req, 312) == 8,
           "catalog request name and mode");
  void* cat = rdptr(g_entry_old, 0);
  ih_check(cat == (void*)g_catalog && rdptr(g_entry_new, 0) == (void*)g_catalog, "entry requests lack the catalog");
  ih_check(rd16(g_entry_old, 8) == 3 && !memcmp(g_entry_old + 10, "ENT", 3) && !memcmp(g_entry_old + 42, "SOURCE  ", 8),
           "old entry request");
  /* The new entry takes its type from the old one, since the new name has a single level. */
  ih_check(
      rd16(g_entry_new, 8) == 4 && !memcmp(g_entry_new + 10, "ENT2", 4) && !memcmp(g_entry_new + 42, "SOURCE  ", 8),
      "new entry request");
  ih_check(!strcmp(g_desc, "new text") && find_call(48, 136, 0)->a[1] == 5, "description '%s'", g_desc);
  char longtext[400];
  memset(longtext, 'd', 399);
  longtext[399] = 0;
  r = rename_(4, "lib.cat.ent.source", "ent3", "catalog", longtext, NULL, 0, &st);
  /* A text longer than the description field may be cut or refused. What counts is that the call
     returns and leaves the memory around its buffers intact. */
  ih_check(st == 0 || st == ARGERR, "RENAME with a description of 399 characters: status %d", st);
  memset(longtext, 'p', 200);
  longtext[200] = 0;
  r = rename_(5, "lib.a", "b", NULL, NULL, longtext, 0, &st);
  /* The password field has eight characters. A longer text fills it and must not run on into the
     memory behind the record. */
  ih_check(r == 0 && rd32(g_ren_pw, 0) == 1 && !memcmp(g_ren_pw + 4, "pppppppp", 8),
           "RENAME with a password of 200 characters: %g", r);
  r = rename_(4, "lib.cat.ent.source", " ", "catalog", "d2", NULL, 0, &st);
  /* A blank new name means that the entry keeps its name. One name is parsed, the rename is left
     out, and the description is set. */
  SEQ("RENAME of a catalog entry to a blank name", {39, 182}, {48, 142}, {48, 136}, {48, 35});
  ih_check(r == 0 && !strcmp(g_desc, "d2"), "blank new name: description not set");
  g_catopen_status = (int32_t)0x8000124F;
  r = rename_(3, "lib.cat.ent.source", "x", "catalog", NULL, NULL, 0, &st);
  outcome("RENAME with a failing catalog open", st, r, FAILST, 1, sysrc_of(0x8000124F), 0);
  g_catopen_status = 0;

  /* MODEXIST */
  static const struct {
    const char* name;
    double r;
    /* The name is stripped of blanks and put in upper case before the check. Nine characters
       cannot be a module name, so the host is not asked and a warning is given. */
    int32_t calls;
  } mx[] = {{"  vakmod ", 1, 1}, {"other", 0, 1}, {"vakmodxyz", 0, 0}};
  for (size_t k = 0; k < 3; k++) {
    fr('h');
    ac(mx[k].name);
    st = cn(F_MODEXIST, &r);
    outcome("MODEXIST", st, r, 0, mx[k].r, 0, 0);
    ih_check(ih_count_calls(0, 80) == mx[k].calls, "MODEXIST '%s': module check %d times", mx[k].name,
             ih_count_calls(0, 80));
  }
  c = find_call(39, 125, 0);
  ih_check(c && c->a[0] == 744 && c->a[1] == 226 && c->a[2] == 9 && !strcmp(c->text, "vakmodxyz") && c->a[3] == 8,
           "MODEXIST warning (744, 226)");
  end();
}

/* The second half of the groups. The caller has run install already, and the order among the
   groups does not matter, since each one starts its own task. */
static void ih_extfile_groups2(void) {
  ih_run_group("FDELETE", group_fdelete);
  ih_run_group("FCOPY: options, copy loop, flagged records, logging, failures", group_fcopy);
  ih_run_group("FEXIST, FILEREF, FILEEXIST", group_fexist);
  ih_run_group("FILENAME and PATHNAME", group_filename);
  ih_run_group("DCREATE, RENAME, MODEXIST", group_dcreate_rename);
}

/* ======================================================================== */
/* Allocation failures and closing failures                                 */
/* ======================================================================== */

static void group_alloc(void) {
  begin();
  if (!g_t) return;
  static const char* const recs[] = {"r0", "r1"};
  hfile* f = hf_new("AF", 80, recs, 2);
  double r;
  int32_t st;
  /* the first slot array */
  g_t->pool.fail_size = 32 * 368;
  fr('h');
  ac("af");
  st = cn(F_FOPEN, &r);
  g_t->pool.fail_size = -2;
  outcome("FOPEN without memory for the handle table", st, r, FAILST, 0, 10003, 0);
  /* The file is opened before the slot array is allocated. When the array cannot be had, the file
     has to be closed again. */
  SEQ("FOPEN without memory for the handle table", {39, 207}, {39, 210});
  g_dir.nmembers = 0;
  g_t->pool.fail_size = 32 * 368;
  fr('h');
  ac("d");
  st = cn(F_DOPEN, &r);
  g_t->pool.fail_size = -2;
  outcome("DOPEN without memory for the handle table", st, r, FAILST, 0, 10003, 0);
  SEQ("DOPEN without memory for the handle table", {39, 215}, {39, 211});
  /* every block of the slot set-up */
  static const int64_t sizes[] = {POSSIZE, 80, 1, 256};
  for (size_t k = 0; k < sizeof sizes / sizeof sizes[0]; k++) {
    g_t->pool.fail_size = sizes[k];
    fr('h');
    ac("af");
    st = cn(F_FOPEN, &r);
    g_t->pool.fail_size = -2;
    char what[64];
    snprintf(what, sizeof what, "FOPEN without a block of %" PRId64 " bytes", sizes[k]);
    outcome(what, st, r, FAILST, 0, 10003, 0);
    ih_check(!f->open && ih_count_calls(39, 210) == 1, "%s: file left open", what);
    const uint8_t* sl = slot_of(1);
    /* The slot counts as free when its handle is null. The buffer addresses must be gone as well,
       because the blocks behind them have been released. */
    ih_check(sl && rd64(sl, 208) == 0 && rd64(sl, 136) == 0 && rd64(sl, 240) == 0, "%s: slot 1 left claimed", what);
  }
  /* note buffer, separator buffer */
  double id = fopen_("af", "i");
  num1(F_FREAD, id, &st);
  g_t->pool.fail_size = POSSIZE;
  r = num1(F_FNOTE, id, &st);
  g_t->pool.fail_size = -2;
  outcome("FNOTE without memory", st, r, FAILST, 0, 10003, 0);
  /* The failed attempt must not use up a number, so the first note that succeeds is note 1. */
  ih_check(num1(F_FNOTE, id, &st) == 1.0 && st == 0, "FNOTE after a failed one does not give 1");
  /* Three is the length of the separator text that follows, and nothing else in the call has this
     size. */
  g_t->pool.fail_size = 3;
  r = numc(F_FSEP, id, ";:/", &st);
  g_t->pool.fail_size = -2;
  outcome("FSEP without memory", st, r, FAILST, 1, 10003, 0);
  uint8_t* s = slot_of((int32_t)id);
  if (s) ih_check(rd32(s, 280) == 1 && *(uint8_t*)rdptr(s, 272) == ' ', "a failed FSEP changed the separators");
  /* a failing close still frees the slot */
  f->close_status = (int32_t)0x80001250;
  r = num1(F_FCLOSE, id, &st);
  outcome("FCLOSE with a failing close", st, r, 0, sysrc_of(0x80001250), sysrc_of(0x80001250), 0);
  /* The error is passed to the caller, but the identifier is gone. A slot that stayed claimed
     would also fail the check at the end of the group. */
  ih_check(slot_of(1) && rd64(slot_of(1), 208) == 0, "FCLOSE with a failing close kept the slot");
  f->close_status = 0x1251;
  id = fopen_("af", "o");
  r = num1(F_FCLOSE, id, &st);
  /* A positive status of the close is not reported at all. The result and SYSRC are both 0, unlike
     a warning from a write. */
  outcome("FCLOSE with a warning close", st, r, 0, 0, 0, 0);
  f->close_status = 0;
  end();
}

/* The entry point for this set of tests. The scripted services are put in place once for all the
   groups, and each group resets the script and starts a task of its own. The saved entries are put
   back at the end, so tests that run later find them as they were. */
void ih_extfile_groups(void) {
  install();
  ih_run_group("FOPEN and FCLOSE: records, modes, filerefs, failures", group_fopen);
  ih_run_group("DOPEN, DNUM, DREAD, MOPEN, DCLOSE", group_directories);
  ih_run_group("file functions on invalid identifiers", group_invalid_ids);
  ih_run_group("FREAD, FGET, FSEP, FRLEN, FCOL", group_read_get);
  ih_run_group("FPUT, FWRITE, FAPPEND, FPOS", group_write);
  ih_run_group("FNOTE, FPOINT, FREWIND", group_positions);
  ih_run_group("FINFO, FOPTNAME, FOPTNUM and the directory forms", group_info);
  ih_run_group("allocation and closing failures", group_alloc);
  ih_extfile_groups2();
  uninstall();
}
