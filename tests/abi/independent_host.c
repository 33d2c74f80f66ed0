/* Independent test host for the function library module.
 *
 * Loads the built module the way a host does (dlopen or LoadLibraryW), hands
 * it an anchor built here, and checks byte for byte what the module gives
 * back: the image information block, the version block, the module
 * descriptor, the function catalogue and implementation table, the per-task
 * instance state created by the first call of SYSRC, and the task's random
 * stream with every generator method (see ih_stream.c).
 *
 * Usage: vak_independent_host [path of the module]
 * Without a path the module next to the executable is loaded. Options
 * beginning with "--" (those of the test wrapper) are ignored. */
#include <stdio.h>
#include <stdlib.h>

#include "ih_common.h"

/* Stays 0 unless group_load gets to its last statement with both entry points resolved and no
   failure; main runs the other groups only when it is set. */
static int g_loaded;
/* Filled by group_kwvercn1 and read by group_image and group_version, so that group has to run
   first. Left at zero, it would make the comparison at image offset 128 fail. */
static uint8_t g_version_copy[208];

/* ======================================================================== */
/* Loading                                                                  */
/* ======================================================================== */

static const char* g_cli_path;

/* The early return leaves g_loaded at 0, so a module that cannot be loaded still reaches ih_finish
   in main without a call into it. */
static void group_load(void) {
  if (!ih_module_load(g_cli_path)) return;
  ih_check(g_mcn_main != NULL, "mcn_main does not resolve");
  ih_check(g_kwvercn1 != NULL, "kwvercn1 does not resolve");
  /* Room for 64 names, the same limit that is passed to ih_module_exports. */
  char names[64][64];
  int32_t n = ih_module_exports(names, 64);
  int have_main = 0, have_ver = 0;
  for (int32_t i = 0; i < n; i++) {
    if (strcmp(names[i], "mcn_main") == 0)
      have_main++;
    else if (strcmp(names[i], "kwvercn1") == 0)
      have_ver++;
    else
      ih_fail("the module exports \"%s\" beyond mcn_main and kwvercn1", names[i]);
  }
  /* The names are counted rather than flagged, so an entry listed twice gives 2 and fails just as
     a missing one does. */
  ih_check(have_main == 1 && have_ver == 1, "export list lacks mcn_main or kwvercn1 (%d, %d entries)", have_main,
           have_ver);
  ih_check(ih_in_module((const void*)g_mcn_main) && ih_in_module((const void*)g_kwvercn1),
           "the exported entry points do not lie in the module image");
  /* A surplus export also keeps this at 0, because it is reported through ih_fail within this
     group. */
  g_loaded = g_mcn_main && g_kwvercn1 && ih_failures_in_group() == 0;
}

/* ======================================================================== */
/* Version block and image information                                      */
/* ======================================================================== */

static void group_kwvercn1(void) {
  /* The 64 bytes after the block are a guard area. Both parts are filled with 0xCC so that a write
     past byte 207 shows up in the loop below. */
  uint8_t dest[208 + 64];
  memset(dest, 0xCC, sizeof dest);
  /* Both counters are taken before the call and compared afterwards; the module has no anchor yet,
     so a host call or an allocation at this point would be an error. */
  int32_t calls = ih_calls_count();
  int64_t allocs = g_module_pool.alloc_calls;
  int64_t r = g_kwvercn1(dest); /* before mcn_main: reads no host state */
  ih_check_i64("kwvercn1 result", r, 0);
  for (size_t i = 208; i < sizeof dest; i++) {
    if (dest[i] != 0xCC) {
      ih_fail("kwvercn1 wrote byte %zu beyond the 208-byte block", i);
      break;
    }
  }
  /* The block has 26 words of 8 bytes (208 in all). Words 17 to 25 are bytes 136 to 207, which
     must be zero. */
  ih_check_zero("version block words 17 to 25", dest + 17 * 8, 9 * 8);
  for (int w = 0; w < 17; w++) {
    /* Word 3 is a number, not an address: group_version passes it to check_build_time as seconds. */
    if (w == 3) continue;
    ih_check(rdptr(dest, (size_t)w * 8) != NULL, "version block word %d is a null address", w);
  }
  ih_check(ih_calls_count() == calls && g_module_pool.alloc_calls == allocs, "kwvercn1 called the host");
  /* Kept for the groups that run after mcn_main, which compare the image's own block with this
     copy. */
  memcpy(g_version_copy, dest, 208);
  uint8_t again[208];
  g_kwvercn1(again);
  ih_check_bytes("second kwvercn1 copy", again, dest, 208);
}

/* Succeeds only if a NUL is found within max bytes and what precedes it is printable ASCII. An
   empty text succeeds with length 0, so callers that need content test the length too. *len is
   written on success only. */
static int printable_text(const char* s, size_t max, size_t* len) {
  size_t n = 0;
  while (n < max && s[n]) {
    if ((uint8_t)s[n] < 0x20 || (uint8_t)s[n] > 0x7E) return 0;
    n++;
  }
  /* No NUL was seen within the limit. With max 64 the longest accepted text therefore has 63
     characters. */
  if (n == max) return 0;
  *len = n;
  return 1;
}

/* A text field of the given size: printable text, then NULs only. */
static size_t check_nul_filled(const char* what, const uint8_t* p, size_t size) {
  /* Unlike printable_text, this accepts a field filled to its last byte without a NUL: n then
     equals size and the zero check covers 0 bytes. For "9.4" in 6 bytes, n is 3 and bytes 3 to 5
     must be NUL. */
  size_t n = 0;
  while (n < size && p[n]) {
    if (p[n] < 0x20 || p[n] > 0x7E) {
      ih_fail("%s: byte %zu (0x%02X) is not printable", what, n, p[n]);
      return n;
    }
    n++;
  }
  ih_check(n > 0, "%s: empty", what);
  ih_check_zero(what, p + n, size - n);
  return n;
}

static const char* const k_months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
static const char* const k_days[7] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"}; /* day 0 = 1970-01-01 */

/* Gives 1 to 12, or 0 when the three letters match no month; the match is case-sensitive. Callers
   use the 0 as "false" in their condition chains. */
static int month_of(const char* s) {
  for (int i = 0; i < 12; i++) {
    if (strncmp(s, k_months[i], 3) == 0) return i + 1;
  }
  return 0;
}

/* Reads a two-column number padded on the left with a blank: " 7" gives 7 and "17" gives 17, while
   "7 " is refused because the second column must be a digit. *v is left alone on failure. */
static int two_digits_right(const char* s, int* v) {
  if (!(s[1] >= '0' && s[1] <= '9')) return 0;
  if (s[0] == ' ')
    *v = s[1] - '0';
  else if (s[0] >= '0' && s[0] <= '9')
    *v = (s[0] - '0') * 10 + (s[1] - '0');
  else
    return 0;
  return 1;
}

/* Reads exactly n decimal digits and does not look at what follows, so callers check the next
   separator themselves. On failure *v holds the part read so far and must not be used. */
static int digits(const char* s, int n, int* v) {
  *v = 0;
  for (int i = 0; i < n; i++) {
    if (s[i] < '0' || s[i] > '9') return 0;
    *v = *v * 10 + (s[i] - '0');
  }
  return 1;
}

