// vh_dsfile.cpp - member files: validation of the layout.
// docs/dataset-format.md is the layout's reference; the offsets in
// vh_dsfile_internal.h must agree with it.  Reading is in
// vh_dsfile_read.cpp, writing in vh_dsfile_write.cpp, libraries and
// generations in vh_dsfile_library.cpp.
#include "host/dataset/vh_dsfile_internal.h"

#include <algorithm>
#include <unordered_set>

namespace vh::dsfile::detail {

// ---- validation ------------------------------------------------------------

namespace {

// Declared here so Parse can call them before their bodies appear. The unnamed namespace further
// down is the same one reopened, so a definition there must match its signature here or the call
// fails to link.
bool ParseData(MemberFile::State* s, const Reporter& r);
bool ParseView(MemberFile::State* s, const Reporter& r);
bool ParseCatalog(MemberFile::State* s, const Reporter& r);

}  // namespace

// The checks run from the outside in, and each makes the next one meaningful: magic, common header
// length, version, byte order, file size, then kind and descriptor size. The kind's own parser
// then fills the state as it goes, so after a failure s can hold partly read contents and only a
// true result makes them usable.
bool Parse(MemberFile::State* s, const Reporter& r) {
    const uint8_t* p = s->data;
    const size_t n = s->size;
    if (n < sizeof kMagic) {
        // A file cut off inside the magic still matches its first n bytes, so it is reported as
        // truncated rather than foreign. The n > 0 test keeps an empty file out of this branch,
        // since a comparison of zero bytes would count as a match.
        if (n > 0 && std::memcmp(p, kMagic, n) == 0) {
            return r.Fail(Status::kTruncated, "truncated: " + Num(n) + " bytes, shorter than the header");
        }
        return r.Fail(Status::kNotMember, n == 0 ? "empty file, not a member file" : "not a member file (no magic)");
    }
    if (std::memcmp(p, kMagic, sizeof kMagic) != 0) return r.Fail(Status::kNotMember, "not a member file (bad magic)");
    if (n < kCommonSize) {
        return r.Fail(Status::kTruncated, "truncated: " + Num(n) + " bytes, shorter than the header");
    }
    // The version is judged before the later fields, so a file in another format version gets
    // kVersion and not a corruption message about fields that may mean something else there.
    uint16_t version = Get16(p + kOffVersion);
    if (version != kVersion) {
        return r.Fail(Status::kVersion, "format version " + Num(version) + ", this reader knows version 1");
    }
    uint32_t tag = Get32(p + kOffByteOrder);
    if (tag != kByteOrderTag) return r.Corrupt("bad byte-order tag" + At(kOffByteOrder));
    // The two mismatches get different statuses. With 1000 declared, a 900-byte file is truncated,
    // while an 1100-byte file is corrupt with 100 bytes after its end. Past this point n equals
    // the declared size.
    uint64_t declared = Get64(p + kOffFileSize);
    if (declared > n) {
        return r.Fail(Status::kTruncated,
                      "truncated: " + Num(n) + " bytes, the header says " + Num(declared));
    }
    if (declared < n) return r.Corrupt(Num(n - declared) + " bytes after the end the header gives");
    if (Get32(p + kOffReserved) != 0) return r.Corrupt("reserved header word is not zero" + At(kOffReserved));
    uint16_t kind = Get16(p + kOffKind);
    size_t descSize = 0;
    switch (kind) {
        case 1: descSize = kDataDescSize; break;
        case 2: descSize = kViewDescSize; break;
        case 3: descSize = kCatDescSize; break;
        default: return r.Corrupt("unknown member kind " + Num(kind) + At(kOffKind));
    }
    uint32_t claimed = Get32(p + kOffDescSize);
    if (claimed != descSize) {
        return r.Corrupt("descriptor size " + Num(claimed) + ", expected " + Num(descSize) + At(kOffDescSize));
    }
    // Once this holds, the kind parsers read the fixed descriptor fields without further length
    // checks, so a field added to a descriptor must also be counted in its size constant.
    if (n < descSize) return r.Corrupt("file of " + Num(n) + " bytes is shorter than its descriptor");
    s->type = static_cast<MemberType>(kind);
    switch (s->type) {
        case MemberType::kData: return ParseData(s, r);
        case MemberType::kView: return ParseView(s, r);
        case MemberType::kCatalog: return ParseCatalog(s, r);
    }
    // Not reached, because the switch on kind above lets through just 1, 2 and 3. It gives the
    // function a return value after a switch without a default.
    return false;
}

namespace {

// Works in dependency order: counts, section bounds, attributes, variables, sort keys, deleted
// marks. Tables are indexed only after CheckSection has accepted their offsets, so moving a loop
// above its section check would read through unchecked offsets.
bool ParseData(MemberFile::State* s, const Reporter& r) {
    const uint8_t* p = s->data;
    const uint64_t n = s->size;
    uint64_t nobs = Get64(p + kDNobs), ndel = Get64(p + kDNdel);
    uint32_t nvars = Get32(p + kDNvars), entrySize = Get32(p + kDVarEntrySize), reclen = Get32(p + kDReclen);
    uint32_t nkeys = Get32(p + kDNkeys);
    uint64_t varOff = Get64(p + kDVarOff), keyOff = Get64(p + kDKeyOff), bitmapOff = Get64(p + kDBitmapOff),
             recordsOff = Get64(p + kDRecordsOff);

    if (nvars > kMaxVariables) return r.Corrupt("variable count " + Num(nvars) + " exceeds " + Num(kMaxVariables));
    if (entrySize != kVarEntrySize) {
        return r.Corrupt("variable entry size " + Num(entrySize) + ", expected 384" + At(kDVarEntrySize));
    }
    // Keys name distinct variables, so there can't be more of them than variables. This also
    // bounds keySize below, as nkeys inherits the limit on nvars.
    if (nkeys > nvars) return r.Corrupt("sort key count " + Num(nkeys) + " exceeds the variable count " + Num(nvars));
    if (ndel > nobs) return r.Corrupt("deleted count " + Num(ndel) + " exceeds the observation count " + Num(nobs));
    if (reclen > kMaxRecordLength) return r.Corrupt("record length " + Num(reclen) + " too large");

    // Sizes, overflow-checked, then each section inside the file and where
    // the canonical layout puts it.
    uint64_t varSize = static_cast<uint64_t>(nvars) * kVarEntrySize;  // <= 2^20 * 384
    uint64_t keySize = static_cast<uint64_t>(nkeys) * kSortKeySize;
    // One bit per observation, rounded up: 17 observations give 2 + 1 = 3 bytes. The usual (nobs +
    // 7) / 8 would wrap for counts near 2^64, and nobs has no upper limit yet.
    uint64_t bitmapSize = nobs / 8 + (nobs % 8 != 0);
    uint64_t recordsSize = 0;
    // With a record length of 0 the product is 0 for any nobs, so then it is the bitmap section,
    // not the records, that ties the count to the file's size.
    if (!Mul(nobs, reclen, &recordsSize)) {
        return r.Corrupt("observation count " + Num(nobs) + " times record length " + Num(reclen) + " overflows");
    }
    // Running end of the sections accepted so far. It grows by a size only after CheckSection has
    // passed that section, so it stays within n.
    uint64_t expect = kDataDescSize;
    if (!CheckSection(r, "variable table", varOff, varSize, n, expect)) return false;
    expect += varSize;
    if (!CheckSection(r, "sort key table", keyOff, keySize, n, expect)) return false;
    expect += keySize;
    if (!CheckSection(r, "deleted-observation bitmap", bitmapOff, bitmapSize, n, expect)) return false;
    expect += bitmapSize;
    uint64_t bitmapEnd = expect;
    // Records start at the next multiple of 8 from the start of the file: 821 becomes 824, and 824
    // stays. bitmapEnd keeps the unrounded value so that the up to 7 padding bytes can be checked
    // below.
    expect = (expect + 7) & ~uint64_t{7};  // expect <= n here, so no overflow
    if (!CheckSection(r, "observation records", recordsOff, recordsSize, n, expect)) return false;
    if (recordsOff + recordsSize != n) {
        return r.Corrupt(Num(n - recordsOff - recordsSize) + " bytes after the last observation");
    }
    if (!AllZero(p + bitmapEnd, recordsOff - bitmapEnd)) {
        return r.Corrupt("padding before the records is not zero" + At(bitmapEnd));
    }

    // Attributes.
    DataSetAttributes& a = s->attrs;
    a.created = GetF64(p + kDCreated);
    a.modified = GetF64(p + kDModified);
    a.genmax = Get32(p + kDGenmax);
    a.nextgen = Get32(p + kDNextgen);
    a.passwordFlags = Get32(p + kDPassword);
    a.auditFlags = Get32(p + kDAudit);
    // Both enums have uint8_t as their underlying type, so the cast keeps any byte as it is, even
    // one that names no enumerator. No range is tested here; the filled attributes go to
    // CheckAttributes after the sort keys are read.
    a.sortLevel = static_cast<SortLevel>(p[kDSortLevel]);
    a.charset = static_cast<CharSet>(p[kDCharset]);
    if (!AllZero(p + kDReserved, kDType - kDReserved)) return r.Corrupt("reserved bytes not zero" + At(kDReserved));
    // The || chain stops at the first text that fails. The label's length is a 16-bit field
    // because its limit of 256 doesn't fit in one byte; the other lengths here take one byte each.
    if (!ReadText(r, p, kDType, kMaxTypeLength, p[kDTypeLen], Rule::kPrintable, "type", 0, &a.type) ||
        !ReadText(r, p, kDEncoding, kMaxShortText, p[kDEncodingLen], Rule::kPrintable, "encoding", 0, &a.encoding) ||
        !ReadText(r, p, kDRepr, kMaxShortText, p[kDReprLen], Rule::kPrintable, "data representation", 0,
                  &a.representation) ||
        !ReadText(r, p, kDSortSeq, kMaxShortText, p[kDSortSeqLen], Rule::kPrintable, "sort sequence", 0,
                  &a.sortSequence) ||
        !ReadText(r, p, kDCompr, kMaxShortText, p[kDComprLen], Rule::kPrintable, "compression", 0, &a.compression) ||
        !ReadText(r, p, kDLabel, kMaxLabelLength, Get16(p + kDLabelLen), Rule::kFree, "label", 0, &a.label)) {
        return false;
    }

    // Variables.
    s->vars.resize(nvars);
    s->varIndex.reserve(nvars);
    // Sum of the lengths so far, which is where the next variable must start. 64 bits are needed:
    // up to 2^20 lengths below 2^32 stay under 2^52 but could wrap a 32-bit sum.
    uint64_t offset = 0;
    for (uint32_t i = 0; i < nvars; ++i) {
        // Position in the file, used for messages, while e points at the same entry for reading.
        // For the third variable (i = 2) it is varOff + 768.
        size_t at = static_cast<size_t>(varOff) + static_cast<size_t>(i) * kVarEntrySize;
        const uint8_t* e = p + at;
        std::string where = "variable " + Num(i + 1);
        Variable& v = s->vars[i];
        v.type = static_cast<VarType>(e[kVType]);
        if ((e[kVFlags] & ~kVarFlagNotTranscoded) != 0) return r.Corrupt(where + ": unknown flags" + At(at + kVFlags));
        v.notTranscoded = (e[kVFlags] & kVarFlagNotTranscoded) != 0;
        v.length = Get32(e + kVLength);
        v.offset = Get32(e + kVOffset);
        v.formatWidth = Get16(e + kVFormatW);
        v.formatDecimals = Get16(e + kVFormatD);
        v.informatWidth = Get16(e + kVInformatW);
        v.informatDecimals = Get16(e + kVInformatD);
        if (e[kVReserved1] != 0 || !AllZero(e + kVReserved2, kVarEntrySize - kVReserved2)) {
            return r.Corrupt(where + ": reserved bytes not zero" + At(at));
        }
        if (!ReadText(r, e, kVName, kMaxNameLength, e[kVNameLen], Rule::kName, where + " name", at, &v.name) ||
            !ReadText(r, e, kVFormat, kMaxNameLength, e[kVFormatLen], Rule::kFormat, where + " format", at,
                      &v.format) ||
            !ReadText(r, e, kVInformat, kMaxNameLength, e[kVInformatLen], Rule::kFormat, where + " informat", at,
                      &v.informat) ||
            !ReadText(r, e, kVLabel, kMaxLabelLength, Get16(e + kVLabelLen), Rule::kFree, where + " label", at,
                      &v.label)) {
            return false;
        }
        std::string problem = CheckVariable(v);
        if (!problem.empty()) return r.Corrupt(where + " (" + v.name + "): " + problem + At(at));
        // Variables are packed in table order with no gaps or overlaps. Lengths 8, 20 and 8
        // require offsets 0, 8 and 28, and then a record length of 36.
        if (v.offset != offset) {
            return r.Corrupt(where + " (" + v.name + "): record offset " + Num(v.offset) + ", expected " + Num(offset) +
                             At(at + kVOffset));
        }
        offset += v.length;
        // emplace leaves an existing key alone and returns false in second, which is how a
        // repeated name is found. The stored index is 0-based, unlike the 1-based numbers in
        // messages and sort keys.
        if (!s->varIndex.emplace(v.name, static_cast<int32_t>(i)).second) {
            return r.Corrupt(where + ": name " + v.name + " repeats an earlier variable" + At(at));
        }
    }
    // Together with the offset check this keeps every variable inside its record. A data set
    // without variables must therefore have record length 0.
    if (offset != reclen) {
        return r.Corrupt("record length " + Num(reclen) + ", the variables' lengths add up to " + Num(offset) +
                         At(kDReclen));
    }

    // Sort keys.
    a.sortKeys.resize(nkeys);
    for (uint32_t k = 0; k < nkeys; ++k) {
        size_t at = static_cast<size_t>(keyOff) + static_cast<size_t>(k) * kSortKeySize;
        const uint8_t* e = p + at;
        // A key is a 4-byte variable number, then a direction byte (0 ascending, 1 descending),
        // then three bytes that must be zero.
        if (e[4] > 1) return r.Corrupt("sort key " + Num(k + 1) + ": direction " + Num(e[4]) + At(at + 4));
        if (!AllZero(e + 5, 3)) return r.Corrupt("sort key " + Num(k + 1) + ": reserved bytes not zero" + At(at));
        a.sortKeys[k] = SortKey{Get32(e), e[4] == 1};
    }
    // Has to follow the key loop: the variable numbers were copied without a range check, and
    // nvars is passed along for judging them.
    std::string problem = CheckAttributes(a, nvars);
    if (!problem.empty()) return r.Corrupt(problem);

    // Deleted marks: unused bits zero, and as many set as the count says.
    const uint8_t* bitmap = p + bitmapOff;
    // Bits are used from the lowest up. For 11 observations the last byte may use bits 0 to 2, so
    // shifting it right by 3 must leave 0. The nobs % 8 test also keeps an empty bitmap from being
    // indexed at -1.
    if (nobs % 8 != 0 && (bitmap[bitmapSize - 1] >> (nobs % 8)) != 0) {
        return r.Corrupt("bits past the last observation set in the deleted-observation bitmap" +
                         At(bitmapOff + bitmapSize - 1));
    }
    uint64_t marked = 0;
    for (uint64_t i = 0; i < bitmapSize; ++i) marked += static_cast<uint64_t>(std::popcount(bitmap[i]));
    if (marked != ndel) {
        return r.Corrupt("deleted count " + Num(ndel) + ", the bitmap marks " + Num(marked) + At(kDNdel));
    }

    // Set last, so the counts and pointers appear only once everything has passed. bitmap and
    // records point into s->data and are not copies, so those bytes must outlive their use.
    s->nobs = nobs;
    s->ndel = ndel;
    s->reclen = reclen;
    s->bitmap = bitmap;
    s->records = p + recordsOff;
    return true;
}

// Reads the source's name and dates, then four texts that must follow the descriptor back to back.
// The strings are copied into the view definition, unlike a data set's records, which stay in
// place.
bool ParseView(MemberFile::State* s, const Reporter& r) {
    const uint8_t* p = s->data;
    const uint64_t n = s->size;
    ViewDefinition& w = s->viewDef;
    if (!AllZero(p + kWReserved, kWLibref - kWReserved)) return r.Corrupt("reserved bytes not zero" + At(kWReserved));
    if (!ReadText(r, p, kWLibref, kMaxLibrefLength, p[kWLibrefLen], Rule::kLibref, "source library reference", 0,
                  &w.libref) ||
        !ReadText(r, p, kWMember, kMaxNameLength, p[kWMemberLen], Rule::kMemberRef, "source member", 0, &w.member)) {
        return false;
    }
    w.created = GetF64(p + kWCreated);
    w.modified = GetF64(p + kWModified);
    // The order here is the order of the references in the descriptor and of the texts in the
    // file. Swapping two rows would load one clause as another without any error.
    const std::pair<const char*, std::string*> texts[] = {
        {"WHERE text", &w.where}, {"KEEP text", &w.keep}, {"DROP text", &w.drop}, {"RENAME text", &w.rename}};
    uint64_t expect = kViewDescSize;
    for (size_t k = 0; k < 4; ++k) {
        // Each reference holds an 8-byte offset, a 4-byte length and a 4-byte reserved word.
        const uint8_t* ref = p + kWTexts + k * kWTextRefSize;
        uint64_t off = Get64(ref);
        uint32_t len = Get32(ref + 8);
        if (Get32(ref + 12) != 0) return r.Corrupt(std::string(texts[k].first) + ": reserved word not zero");
        if (len > kMaxViewText) {
            return r.Corrupt(std::string(texts[k].first) + " length " + Num(len) + " exceeds " + Num(kMaxViewText));
        }
        if (!CheckSection(r, texts[k].first, off, len, n, expect)) return false;
        texts[k].second->assign(reinterpret_cast<const char*>(p + off), len);
        if (HasNul(*texts[k].second)) return r.Corrupt(std::string(texts[k].first) + " contains a NUL byte" + At(off));
        // An empty text leaves expect where it is. Lengths 10, 0, 5 and 0 move it from the
        // descriptor's end D to D+10, D+10, D+15 and D+15, which must then be the file size.
        expect += len;
    }
    if (expect != n) return r.Corrupt(Num(n - expect) + " bytes after the last text");
    return true;
}

// A catalog is its descriptor followed by one table of fixed-size entries that runs to the end of
// the file. Entries are checked in the order stored and are not sorted here.
bool ParseCatalog(MemberFile::State* s, const Reporter& r) {
    const uint8_t* p = s->data;
    const uint64_t n = s->size;
    Catalog& c = s->catalog;
    uint32_t count = Get32(p + kCCount), entrySize = Get32(p + kCEntrySize);
    uint64_t tableOff = Get64(p + kCTableOff);
    if (entrySize != kEntrySize) return r.Corrupt("entry size " + Num(entrySize) + ", expected 320" + At(kCEntrySize));
    uint64_t tableSize = static_cast<uint64_t>(count) * kEntrySize;  // < 2^41
    if (!CheckSection(r, "entry table", tableOff, tableSize, n, kCatDescSize)) return false;
    if (tableOff + tableSize != n) return r.Corrupt(Num(n - tableOff - tableSize) + " bytes after the last entry");
    c.created = GetF64(p + kCCreated);
    c.modified = GetF64(p + kCModified);
    // Comes after the table's bounds check, so the 32-bit count can't ask for more entries than
    // the file has bytes for.
    c.entries.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = static_cast<size_t>(tableOff) + static_cast<size_t>(i) * kEntrySize;
        const uint8_t* e = p + at;
        std::string where = "entry " + Num(i + 1);
        CatalogEntry& x = c.entries[i];
        if (!AllZero(e + kEReserved, kECreated - kEReserved)) {
            return r.Corrupt(where + ": reserved bytes not zero" + At(at + kEReserved));
        }
        if (!ReadText(r, e, kEName, kMaxNameLength, e[kENameLen], Rule::kName, where + " name", at, &x.name) ||
            !ReadText(r, e, kEType, kMaxTypeLength, e[kETypeLen], Rule::kEntryType, where + " type", at, &x.type) ||
            !ReadText(r, e, kEDesc, kMaxLabelLength, Get16(e + kEDescLen), Rule::kFree, where + " description", at,
                      &x.description)) {
            return false;
        }
        x.created = GetF64(e + kECreated);
        x.modified = GetF64(e + kEModified);
        // Each entry must be strictly greater than the one before, so this one comparison refuses
        // both disorder and duplicates: after A.X and B.X, a second B.X fails. The entry's name
        // and type must be read before this runs.
        if (i > 0 && !EntryLess(c.entries[i - 1], x)) {
            return r.Corrupt(where + " (" + x.name + "." + x.type + ") is out of order or repeated" + At(at));
        }
    }
    return true;
}

}  // namespace

}  // namespace vh::dsfile::detail