/* Days since 1970-01-01 of a civil date. */
static int64_t days_from_civil(int64_t y, int m, int d) {
  /* January and February count as months of the previous year. The year then starts in March and a
     leap day falls at its very end, where it does not shift the other months. */
  y -= m <= 2;
  /* An era is 400 years, or 146097 days. C division truncates towards zero, so 399 is subtracted
     from negative years to round down and keep yoe within 0 to 399. */
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  /* Day of the March-based year, counted from 0: March maps to month 0, January to 10 and February
     to 11. For 1 January this gives (153 * 10 + 2) / 5 + 1 - 1 = 306. */
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  /* Worked through for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306 and doe 135080. Then 4
     * 146097 + 135080 - 719468 = 0. */
  return era * 146097 + doe - 719468;
}

/* Parses the text by fixed columns up to the zone, whose length may vary, then compares the
   weekday and the instant with the seconds from version word 3. */
static void check_build_time(const char* text, int64_t seconds) {
  /* "Www Mmm dd hh:mm:ss ZONE yyyy" */
  size_t len = strlen(text);
  /* These are set only by the parse below, so they may be read only after the !ok return has been
     passed. */
  int day, hh, mm, ss, year;
  /* The length is tested first so that the month columns are not read beyond the end of a short
     text. */
  int mon = len > 8 ? month_of(text + 4) : 0;
  /* 26 is the shortest valid length: 20 characters up to the zone, a zone of one letter, a blank
     and four year digits. The chain stops at the first mismatch, so the fixed columns are read
     only once that length is known. */
  int ok = len >= 26 && text[3] == ' ' && mon && text[7] == ' ' && two_digits_right(text + 8, &day) &&
           text[10] == ' ' && digits(text + 11, 2, &hh) && text[13] == ':' && digits(text + 14, 2, &mm) &&
           text[16] == ':' && digits(text + 17, 2, &ss) && text[19] == ' ';
  size_t z = 20;
  while (ok && z < len && text[z] != ' ') z++;
  /* z > 20 refuses an empty zone, and z + 5 == len makes the four year digits the end of the text. */
  ok = ok && z > 20 && z + 5 == len && text[z] == ' ' && digits(text + z + 1, 4, &year);
  if (!ok) {
    ih_fail("build time text \"%s\" is not of the form weekday month day hh:mm:ss zone year", text);
    return;
  }
  int64_t days = days_from_civil(year, mon, day);
  /* The stated time is converted as if it were UTC; the difference to the real instant is then the
     zone's offset. */
  int64_t stated = days * 86400 + hh * 3600 + mm * 60 + ss;
  /* The remainder is negative for days before 1970, hence the added 7. Day -1 gives (-1 + 7) % 7 =
     6, which is "Wed", the day before the "Thu" at index 0. */
  int64_t wd = ((days % 7) + 7) % 7;
  ih_check(strncmp(text, k_days[wd], 3) == 0, "build time text \"%s\": the weekday should be %s", text, k_days[wd]);
  char zone[16] = {0};
  /* At most 15 characters are copied, so the last byte of the zeroed array remains the terminating
     NUL. */
  memcpy(zone, text + 20, z - 20 < 15 ? z - 20 : 15);
  int64_t diff = stated - seconds;
  if (strcmp(zone, "UTC") == 0 || strcmp(zone, "GMT") == 0) {
    ih_check(diff == 0, "build time text \"%s\" and word 3 (%" PRId64 ") differ by %" PRId64 " s", text, seconds, diff);
  } else {
    /* Zone abbreviations are not translated into offsets. It is enough that the difference is a
       multiple of 15 minutes and at most 14 hours either way: an offset of 5 h 30 min is 19800 s,
       or 22 * 900, and passes. */
    ih_check(diff % 900 == 0 && diff >= -14 * 3600 && diff <= 14 * 3600,
             "build time text \"%s\" (zone %s) and word 3 (%" PRId64 ") do not describe the same instant", text, zone,
             seconds);
  }
}

/* Needs g_version_copy from group_kwvercn1 and leaves g_image for the later groups. The block is
   checked in ascending offset order, including the stretches that must be zero. */
static void group_image(void) {
  int32_t calls = ih_calls_count();
  int64_t allocs = g_module_pool.alloc_calls;
  /* Cleared first so that a mark found after the call can only have been made since then. */
  memset(g_usage, 0, sizeof g_usage);
  /* The second argument is an arbitrary non-null value here and NULL in the repeat at the end of
     this group. Both calls must give the same address, so the argument may not influence which
     block is returned. */
  const uint8_t* b = g_mcn_main(g_anchor, (void*)(uintptr_t)0x5A5A5A5A);
  if (!ih_check(b != NULL, "mcn_main returned a null address")) return;
  g_image = b;
  ih_check(ih_in_module(b), "the image information block does not lie in the module image");
  ih_check(ih_calls_count() == calls && g_module_pool.alloc_calls == allocs, "mcn_main called the host or allocated");
  for (int k = 0; k < IH_NVECTORS; k++) ih_check(!g_usage[k], "mcn_main marked vector %d as used", k);

  /* The text has 22 characters; the array size adds the two NULs that are compared as well. */
  static const char tag[24] = "VAK_Image_Information=";
  ih_check_bytes("image tag", b, tag, 24);
  ih_check_u64("image magic", rd32(b, 24), 0xB0BDEBEDu);
  ih_check_u64("image word at offset 28", rd32(b, 28), 8);
  check_nul_filled("product version (offset 32)", b + 32, 6);
  check_nul_filled("product release (offset 38)", b + 38, 20);
  /* The date takes 11 characters at offsets 58 to 68, so its NUL is expected at 69 and the zero
     bytes checked next start at 70. */
  const char* date = (const char*)b + 58;
  int day, year;
  /* The day may be padded with a blank, as in "Jan  5 2024". The order of the tests matters: day
     is compared with 1 and 31 only after two_digits_right has set it. */
  int dok = month_of(date) && date[3] == ' ' && two_digits_right(date + 4, &day) && day >= 1 && day <= 31 &&
            date[6] == ' ' && digits(date + 7, 4, &year) && b[69] == 0;
  ih_check(dok, "release date \"%.11s\" is not \"Mmm dd yyyy\" followed by a NUL", date);
  ih_check_zero("image bytes 70 to 87", b + 70, 18);
  /* The list lies inside the block itself: one descriptor address at 112 and a zero word at 120
     that ends it. The version block follows at 128 and runs up to 336. */
  ih_check(rdptr(b, 88) == b + 112, "module list address (offset 88) is %p, expected %p", rdptr(b, 88),
           (const void*)(b + 112));
  const char* notice = rdptr(b, 96);
  size_t nlen = 0;
  /* printable_text sets nlen only on success; the null and range tests come first so that a wild
     address is not read. */
  ih_check(notice && ih_in_module(notice) && printable_text(notice, 4096, &nlen) && nlen > 0,
           "maker's notice (offset 96) is not a printable NUL-terminated text of the module");
  /* Eight bytes are compared: the three digits and five NULs. */
  static const char k001[8] = "001";
  ih_check_bytes("text at offset 104", b + 104, k001, 8);
  ih_check(rdptr(b, 112) != NULL && ih_in_module(rdptr(b, 112)),
           "module list entry 0 is not a descriptor of the module");
  ih_check_u64("module list terminator (offset 120)", rd64(b, 120), 0);
  ih_check_bytes("version block at offset 128 against kwvercn1", b + 128, g_version_copy, 208);
  ih_check_zero("image bytes 336 to 351", b + 336, 16);

  /* The image block belongs to the module and is not built anew per call; group_reanchor relies on
     the same address even for another anchor. */
  const void* b2 = g_mcn_main(g_anchor, NULL);
  ih_check(b2 == b, "a second mcn_main call returned %p, the first %p", b2, (const void*)b);
}

static void group_version(void) {
  const uint8_t* v = g_version_copy;
  /* Word 3 stays NULL in this array because it holds a number; loops over t have to skip it. */
  const char* t[17];
  for (int w = 0; w < 17; w++) {
    t[w] = w == 3 ? NULL : rdptr(v, (size_t)w * 8);
    if (w != 3) ih_check(t[w] && ih_in_module(t[w]), "version block word %d does not address the module", w);
  }
  for (int w = 0; w < 17; w++) {
    /* The loop above reports each null word before anything is given up. This second loop then
       leaves the group, since the text checks below would read through the null address. */
    if (w != 3 && !t[w]) return;
  }
  /* The release field may fill its 20 bytes without a NUL, so one more zeroed byte guarantees that
     the copy is terminated. */
  char release[21] = {0};
  memcpy(release, g_image + 38, 20);
  ih_check_text("word 0, product release", t[0], release);
  size_t n = 0;
  ih_check(printable_text(t[1], 4096, &n), "word 1, build-tree identification, is not a printable text");
  ih_check_text("word 2", t[2], "");
  ih_check_text("word 4", t[4], "base");
  /* n is reused by the checks from here on. That works because the length is compared only after
     printable_text has succeeded and set it. */
  ih_check(printable_text(t[5], 64, &n) && n == 8, "word 5 is not a token of 8 printable characters");
  ih_check_text("word 6", t[6], "fnc");
  ih_check(printable_text(t[7], 64, &n) && n == 19, "word 7 is not a token of 19 printable characters");
  ih_check_text("word 8", t[8], "");
  ih_check_text("word 9", t[9], "version");
  ih_check_text("word 10", t[10], "::");
  ih_check_text("word 11", t[11], "");
  char hotfix[96] = "VAK_VERSION_HOTFIX_NUMBER=";
  /* The keyword takes 26 bytes and the blanks 39, up to byte 64. The remaining 31 bytes keep the
     NULs of the initialiser, and all 96 are compared. */
  memset(hotfix + 26, ' ', 39);
  ih_check_bytes("word 12, hot-fix field", t[12], hotfix, 96);
  ih_check(printable_text(t[13], 128, &n) && n == 45, "word 13 is not a token of 45 printable characters");
  char desc[66] = "VERCON_IMAGE_DESCRIPTION=";
  /* 25 bytes of keyword and 40 blanks leave byte 65 as the terminating NUL of the 66 compared. */
  memset(desc + 25, ' ', 40);
  ih_check_bytes("word 14, description field", t[14], desc, 66);
  ih_check(printable_text(t[15], 64, &n) && n == 5, "word 15 is not a platform code of 5 characters");
  /* The build time is parsed only when the text is known to be printable and terminated, as
     check_build_time takes its length with strlen. */
  if (ih_check(printable_text(t[16], 128, &n), "word 16 is not a printable text")) {
    check_build_time(t[16], (int64_t)rd64(v, 24));
  }
}

/* Finds the descriptor through entry 0 of the module list and takes the provider address from it.
   If g_provider ends up NULL, ih_frame_groups runs nothing further. */
static void group_descriptor(void) {
  const uint8_t* d = rdptr(g_image, 112);
  ih_check_u64("descriptor word at 0", rd32(d, 0), 0xFFFF0000u);
  ih_check_u64("descriptor word at 4", rd32(d, 4), 1024);
  ih_check_u64("descriptor word at 8", rd32(d, 8), 1024);
  /* Eight letters and four NULs, which fill the field up to the provider address at offset 24. */
  static const char name[12] = "vakfnlib";
  ih_check_bytes("module name", d + 12, name, 12);
  g_provider = NULL;
  ih_fn p = fn_at(d, 24);
  /* Copies the bits of the address into a pointer of another function type, so that calls go
     through the type declared for g_provider. */
  memcpy(&g_provider, &p, sizeof p);
  ih_check(g_provider != NULL && ih_in_module((const void*)g_provider),
           "function-table provider address is not in the module");
  ih_check_u64("descriptor word at 32", rd32(d, 32), 1);
  ih_check_u64("descriptor word at 36", rd32(d, 36), 9683);
  ih_check_u64("descriptor word at 40", rd32(d, 40), 0x2003E459u);
  ih_check_u64("descriptor word at 44", rd32(d, 44), 15);
}

/* ======================================================================== */
/* Function catalogue and implementation table                              */
/* ======================================================================== */

typedef struct cat_row {
  /* Must be shorter than the 24 bytes that the name field has in the descriptor, so that the field
     keeps a terminating NUL. */
  const char* name;
  /* Smallest and largest number of arguments; types has max letters, so optional arguments carry a
     type too. */
  uint16_t min, max;
  const char* types; /* n numeric, c character, argument 1 first */
  /* Compared as transcribed, at descriptor offset 32. */
  uint32_t flags;
} cat_row;

/* The order is part of what is checked: row i describes word i + 1 of the implementation table.
   Inserting or moving a row also shifts the alias pairs written out in group_provider_table and
   the count of 67 used in both provider groups. */
static const cat_row k_catalogue[67] = {
    {"OPEN", 0, 4, "ccnc", 0x200},
    {"CLOSE", 1, 1, "n", 0x0},
    {"ATTRC", 2, 2, "nc", 0xA},
    {"ATTRN", 2, 2, "nc", 0x0},
    {"EXIST", 0, 3, "ccn", 0x200},
    {"DSNAME", 1, 1, "n", 0xA},
    {"FETCH", 1, 2, "nc", 0x200},
    {"FETCHOBS", 2, 3, "nnc", 0x200},
    {"GETVARC", 2, 2, "nn", 0xA},
    {"GETVARN", 2, 2, "nn", 0x0},
    {"SET", 1, 1, "n", 0x1},
    {"REWIND", 1, 1, "n", 0x0},
    {"NOTE", 1, 1, "n", 0x0},
    {"POINT", 2, 2, "nn", 0x0},
    {"DROPNOTE", 2, 2, "nn", 0x0},
    {"CUROBS", 1, 1, "n", 0x0},
    {"VARFMT", 2, 2, "nn", 0xA},
    {"VARFORMAT", 2, 2, "nn", 0xA},
    {"VARINFMT", 2, 2, "nn", 0xA},
    {"VARINFORMAT", 2, 2, "nn", 0xA},
    {"VARLABEL", 2, 2, "nn", 0xA},
    {"VARLEN", 2, 2, "nn", 0x0},
    {"VARLENGTH", 2, 2, "nn", 0x0},
    {"VARTRANSCODE", 2, 2, "nn", 0x0},
    {"VARNAME", 2, 2, "nn", 0xA},
    {"VARNUM", 2, 2, "nc", 0x0},
    {"VARTYPE", 2, 2, "nn", 0xA},
    {"SYSRC", 0, 0, "", 0x0},
    {"SYSMSG", 0, 0, "", 0xA},
    {"LIBREF", 1, 1, "c", 0x0},
    {"LIBNAME", 1, 4, "cccc", 0x200},
    {"CEXIST", 1, 2, "cc", 0x200},
    {"FOPEN", 1, 4, "ccnc", 0x200},
    {"DOPEN", 1, 1, "c", 0x0},
    {"MOPEN", 2, 5, "nccnc", 0x200},
    {"DNUM", 1, 1, "n", 0x0},
    {"FCLOSE", 1, 1, "n", 0x0},
    {"DCLOSE", 1, 1, "n", 0x0},
    {"FREAD", 1, 1, "n", 0x0},
    {"DREAD", 2, 2, "nn", 0xA},
    {"FGET", 2, 3, "ncn", 0x200},
    {"FWRITE", 1, 2, "nc", 0x200},
    {"FPUT", 2, 2, "nc", 0x0},
    {"FCOL", 1, 1, "n", 0x0},
    {"FPOS", 2, 2, "nn", 0x0},
    {"FSEP", 2, 3, "ncc", 0x0},
    {"FREWIND", 1, 1, "n", 0x0},
    {"FNOTE", 1, 1, "n", 0x0},
    {"FPOINT", 2, 2, "nn", 0x0},
    {"FRLEN", 1, 1, "n", 0x0},
    {"FAPPEND", 1, 2, "nc", 0x200},
    {"FDELETE", 1, 1, "c", 0x0},
    {"FCOPY", 2, 2, "cc", 0x0},
    {"FINFO", 2, 2, "nc", 0xA},
    {"DINFO", 2, 2, "nc", 0xA},
    {"FOPTNAME", 2, 2, "nn", 0xA},
    {"DOPTNAME", 2, 2, "nn", 0xA},
    {"FOPTNUM", 1, 1, "n", 0x0},
    {"DOPTNUM", 1, 1, "n", 0x0},
    {"FEXIST", 1, 1, "c", 0x0},
    {"FILENAME", 1, 5, "ccccc", 0x8200},
    {"FILEREF", 1, 1, "c", 0x0},
    {"FILEEXIST", 1, 1, "c", 0x0},
    {"PATHNAME", 1, 2, "cc", 0xA},
    {"DCREATE", 1, 2, "cc", 0xA},
    {"RENAME", 2, 6, "cccccn", 0x200},
    {"MODEXIST", 1, 1, "c", 0x0},
};

/* Builds the 40 bytes expected for a row: name padded with NULs to 24, the two counts at 24 and
   26, a constant at 28, the flags at 32 and the type mask at 36. Clearing everything first
   provides the padding. */
static void expected_descriptor(const cat_row* r, uint8_t out[40]) {
  memset(out, 0, 40);
  memcpy(out, r->name, strlen(r->name));
  memcpy(out + 24, &r->min, 2);
  memcpy(out + 26, &r->max, 2);
  wr32(out, 28, 0x42);
  wr32(out, 32, r->flags);
  uint32_t mask = 0;
  /* Each argument takes three bits, argument 1 lowest: 1 for numeric, 2 for character. "ccnc"
     gives 2 + 2 * 8 + 1 * 64 + 2 * 512 = 1106, which is 0x452. The longest row, six arguments,
     needs 18 bits. */
  for (int i = 0; r->types[i]; i++) mask |= (uint32_t)(r->types[i] == 'n' ? 1 : 2) << (3 * i);
  wr32(out, 36, mask);
}

static void group_provider_catalogue(void) {
  uint8_t open_row[40];
  /* Tests the expectation before the module: if the mask arithmetic or the first row were damaged,
     this reports it apart from the catalogue mismatches. */
  expected_descriptor(&k_catalogue[0], open_row);
  ih_check_u64("transcribed argument-type mask of OPEN", rd32(open_row, 36), 0x452);
  int64_t before = g_module_pool.alloc_calls;
  const uint8_t* reg = g_provider(1);
  if (!ih_check(reg != NULL, "provider mode 1 returned a null address")) return;
  ih_check_i64("allocations of provider mode 1", g_module_pool.alloc_calls - before, 1);
  /* The record has 16 bytes: the row count at 0, a zero word at 4 and the catalogue address at 8.
     It is allocated per call, whereas the catalogue lies in the module. */
  ih_check_block("registration record", &g_module_pool, reg, 16, 8198);
  ih_check_u64("number of descriptors", rd32(reg, 0), 67);
  ih_check_u64("registration word at 4", rd32(reg, 4), 0);
  const uint8_t* cat = rdptr(reg, 8);
  if (!ih_check(cat && ih_in_module(cat), "catalogue address is not in the module")) return;
  /* Together with the test of the first address, this places both ends of the 2680 bytes in the
     image before the loop reads them. */
  ih_check(ih_in_module(cat + 67 * 40 - 1), "the catalogue does not lie wholly in the module image");
  for (int i = 0; i < 67; i++) {
    uint8_t exp[40];
    expected_descriptor(&k_catalogue[i], exp);
    char what[64];
    snprintf(what, sizeof what, "catalogue row %d (%s)", i, k_catalogue[i].name);
    ih_check_bytes(what, cat + 40 * i, exp, 40);
  }
  /* Two calls must give two records that name one catalogue, so a caller may own its record
     without sharing it. */
  const uint8_t* reg2 = g_provider(1);
  ih_check(reg2 != NULL && reg2 != reg, "a second mode 1 call did not return a new record");
  if (reg2) ih_check(rdptr(reg2, 8) == cat, "a second mode 1 call names another catalogue");
}

/* Publishes the table as g_impl, on which ih_frame_groups and main make the later groups depend.
   An early return leaves those groups out. */
static void group_provider_table(void) {
  int64_t before = g_module_pool.alloc_calls;
  ih_fn* tab = g_provider(2);
  if (!ih_check(tab != NULL, "provider mode 2 returned a null address")) return;
  ih_check_i64("allocations of provider mode 2", g_module_pool.alloc_calls - before, 1);
  /* 68 words for 67 functions: word 0 stays null, so a function's number is its catalogue row plus
     one. */
  ih_check_block("implementation table", &g_module_pool, tab, 68 * 8, 8198);
  ih_check_u64("implementation table word 0", rd64(tab, 0), 0);
  for (int i = 1; i <= 67; i++) {
    ih_check(tab[i] && ih_in_module((const void*)tab[i]),
             "implementation table word %d (%s) is not an entry of the module", i, k_catalogue[i - 1].name);
  }
  /* Numbers of the function names that are two spellings of one function, such as VARFMT (17) and
     VARFORMAT (18), and so must share an entry point. */
  static const int pairs[3][2] = {{17, 18}, {19, 20}, {22, 23}};
  for (int p = 0; p < 3; p++) {
    ih_check(tab[pairs[p][0]] == tab[pairs[p][1]], "words %d and %d (%s, %s) differ", pairs[p][0], pairs[p][1],
             k_catalogue[pairs[p][0] - 1].name, k_catalogue[pairs[p][1] - 1].name);
  }
  for (int i = 1; i <= 67; i++) {
    for (int j = i + 1; j <= 67; j++) {
      /* The same three pairs again, as the only allowed duplicates. Any other shared address would
         mean that two functions were wired to one implementation. */
      int shared = (i == 17 && j == 18) || (i == 19 && j == 20) || (i == 22 && j == 23);
      if (!shared && tab[i] == tab[j]) {
        ih_fail("%s and %s share an entry point", k_catalogue[i - 1].name, k_catalogue[j - 1].name);
      }
    }
  }
  /* The content must be equal but the storage separate, so changing one table cannot affect the
     other. */
  ih_fn* tab2 = g_provider(2);
  ih_check(tab2 && tab2 != tab && memcmp(tab2, tab, 68 * 8) == 0,
           "a second mode 2 call did not return an equal new table");
  /* The first table is kept in use and must not be released here. */
  g_impl = tab;
}

static void group_provider_other_modes(void) {
  /* Includes the neighbours of the valid modes 1 and 2, negative values and both ends of the
     32-bit range. None of them may allocate, not even temporarily. */
  static const int32_t modes[] = {0, 3, 4, -1, -2, 100, INT32_MIN, INT32_MAX};
  for (size_t i = 0; i < sizeof modes / sizeof modes[0]; i++) {
    int64_t before = g_module_pool.alloc_calls;
    void* r = g_provider(modes[i]);
    ih_check(r == NULL, "provider mode %d returned %p, expected a null address", modes[i], r);
    ih_check(g_module_pool.alloc_calls == before, "provider mode %d allocated", modes[i]);
  }
}

/* Gives the provider the signature that ih_guarded expects. The result is dropped, as the call is
   meant to stop rather than return. */
static void call_provider(void* arg) { g_provider(*(int32_t*)arg); }

static void group_provider_no_memory(void) {
  for (int32_t mode = 1; mode <= 2; mode++) {
    /* With -1 the pool refuses requests whatever their size: the 16-byte record of mode 1 as well
       as the 544-byte table of mode 2. */
    g_module_pool.fail_size = -1;
    ih_calls_reset();
    int32_t msg = 0;
    int stopped = ih_guarded(call_provider, &mode, &msg);
    /* Put back before the checks, so that later groups get memory from this shared pool again. */
    g_module_pool.fail_size = -2;
    if (ih_check(stopped, "provider mode %d without memory returned instead of stopping", mode)) {
      ih_check_i64("fatal stop message", msg, 1016);
      /* The stop has to be the last call recorded, so nothing may reach the host after it. */
      const ih_call* c = ih_call_at(ih_calls_count() - 1);
      ih_check(c->k == 39 && c->s == 4 && c->a[1] == 0, "fatal stop not through vector 39 entry 4 with (1016, 0)");
    }
  }
}

/* ======================================================================== */
/* Instance state, SYSRC and SYSMSG                                         */
/* ======================================================================== */

static void group_first_call(void) {
  /* 777 is the seed that group_startup_seed expects when the start-up text has no usable option.
     Here the text does have one, so the host must be asked to parse "1234". */
  ih_kv_set_double("kwbug.RNGSEED", 777.0);
  g_startup_text = "NOSPLASH RNGSEED=1234";
  ih_task* t = ih_task_new();
  ih_calls_reset();
  ih_check_u64("module area word 37 before the first call", t->area[37], 0);
  /* Preset to a value other than the expected one, so that a call that leaves the result unwritten
     is noticed. */
  double r = -1.0;
  int32_t st = ih_call_sysrc(t, &r);
  ih_check_i64("SYSRC status", st, 0);
  ih_check_bits("SYSRC of a fresh task", r, 0.0);
  uint8_t* inst = ih_task_instance(t);
  if (!ih_check(inst != NULL, "no instance state published as word 37")) return;

  /* Pairs of vector and entry in the order in which the module must call them. The argument checks
     below pick calls by their position here, so a changed sequence needs new indexes there. */
  static const int32_t seq[][2] = {{0, 192}, {39, 56}, {0, 320}, {39, 108}, {39, 138}, {39, 108}, {39, 57}, {39, 194}};
  int32_t nseq = (int32_t)(sizeof seq / sizeof seq[0]);
  int seq_ok = ih_calls_count() == nseq;
  for (int32_t i = 0; seq_ok && i < nseq; i++) seq_ok = ih_call_at(i)->k == seq[i][0] && ih_call_at(i)->s == seq[i][1];
  if (!seq_ok) {
    char got[600] = "";
    size_t pos = 0;
    /* Each entry takes at most 24 characters (a blank, two 32-bit numbers and a slash). Stopping
       at 560 leaves 40 bytes of the 600, so the text is not cut and pos stays within the array. */
    for (int32_t i = 0; i < ih_calls_count() && pos < 560; i++) {
      pos += (size_t)snprintf(got + pos, sizeof got - pos, " %d/%d", ih_call_at(i)->k, ih_call_at(i)->s);
    }
    ih_fail("host calls of the first call: expected 0/192 39/56 0/320 39/108 39/138 39/108 39/57 39/194, got%s", got);
    /* The remaining checks index calls 0 to 7 and would inspect the wrong records, or none, after
       a mismatch. */
    return;
  }
  const ih_call* c = ih_call_at(0);
  /* Publishing comes first: later steps may fail, and group_instance_failures relies on word 37
     being set by then. */
  ih_check(c->p[0] == t->ctx && c->a[0] == 37 && c->p[1] == inst,
           "vector 0 entry 192 got (%p, %" PRId64 ", %p), expected (task, 37, instance state)", c->p[0], c->a[0],
           c->p[1]);
  c = ih_call_at(1);
  ih_check(c->p[0] == NULL && c->a[0] == 4163 && c->a[1] == 0 && c->a[2] == 0 && c->a[3] == 0 && c->a[4] == 1024 &&
               c->a[5] == 0 && c->p[2] == g_main_task[34] && c->p[1] != NULL,
           "vector 39 entry 56 arguments: name %p, item %" PRId64 ", %" PRId64 ", %" PRId64 ", kind %" PRId64
           ", length in %" PRId64 ", %" PRId64 ", handle %p (main service handle %p)",
           c->p[0], c->a[0], c->a[1], c->a[2], c->a[3], c->a[4], c->a[5], c->p[2], g_main_task[34]);
  c = ih_call_at(2);
  /* The name and the equals sign are already removed when the host gets the value, so the length
     is 4. */
  ih_check(c->a[0] == 4 && c->a[1] == 0 && strcmp(c->text, "1234") == 0,
           "vector 0 entry 320 should parse \"1234\" with length 4 and 0, got \"%s\", %" PRId64 ", %" PRId64, c->text,
           c->a[0], c->a[1]);
  c = ih_call_at(3);
  /* The 138 call is bracketed by two 108 calls, with -1 before and 0 after. These three are made
     only when a start-up value was found, as group_startup_seed checks. */
  ih_check(c->p[0] == NULL && c->a[0] == -1, "first vector 39 entry 108 call should be (0, -1)");
  c = ih_call_at(4);
  ih_check(c->p[0] == NULL && c->a[0] == 28 && c->a[1] == 1, "vector 39 entry 138 call should be (0, 28, 1)");
  c = ih_call_at(5);
  ih_check(c->p[0] == NULL && c->a[0] == 0, "second vector 39 entry 108 call should be (0, 0)");
  c = ih_call_at(6);
  /* The host writes the value straight into the instance at 56, where check_instance expects it. */
  ih_check(strcmp(c->text, "YEARCUTOFF") == 0 && c->a[0] == 10 && c->a[1] == 0 && c->a[2] == 0 && c->a[3] == 0 &&
               c->p[1] == inst + 56 && c->a[4] == 0 && c->p[2] == t->ctx,
           "vector 39 entry 57 should get (\"YEARCUTOFF\", 10, 0, 0, 0, instance+56, 0, task)");
  c = ih_call_at(7);
  ih_check(c->p[0] == inst + 72, "vector 39 entry 194 should fill instance+72");

  /* In order of allocation: instance state, random stream, the two 256-byte tables and the status
     block. Only the first carries different flags. */
  static const int64_t sizes[5] = {224, 3512, 256, 256, 1048};
  static const int32_t flags[5] = {12294, 8198, 8198, 8198, 8198};
  if (ih_check(t->pool.nblocks == 5, "the first call made %d allocations, expected 5", t->pool.nblocks)) {
    for (int i = 0; i < 5; i++) {
      ih_check(t->pool.blocks[i].size == sizes[i] && t->pool.blocks[i].flags == flags[i],
               "allocation %d of the first call: %" PRId64 " bytes with flags %d, expected %" PRId64 " with %d", i,
               t->pool.blocks[i].size, t->pool.blocks[i].flags, sizes[i], flags[i]);
    }
  }

  /* A later call finds everything in place. */
  ih_calls_reset();
  /* With word 37 set, the creation must not run again: no host call and no further block are
     allowed. */
  int32_t nb = t->pool.nblocks;
  r = -1.0;
  st = ih_call_sysrc(t, &r);
  ih_check(st == 0 && r == 0.0, "second SYSRC: status %d, result %g", st, r);
  ih_check(ih_calls_count() == 0 && t->pool.nblocks == nb, "second SYSRC called the host or allocated");
  ih_check(ih_task_instance(t) == inst, "word 37 changed");

  /* Capacity 64 and an impossible length of -7, so that the expected 0 must have been written by
     the call. The '#' filling below shows any touch of the text. */
  ih_charval cv = {64, -7, NULL};
  char buf[64];
  memset(buf, '#', sizeof buf);
  cv.text = buf;
  st = ih_call_sysmsg(t, &cv);
  ih_check_i64("SYSMSG status", st, 0);
  ih_check_i64("SYSMSG length of a fresh task", cv.length, 0);
  for (int i = 0; i < 64; i++) {
    if (buf[i] != '#') {
      ih_fail("SYSMSG without a message wrote the result text");
      break;
    }
  }
  ih_task_free(t);
}

/* Checks the whole 224-byte record of a fresh task field by field, the zero gaps included. A new
   field in the module therefore shows up as a failure here. host_text must have 8 bytes, and
   trimmed is its length without trailing blanks. */
static void check_instance(ih_task* t, const char* host_text, uint16_t trimmed) {
  uint8_t* inst = ih_task_instance(t);
  ih_check_block("instance state", &t->pool, inst, 224, 12294);
  ih_check_zero("instance bytes 0 to 7", inst, 8);
  ih_check_block("random stream", &t->pool, rdptr(inst, 8), 3512, 8198);
  ih_check_zero("instance bytes 16 to 23", inst + 16, 8);
  ih_check_u64("instance double at 24", rd64(inst, 24), 0xC00921FB54442D18ull);
  ih_check_zero("instance bytes 32 to 47", inst + 32, 16);
  const uint8_t* special = rdptr(inst, 48);
  if (ih_check_block("special-character table", &t->pool, special, 256, 8198)) {
    uint8_t exp[256] = {0};
    const char* chars = " .<(+&!$*);^-/,%|";
    /* The table has one byte per character code, 1 for a listed character and 0 for the rest. That
       makes 17 ones here. */
    for (int i = 0; chars[i]; i++) exp[(uint8_t)chars[i]] = 1;
    ih_check_bytes("special-character table", special, exp, 256);
  }
  ih_check_bytes("YEARCUTOFF at 56", inst + 56, g_yearcutoff, 8);
  const uint8_t* second = rdptr(inst, 64);
  if (ih_check_block("second table", &t->pool, second, 256, 8198)) ih_check_zero("second table", second, 256);
  ih_check_bytes("host text at 72", inst + 72, host_text, 8);
  ih_check_u64("host text length at 80", rd16(inst, 80), trimmed);
  ih_check_zero("instance bytes 82 to 87", inst + 82, 6);
  const uint8_t* sb = rdptr(inst, 88);
  if (ih_check_block("status block", &t->pool, sb, 1048, 8198)) ih_check_zero("status block of a fresh task", sb, 1048);
  ih_check_zero("instance bytes 96 to 223", inst + 96, 128);
}

/* The host text is 8 blank-padded characters. Only trailing blanks are dropped: "AB C    " counts
   4 with its inner blank, an all-blank text counts 0 and a full one 8. */
static void group_instance_fields(void) {
  static const struct {
    const char* text;
    uint16_t trimmed;
  } cases[] = {{"AB C    ", 4}, {"        ", 0}, {"ABCDEFGH", 8}};
  char saved[8];
  /* The text is shared by all tasks of the host, so it is restored at the end for the groups that
     follow. */
  memcpy(saved, g_host_text8, 8);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    memcpy(g_host_text8, cases[i].text, 8);
    ih_task* t = ih_task_started();
    if (t) check_instance(t, cases[i].text, cases[i].trimmed);
    ih_task_free(t);
  }
  memcpy(g_host_text8, saved, 8);
}

static void group_sysmsg(void) {
  ih_task* t = ih_task_started();
  if (!t) return;
  ih_calls_reset();
  /* An outcome is planted directly in the status block instead of provoking one: the text at 16,
     its length at 528 and the code at 532. */
  uint8_t* sb = rdptr(ih_task_instance(t), 88);
  const char* msg = "ERROR: Invalid identifier for this call."; /* 40 characters */
  memcpy(sb + 16, msg, 40);
  wr32(sb, 528, 40);
  wr32(sb, 532, 70021);
  double r = 0;
  ih_check(ih_call_sysrc(t, &r) == 0, "SYSRC status");
  ih_check_bits("SYSRC of a recorded outcome", r, 70021.0);

  char buf[80];
  memset(buf, '#', sizeof buf);
  /* Capacity below the message length: the text must be cut to 10 characters, and the returned
     length must be 10, not 40. */
  ih_charval cv = {10, -1, buf};
  ih_check(ih_call_sysmsg(t, &cv) == 0, "SYSMSG status");
  ih_check_i64("SYSMSG length with capacity 10", cv.length, 10);
  ih_check_bytes("SYSMSG text with capacity 10", buf, msg, 10);
  ih_check(buf[10] == '#', "SYSMSG wrote beyond the capacity of 10");
  /* Reading the message uses it up, including the part that did not fit: the text is blanked and
     the length set to 0. */
  char blanks[40];
  memset(blanks, ' ', 40);
  ih_check_bytes("message text after SYSMSG", sb + 16, blanks, 40);
  ih_check_u64("message length after SYSMSG", rd32(sb, 528), 0);
  /* The code at 532 outlives SYSMSG. r is cleared first so that the earlier 70021 cannot pass for
     a new result. */
  r = 0;
  ih_call_sysrc(t, &r);
  ih_check_bits("SYSRC after SYSMSG", r, 70021.0);
  memset(buf, '#', sizeof buf);
  /* With the message used up, the length must be 0 and the buffer must not even be padded with
     blanks. */
  cv = (ih_charval){40, -1, buf};
  ih_call_sysmsg(t, &cv);
  ih_check_i64("second SYSMSG length", cv.length, 0);
  ih_check(buf[0] == '#', "second SYSMSG wrote text");

  memcpy(sb + 16, "SHORT MESSAGE TEXT", 18);
  /* One less than the 18 characters stored, so the final "T" must not appear. This shows that the
     length word decides and not the text. */
  wr32(sb, 528, 17);
  memset(buf, '#', sizeof buf);
  cv = (ih_charval){40, -1, buf};
  ih_call_sysmsg(t, &cv);
  /* The length reports the 17 characters of the message, although the buffer is filled with blanks
     up to its capacity of 40. */
  ih_check_i64("SYSMSG length with capacity 40", cv.length, 17);
  char exp[40];
  memset(exp, ' ', 40);
  memcpy(exp, "SHORT MESSAGE TEX", 17);
  ih_check_bytes("SYSMSG text padded to the capacity", buf, exp, 40);
  ih_check(buf[40] == '#', "SYSMSG wrote beyond the capacity of 40");
  ih_check(ih_calls_count() == 0, "SYSRC and SYSMSG called the host");
  ih_task_free(t);
}

/* ======================================================================== */
/* Start-up seed option                                                     */
/* ======================================================================== */

static void group_startup_seed(void) {
  /* The expected rules: case and surrounding blanks do not matter, the last of several options
     wins, a bare name counts as 1, the text after the last "=" is the value ("12=34" gives 34),
     and "*" abbreviates the name. A value of 0 counts as no value at all. */
  static const struct {
    const char* text;
    /* Status with which the host delivers the text. With a failing one the text must be ignored,
       even though "RNGSEED=5" is well formed. */
    int32_t status;
    /* A negative value is kept as its 64-bit two's complement: -5 is expected as
       0xFFFFFFFFFFFFFFFB. */
    uint64_t seed; /* 0: automatic */
    /* Whether a value was found, and so whether entries 108 and 138 of vector 39 must be called. */
    int matched;
  } cases[] = {
      {"RNGSEED=1234", 0, 1234, 1},
      {"  nosplash   RNGSEED=77  ", 0, 77, 1},
      {"rngseed=5", 0, 5, 1},
      {"RNGSEED", 0, 1, 1},
      {"RNGSEED=5 RNGSEED=9", 0, 9, 1},
      {"RNGSEED=5 OTHER=9", 0, 5, 1},
      {"RNG*=42", 0, 42, 1},
      {"RNGSEED=12=34", 0, 34, 1},
      {"RNGSEED=-5", 0, 0xFFFFFFFFFFFFFFFBull, 1},
      {"RNGSEED=0", 0, 0, 0},
      {"RNGSEEDX=5", 0, 0, 0},
      {"RNGSEED_X=5", 0, 0, 0},
      {"XRNGSEED=5", 0, 0, 0},
      {"", 0, 0, 0},
      {NULL, 0, 0, 0},
      {"RNGSEED=5", (int32_t)0x80000805, 0, 0},
  };
  /* Makes the automatic seed predictable: rows with seed 0 are expected to end up with 777. */
  ih_kv_set_double("kwbug.RNGSEED", 777.0);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    g_startup_text = cases[i].text;
    g_startup_status = cases[i].status;
    ih_calls_reset();
    ih_task* t = ih_task_started();
    /* Reset before the continue, so that the failing status does not leak into the next case. */
    g_startup_status = 0;
    if (!t) continue;
    const uint8_t* s = ih_task_stream(t);
    const char* shown = cases[i].text ? cases[i].text : "(none)";
    uint64_t exp = cases[i].seed ? cases[i].seed : 777;
    if (s) {
      char what[96];
      snprintf(what, sizeof what, "seed of start-up text \"%s\"", shown);
      ih_check_u64(what, rd64(s, 40), exp);
    }
    /* A found value means exactly two 108 calls and one 138 call, otherwise none of either. */
    int side = ih_count_calls(39, 108) == 2 && ih_count_calls(39, 138) == 1;
    int none = ih_count_calls(39, 108) == 0 && ih_count_calls(39, 138) == 0;
    ih_check(cases[i].matched ? side : none, "start-up text \"%s\": vector 39 entries 108 and 138 %s", shown,
             cases[i].matched ? "not called as expected" : "called although no value was found");
    ih_task_free(t);
  }

  /* The scan reads white space and case from the anchor's tables. */
  static const struct {
    /* Each case changes one byte of a host table. ';' classed as 0x08 is skipped like a blank, so
       the seed is 6; '#' upper-cased to 'R' completes the name and gives 8; '#' classed as 0x04
       stops the name from matching and leaves 777. */
    const char* text;
    uint8_t ch, table_value;
    int upper; /* 1: upper-case table, 0: class table */
    uint64_t seed;
  } tables[] = {{";;RNGSEED=6", ';', 0x08, 0, 6}, {"#NGSEED=8", '#', 'R', 1, 8}, {"RNGSEED#=9", '#', 0x04, 0, 777}};
  for (size_t i = 0; i < sizeof tables / sizeof tables[0]; i++) {
    uint8_t* table = tables[i].upper ? g_upper : g_class;
    /* The tables are shared by the whole host, so the byte is put back as soon as the task has
       started and before anything is checked. */
    uint8_t saved = table[tables[i].ch];
    table[tables[i].ch] = tables[i].table_value;
    g_startup_text = tables[i].text;
    ih_task* t = ih_task_started();
    table[tables[i].ch] = saved;
    if (t && ih_task_stream(t)) {
      char what[96];
      snprintf(what, sizeof what, "seed of \"%s\" with a changed %s table", tables[i].text,
               tables[i].upper ? "upper-case" : "class");
      ih_check_u64(what, rd64(ih_task_stream(t), 40), tables[i].seed);
    }
    ih_task_free(t);
  }
  /* Restores the text that main sets, so that later groups do not see the last case. */
  g_startup_text = "RNGSEED=1234";
}

/* ======================================================================== */
/* Failure paths of the instance creation                                   */
/* ======================================================================== */

static void call_sysrc(void* arg) {
  /* Fits ih_guarded's signature. The result is dropped, as the guarded calls are expected to stop. */
  double r;
  ih_call_sysrc(arg, &r);
}

/* Each case needs a fresh task, because a task whose word 37 is set does not run the creation
   again. */
static void group_instance_failures(void) {
  g_startup_text = "RNGSEED=1234";
  /* No memory for the instance state: fatal stop 1016. */
  ih_task* t = ih_task_new();
  /* Refuses memory in the task's own pool, not in the module pool, so the first allocation of the
     creation already fails. */
  t->pool.fail_size = -1;
  int32_t msg = 0;
  int stopped = ih_guarded(call_sysrc, t, &msg);
  ih_check(stopped && msg == 1016, "no memory for the instance state: expected fatal stop 1016 (stopped %d, %d)",
           stopped, msg);
  /* Nothing may be published when there is no record to point to. */
  ih_check_u64("word 37 after the failed creation", t->area[37], 0);
  ih_task_free(t);

  /* No memory for the stream: the record stays published, partly filled. */
  t = ih_task_new();
  /* Matches the size of the stream alone, so the instance state (224) and the status block (1048)
     are still allocated. */
  t->pool.fail_size = 3512;
  ih_calls_reset();
  double r = -1;
  int32_t st = ih_call_sysrc(t, &r);
  /* SYSRC itself must succeed with 0: a lost stream ends the remaining steps but is not reported
     as a status. */
  ih_check(st == 0 && r == 0.0, "SYSRC without stream memory: status %d, result %g", st, r);
  uint8_t* inst = ih_task_instance(t);
  if (ih_check(inst != NULL, "instance state not published when the stream failed")) {
    ih_check_u64("stream field without memory", rd64(inst, 8), 0);
    ih_check_u64("offset 24 after the failed step 2", rd64(inst, 24), 0);
    ih_check_u64("special table after the failed step 2", rd64(inst, 48), 0);
    ih_check(rdptr(inst, 88) != NULL, "no status block after the failed creation");
    ih_check(ih_count_calls(39, 57) == 0 && ih_count_calls(39, 194) == 0, "steps after the failed stream ran");
    /* The half-filled record is final for this task: a later call finds word 37 set and does not
       retry the missing parts. */
    int32_t nb = t->pool.nblocks;
    ih_call_sysrc(t, &r);
    ih_check(t->pool.nblocks == nb, "a later call initialised again");
  }
  ih_task_free(t);

  /* No memory for the status block: fatal stop 1016 after publishing. */
  t = ih_task_new();
  t->pool.fail_size = 1048;
  /* The status block is the last allocation, so the record is already published when the stop
     happens, unlike in the first case. */
  stopped = ih_guarded(call_sysrc, t, &msg);
  ih_check(stopped && msg == 1016, "no memory for the status block: expected fatal stop 1016");
  ih_check(t->area[37] != 0, "instance state not published before the status block failed");
  ih_task_free(t);

  /* A failing YEARCUTOFF lookup ends the creation after step 3. */
  t = ih_task_new();
  g_yearcutoff_status = (int32_t)0x80000805;
  ih_calls_reset();
  st = ih_call_sysrc(t, &r);
  /* Reset before the checks, since the lookup status is shared by all later tasks. */
  g_yearcutoff_status = 0;
  inst = ih_task_instance(t);
  ih_check(st == 0 && r == 0.0, "SYSRC after a failed YEARCUTOFF lookup: status %d, result %g", st, r);
  if (inst) {
    ih_check(rdptr(inst, 8) != NULL, "stream missing after a failed YEARCUTOFF lookup");
    ih_check_u64("offset 24 after a failed YEARCUTOFF lookup", rd64(inst, 24), 0xC00921FB54442D18ull);
    /* The lookup comes after the stream and the value at 24, which must therefore be there, and
       before both tables and the host text, which must still be zero. */
    ih_check(rd64(inst, 48) == 0 && rd64(inst, 64) == 0 && rd64(inst, 72) == 0,
             "steps 5 to 7 ran after a failed YEARCUTOFF lookup");
    ih_check(ih_count_calls(39, 194) == 0, "vector 39 entry 194 called after a failed YEARCUTOFF lookup");
  }
  ih_task_free(t);
}

/* ======================================================================== */
/* A second anchor                                                          */
/* ======================================================================== */

static void group_reanchor(void) {
  static void* anchor2[128];
  static void* platform2[40];
  /* This pool is a local variable, so the module must be back on g_anchor before the function
     returns; the later mcn_main call below does that. */
  ih_pool pool2;
  ih_pool_init(&pool2, "module2");
  /* Starts from full copies, so the second anchor differs from the first only in its module pool
     (word 10) and its platform table (word 82), in which only entry 26 is exchanged. */
  memcpy(anchor2, g_anchor, sizeof anchor2);
  memcpy(platform2, g_platform, sizeof platform2);
  platform2[26] = g_msgsvc2;
  anchor2[10] = &pool2;
  anchor2[82] = platform2;

  const void* b = g_mcn_main(anchor2, NULL);
  ih_check(b == g_image, "mcn_main with a second anchor returned another block");
  int64_t before = g_module_pool.alloc_calls;
  void* reg = g_provider(1);
  /* Both halves are needed: the record must come from the new pool, and the old pool's counter
     must not move. */
  ih_check(reg && ih_pool_find(&pool2, reg) && g_module_pool.alloc_calls == before,
           "after a second mcn_main the provider does not allocate from the new anchor's module pool");
  /* The new task is created under the second anchor, so its stream must hold the second message
     service at offset 128. */
  ih_task* t = ih_task_started();
  if (t && ih_task_stream(t)) {
    ih_check(rdptr(ih_task_stream(t), 128) == g_msgsvc2,
             "the stream's message service is not the one of the new anchor's platform services table");
  }
  ih_task_free(t);

  /* Checks that the switch also works backwards, and restores the state that the stream, dataset
     and external-file groups run with. */
  b = g_mcn_main(g_anchor, NULL);
  ih_check(b == g_image, "mcn_main with the first anchor again returned another block");
  int64_t before2 = pool2.alloc_calls;
  reg = g_provider(1);
  ih_check(reg && ih_pool_find(&g_module_pool, reg) && pool2.alloc_calls == before2,
           "after mcn_main with the first anchor the provider does not allocate from its pool");
  t = ih_task_started();
  if (t && ih_task_stream(t)) {
    ih_check(rdptr(ih_task_stream(t), 128) == g_msgsvc, "the stream's message service is not the first anchor's");
  }
  ih_task_free(t);
  /* Comes last, when the module no longer uses this pool. */
  ih_pool_release_all(&pool2);
}

/* ======================================================================== */

void ih_frame_groups(void) {
  /* The order matters: this must come before the first mcn_main call, and it fills the copy that
     the next two groups compare with. Later groups build on g_image, g_provider and g_impl in
     turn. */
  ih_run_group("kwvercn1 copies the version block before start-up", group_kwvercn1);
  ih_run_group("mcn_main returns the image information block", group_image);
  ih_run_group("version block contents", group_version);
  ih_run_group("module list and module descriptor", group_descriptor);
  /* Set by group_descriptor; the provider groups would otherwise call through a null pointer. */
  if (!g_provider) return;
  ih_run_group("provider mode 1: registration record and catalogue", group_provider_catalogue);
  ih_run_group("provider mode 2: implementation table", group_provider_table);
  ih_run_group("provider: other modes give nothing", group_provider_other_modes);
  ih_run_group("provider: no memory stops fatally", group_provider_no_memory);
  /* Set by group_provider_table; from here on module functions are called. */
  if (!g_impl) return;
  ih_run_group("first call of a task: instance creation, SYSRC and SYSMSG", group_first_call);
  ih_run_group("instance state published as word 37", group_instance_fields);
  ih_run_group("SYSRC and SYSMSG report a recorded outcome", group_sysmsg);
  ih_run_group("start-up seed option", group_startup_seed);
  ih_run_group("instance creation failure paths", group_instance_failures);
  ih_run_group("a second anchor replaces the first", group_reanchor);
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    /* Without such an argument the path stays NULL; with several, the last one wins. */
    if (strncmp(argv[i], "--", 2) != 0) g_cli_path = argv[i];
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  ih_host_init();
  /* Gives the tasks started from here on a fixed seed unless a group sets another text, which
     keeps the random streams repeatable. */
  g_startup_text = "RNGSEED=1234";
  ih_run_group("module loads and exports only mcn_main and kwvercn1", group_load);
  if (g_loaded) {
    printf("[----------] module %s\n", ih_module_path());
    ih_frame_groups();
    /* Tested again here because ih_frame_groups can return early without a table. */
    if (g_impl) ih_stream_groups();
    if (g_impl) ih_dataset_groups();
    if (g_impl) ih_extfile_groups();
  }
  /* Runs even if the module did not load, so that the failure still decides the exit code. The
     code is taken before the host is shut down. */
  int rc = ih_finish();
  ih_host_shutdown();
  return rc;
}
