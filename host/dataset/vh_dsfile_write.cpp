// vh_dsfile_write.cpp - member files: the data set writer, views, catalogs and the
// replacement of member files.
#include "host/dataset/vh_dsfile_internal.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_set>

#include "host/files/vh_replace.h"

namespace vh::dsfile {

using namespace detail;

// ---- serialization ---------------------------------------------------------

namespace {

// Fills in the header shared by the data, view and catalog members. The buffer must already have
// its final size, because out->size() is stored as the file size. Bytes between the fields are not
// touched here, so the callers zero the buffer first.
void PutHeader(std::vector<uint8_t>* out, MemberType type, size_t descSize) {
    uint8_t* p = out->data();
    std::memcpy(p, kMagic, sizeof kMagic);
    Put16(p + kOffKind, static_cast<uint16_t>(type));
    Put16(p + kOffVersion, kVersion);
    Put32(p + kOffByteOrder, kByteOrderTag);
    Put64(p + kOffFileSize, out->size());
    Put32(p + kOffDescSize, static_cast<uint32_t>(descSize));
}

// The serialized image goes through the reader's checks: what a writer
// produces, the reader accepts.
bool SelfCheck(const std::vector<uint8_t>& bytes, const char* what, Error* error) {
    if (ValidateBytes(bytes, what, error)) return true;
    // The check may report a status meant for a damaged file. Here the bytes came from the
    // caller's own values, so the status becomes a bad argument while the message stays.
    if (error) error->status = Status::kBadArgument;
    return false;
}

// Writes member `member` of `type` in `dir` from the bytes `serialize`
// makes; an error of theirs names the file.
template <class Serialize>
bool WriteMember(const std::string& dir, std::string_view member, MemberType type, const char* noun, Error* error,
                 Serialize&& serialize) {
    return Guard(error, dir, [&]() -> bool {
        // An empty path is how MemberPath reports a name that cannot be a member name, so this
        // test comes before any serializing.
        std::string path = MemberPath(dir, member, type);
        if (path.empty()) {
            return Fail(error, Status::kBadName, "\"" + std::string(member) + "\" is not a " + noun + " name");
        }
        std::vector<uint8_t> bytes;
        // The whole image is built and checked in memory before the file system is touched, so a
        // failing serializer leaves an existing member as it was.
        if (!serialize(&bytes)) {
            if (error) error->message = path + ": " + error->message;
            return false;
        }
        return WriteMemberFile(path, bytes, error);
    });
}

}  // namespace

// ---- data set writer -------------------------------------------------------

bool DataSetWriter::AddVariable(Variable v, Error* error) {
    // Nothing in the writer changes until every check has passed, so a refused variable leaves the
    // layout as it was and the caller can go on with another.
    return Guard(error, "data set", [&]() -> bool {
        // Upper-cased before the checks, so that the comparison with the earlier names below
        // ignores case: "Age" after "AGE" is refused as a duplicate.
        v.name = UpperText(v.name);
        v.format = UpperText(v.format);
        v.informat = UpperText(v.informat);
        const std::string who = "variable " + v.name;
        // Stored records lie end to end at a stride of recordLength_. A further variable would
        // change the stride and misplace every cell already written.
        if (nobs_ != 0) return Fail(error, Status::kBadArgument, who + ": observations exist, the layout is fixed");
        std::string problem = CheckVariable(v);
        if (!problem.empty()) return Fail(error, Status::kBadArgument, who + ": " + problem);
        if (vars_.size() >= kMaxVariables) return Fail(error, Status::kBadArgument, who + ": too many variables");
        for (const Variable& o : vars_) {
            if (o.name == v.name) return Fail(error, Status::kBadArgument, who + ": name already used");
        }
        // Compared with the room that is left rather than by adding first, so the sum cannot wrap
        // around. The check also keeps recordLength_ at or below the limit, so the subtraction
        // stays non-negative.
        if (v.length > kMaxRecordLength - recordLength_) {
            return Fail(error, Status::kBadArgument, who + ": the record would be too long");
        }
        // Variables are packed without gaps. Lengths 8, 3 and 8 get the offsets 0, 8 and 11 and
        // make a record of 19 bytes, so a cell can start at any byte.
        v.offset = recordLength_;
        recordLength_ += v.length;
        vars_.push_back(std::move(v));
        Ok(error);
        return true;
    });
}

// Adds one observation with every cell missing or blank. It reports no number: the new observation
// is nobs_ - 1, counted from zero, as Append uses it.
bool DataSetWriter::AddObservation(Error* error) {
    return Guard(error, "data set", [&]() -> bool {
        // Both grow by doubling: reserving one more each time copied them
        // whole for every observation.  Reserved first, so that nothing
        // below fails half-way.
        size_t at = records_.size();
        if (deleted_.size() == deleted_.capacity()) deleted_.reserve(std::max<size_t>(64, deleted_.size() * 2));
        // With records of 19 bytes, and reserve granting just what is asked, the capacity goes 19,
        // 38, 76, 152. The max matters for the first record, where doubling a capacity of zero
        // would give nothing.
        if (records_.capacity() - at < recordLength_) {
            records_.reserve(std::max<size_t>(at + recordLength_, records_.capacity() * 2));
        }
        records_.resize(at + recordLength_);
        uint8_t* rec = records_.data() + at;
        // Each cell gets a defined value at once, so a variable the caller never sets is written
        // as missing or blank and not as zero bytes.
        for (const Variable& v : vars_) {
            if (v.type == VarType::kNumeric) {
                Put64(rec + v.offset, kMissingBits);
            } else {
                std::memset(rec + v.offset, ' ', v.length);
            }
        }
        // The flag and the count move together with the record: deleted_ holds nobs_ entries and
        // records_ holds nobs_ * recordLength_ bytes. The cell setters and Serialize index by that
        // rule without checking it again.
        deleted_.push_back(0);
        ++nobs_;
        Ok(error);
        return true;
    });
}

// Guards the address arithmetic of the setters. Both numbers count from zero, and `type` is the
// type the caller wants to store.
bool DataSetWriter::CheckCell(uint64_t obs, uint32_t var, VarType type, Error* error) const {
    if (obs >= nobs_) return Fail(error, Status::kBadArgument, "observation " + Num(obs) + " does not exist");
    if (var >= vars_.size()) return Fail(error, Status::kBadArgument, "variable index " + Num(var) + " does not exist");
    if (vars_[var].type != type) {
        // The wanted type did not match, so the variable has the other one, and that is the one
        // the message names: storing a number in a character variable says "is character".
        return Fail(error, Status::kBadArgument,
                    "variable " + vars_[var].name + " is " + (type == VarType::kNumeric ? "character" : "numeric"));
    }
    return true;
}

bool DataSetWriter::SetNumber(uint64_t obs, uint32_t var, double value, Error* error) {
    return Guard(error, "data set", [&]() -> bool {
        if (!CheckCell(obs, var, VarType::kNumeric, error)) return false;
        // The cell is found by arithmetic alone. With a record length of 19, observation 2 and
        // offset 11, the value starts at byte 2 * 19 + 11 = 49.
        PutF64(records_.data() + obs * recordLength_ + vars_[var].offset, value);
        Ok(error);
        return true;
    });
}

bool DataSetWriter::SetChars(uint64_t obs, uint32_t var, std::string_view value, Error* error) {
    return Guard(error, "data set", [&]() -> bool {
        if (!CheckCell(obs, var, VarType::kCharacter, error)) return false;
        const Variable& v = vars_[var];
        uint8_t* p = records_.data() + obs * recordLength_ + v.offset;
        // A value that is too long is cut without an error: "ABCDE" in a variable of length 3 is
        // stored as "ABC".
        size_t n = std::min<size_t>(value.size(), v.length);
        std::memcpy(p, value.data(), n);
        // The rest of the cell is blanked even when it held a longer value before, so "A" written
        // over "XYZ" leaves "A" and two blanks.
        std::memset(p + n, ' ', v.length - n);
        Ok(error);
        return true;
    });
}

// Checks the count and the type of all the values before adding anything, so a mismatch leaves no
// half-filled observation behind.
bool DataSetWriter::Append(std::span<const Value> values, Error* error) {
    return Guard(error, "data set", [&]() -> bool {
        if (values.size() != vars_.size()) {
            return Fail(error, Status::kBadArgument,
                        Num(values.size()) + " values for " + Num(vars_.size()) + " variables");
        }
        for (size_t i = 0; i < values.size(); ++i) {
            bool chars = std::holds_alternative<std::string_view>(values[i]);
            // A value that is not text has to meet a numeric variable, and text a character one.
            // The loop further down relies on this when it picks a setter for each value.
            if (chars != (vars_[i].type == VarType::kCharacter)) {
                return Fail(error, Status::kBadArgument, "value " + Num(i + 1) + " does not match the type of " +
                                                             vars_[i].name);
            }
        }
        if (!AddObservation(error)) return false;
        const uint64_t obs = nobs_ - 1;
        for (uint32_t i = 0; i < values.size(); ++i) {
            if (const double* d = std::get_if<double>(&values[i])) {
                // No error is passed and the result is not looked at: the observation was just
                // added, and the index and type were checked above.
                SetNumber(obs, i, *d);
            } else {
                SetChars(obs, i, std::get<std::string_view>(values[i]));
            }
        }
        Ok(error);
        return true;
    });
}

// Only the flag changes. The record keeps its bytes and its number, still counts in nobs_, and can
// be brought back with `deleted` false.
bool DataSetWriter::MarkDeleted(uint64_t obs, bool deleted, Error* error) {
    return Guard(error, "data set", [&]() -> bool {
        if (obs >= nobs_) return Fail(error, Status::kBadArgument, "observation " + Num(obs) + " does not exist");
        deleted_[obs] = deleted ? 1 : 0;
        Ok(error);
        return true;
    });
}

// Lays the image out as descriptor, variable table, sort keys, deletion bitmap and records, in
// that order. All offsets are worked out first, the buffer is then sized once, and the parts are
// filled in.
bool DataSetWriter::Serialize(const DataSetAttributes& a, std::vector<uint8_t>* out, Error* error) const {
    std::string problem = CheckAttributes(a, vars_.size());
    if (!problem.empty()) return Fail(error, Status::kBadArgument, "data set attributes: " + problem);
    const uint64_t nvars = vars_.size(), nkeys = a.sortKeys.size();
    const uint64_t varOff = kDataDescSize;
    const uint64_t keyOff = varOff + nvars * kVarEntrySize;
    const uint64_t bitmapOff = keyOff + nkeys * kSortKeySize;
    // One bit per observation, rounded up to whole bytes: 0 observations take 0 bytes, 8 take 1
    // and 9 take 2. Dividing first avoids an overflow that adding 7 could cause.
    const uint64_t bitmapSize = nobs_ / 8 + (nobs_ % 8 != 0);
    // Moves the records to the next multiple of 8: an end at 1001 gives 1008, and 1008 stays 1008.
    const uint64_t recordsOff = (bitmapOff + bitmapSize + 7) & ~uint64_t{7};
    const uint64_t total = recordsOff + records_.size();
    // The zero fill is needed: bitmap bits are only ever set below, and the gap before the records
    // and the unused bytes of fixed-size fields are not written at all.
    out->assign(static_cast<size_t>(total), 0);
    PutHeader(out, MemberType::kData, kDataDescSize);
    // Taken after assign, which may move the buffer. Nothing below resizes it, so the pointer
    // stays good.
    uint8_t* p = out->data();
    uint64_t ndel = 0;
    for (uint64_t i = 0; i < nobs_; ++i) {
        if (deleted_[i]) {
            // The lowest bit of a byte stands for its first observation: number 10, counted from
            // zero, is bit 2 of byte 1. The deleted count grows in the same step, so it agrees
            // with the bitmap.
            p[bitmapOff + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
            ++ndel;
        }
    }
    Put64(p + kDNobs, nobs_);
    Put64(p + kDNdel, ndel);
    Put32(p + kDNvars, static_cast<uint32_t>(nvars));
    Put32(p + kDVarEntrySize, kVarEntrySize);
    Put64(p + kDVarOff, varOff);
    Put32(p + kDReclen, recordLength_);
    Put32(p + kDNkeys, static_cast<uint32_t>(nkeys));
    Put64(p + kDKeyOff, keyOff);
    Put64(p + kDBitmapOff, bitmapOff);
    Put64(p + kDRecordsOff, recordsOff);
    PutF64(p + kDCreated, a.created);
    PutF64(p + kDModified, a.modified);
    Put32(p + kDGenmax, a.genmax);
    Put32(p + kDNextgen, a.nextgen);
    Put32(p + kDPassword, a.passwordFlags);
    Put32(p + kDAudit, a.auditFlags);
    p[kDSortLevel] = static_cast<uint8_t>(a.sortLevel);
    p[kDCharset] = static_cast<uint8_t>(a.charset);
    Put16(p + kDLabelLen, static_cast<uint16_t>(a.label.size()));
    p[kDTypeLen] = static_cast<uint8_t>(a.type.size());
    p[kDEncodingLen] = static_cast<uint8_t>(a.encoding.size());
    p[kDReprLen] = static_cast<uint8_t>(a.representation.size());
    p[kDSortSeqLen] = static_cast<uint8_t>(a.sortSequence.size());
    p[kDComprLen] = static_cast<uint8_t>(a.compression.size());
    PutText(p + kDType, a.type);
    PutText(p + kDEncoding, a.encoding);
    PutText(p + kDRepr, a.representation);
    PutText(p + kDSortSeq, a.sortSequence);
    PutText(p + kDCompr, a.compression);
    PutText(p + kDLabel, a.label);
    for (size_t i = 0; i < vars_.size(); ++i) {
        const Variable& v = vars_[i];
        uint8_t* e = p + varOff + i * kVarEntrySize;
        e[kVNameLen] = static_cast<uint8_t>(v.name.size());
        e[kVType] = static_cast<uint8_t>(v.type);
        e[kVFlags] = v.notTranscoded ? kVarFlagNotTranscoded : 0;
        e[kVFormatLen] = static_cast<uint8_t>(v.format.size());
        Put32(e + kVLength, v.length);
        Put32(e + kVOffset, v.offset);
        Put16(e + kVFormatW, v.formatWidth);
        Put16(e + kVFormatD, v.formatDecimals);
        Put16(e + kVInformatW, v.informatWidth);
        Put16(e + kVInformatD, v.informatDecimals);
        e[kVInformatLen] = static_cast<uint8_t>(v.informat.size());
        Put16(e + kVLabelLen, static_cast<uint16_t>(v.label.size()));
        PutText(e + kVName, v.name);
        PutText(e + kVFormat, v.format);
        PutText(e + kVInformat, v.informat);
        PutText(e + kVLabel, v.label);
    }
    for (size_t k = 0; k < a.sortKeys.size(); ++k) {
        uint8_t* e = p + keyOff + k * kSortKeySize;
        // The variable number takes the first four bytes and the direction the fifth; the rest of
        // the entry stays zero. The keys keep the order they have in the attributes.
        Put32(e, a.sortKeys[k].varnum);
        e[4] = a.sortKeys[k].descending ? 1 : 0;
    }
    // Without observations records_ may have no storage at all, and memcpy must not be given a
    // null pointer even for zero bytes.
    if (!records_.empty()) std::memcpy(p + recordsOff, records_.data(), records_.size());
    return SelfCheck(*out, "data set", error);
}

// Gives the same image that Write puts in a file, since both serialize with attrs_. The writer is
// not changed, so it can be filled further and serialized again.
bool DataSetWriter::Bytes(std::vector<uint8_t>* out, Error* error) const {
    return Guard(error, "data set", [&] { return Serialize(attrs_, out, error); });
}

bool DataSetWriter::Write(const std::string& dir, std::string_view member, Error* error) const {
    return WriteMember(dir, member, MemberType::kData, "member", error,
                       [&](std::vector<uint8_t>* bytes) { return Serialize(attrs_, bytes, error); });
}

// ---- views -----------------------------------------------------------------

bool ViewBytes(const ViewDefinition& view, std::vector<uint8_t>* out, Error* error) {
    return Guard(error, "view", [&]() -> bool {
        // Works on a copy, so the caller's definition keeps its spelling while the upper-cased
        // names are what is checked and stored.
        ViewDefinition w = view;
        w.libref = UpperText(w.libref);
        w.member = UpperText(w.member);
        std::string problem = CheckView(w);
        if (!problem.empty()) return Fail(error, Status::kBadArgument, "view: " + problem);
        // This order fixes which of the four text references belongs to which option, so it is
        // part of the file format and must not be changed.
        const std::string* texts[] = {&w.where, &w.keep, &w.drop, &w.rename};
        uint64_t total = kViewDescSize;
        for (const std::string* t : texts) total += t->size();
        out->assign(static_cast<size_t>(total), 0);
        PutHeader(out, MemberType::kView, kViewDescSize);
        uint8_t* p = out->data();
        p[kWLibrefLen] = static_cast<uint8_t>(w.libref.size());
        p[kWMemberLen] = static_cast<uint8_t>(w.member.size());
        PutText(p + kWLibref, w.libref);
        PutText(p + kWMember, w.member);
        PutF64(p + kWCreated, w.created);
        PutF64(p + kWModified, w.modified);
        uint64_t off = kViewDescSize;
        // Each reference is an 8-byte offset followed by a 4-byte length, and the texts lie end to
        // end behind the descriptor. With lengths 10, 0, 5 and 7 they start 0, 10, 10 and 15 bytes
        // after it; an empty text shares its offset with the next one.
        for (size_t k = 0; k < 4; ++k) {
            uint8_t* ref = p + kWTexts + k * kWTextRefSize;
            Put64(ref, off);
            Put32(ref + 8, static_cast<uint32_t>(texts[k]->size()));
            PutText(p + off, *texts[k]);
            off += texts[k]->size();
        }
        return SelfCheck(*out, "view", error);
    });
}

bool WriteView(const std::string& dir, std::string_view member, const ViewDefinition& view, Error* error) {
    return WriteMember(dir, member, MemberType::kView, "view", error,
                       [&](std::vector<uint8_t>* bytes) { return ViewBytes(view, bytes, error); });
}

// ---- catalogs --------------------------------------------------------------

bool Catalog::Put(CatalogEntry entry, Error* error) {
    return Guard(error, "catalog", [&]() -> bool {
        entry.name = UpperText(entry.name);
        entry.type = UpperText(entry.type);
        std::string problem = CheckEntry(entry);
        if (!problem.empty()) return Fail(error, Status::kBadArgument, "catalog entry: " + problem);
        // A binary search, so `entries` must already be sorted by EntryLess with upper-case names.
        // Put keeps that order itself; code that fills `entries` directly has to do the same
        // before calling it.
        auto it = std::lower_bound(entries.begin(), entries.end(), entry, EntryLess);
        // Name and type together are the key. A match is replaced where it stands, so there is one
        // entry per key and the order is kept; otherwise the entry goes in at the found position.
        if (it != entries.end() && it->name == entry.name && it->type == entry.type) {
            *it = std::move(entry);
        } else {
            entries.insert(it, std::move(entry));
        }
        Ok(error);
        return true;
    });
}

namespace {

// `a` against `b` upper-cased, bytewise: <0, 0, >0.
int CompareUpper(std::string_view a, std::string_view b) {
    // Only `b` is folded, so `a` must be in upper case already. When one text is the beginning of
    // the other, the shorter comes first: "AB" against "abc" gives -1. Unsigned bytes put values
    // from 0x80 up after ASCII.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(Upper(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Index of the entry (name, type) in any case, or entries.size().
size_t EntryIndex(const std::vector<CatalogEntry>& entries, std::string_view name, std::string_view type) {
    // The type decides only between equal names. This has to be the order the entries are sorted
    // in, or the search below can miss an entry that is there.
    auto before = [&](const CatalogEntry& e) {
        int c = CompareUpper(e.name, name);
        return c != 0 ? c < 0 : CompareUpper(e.type, type) < 0;
    };
    auto it = std::partition_point(entries.begin(), entries.end(), before);
    // The search yields the first entry not before the key, which may be a different one or the
    // end, so equality is tested separately.
    if (it == entries.end() || CompareUpper(it->name, name) != 0 || CompareUpper(it->type, type) != 0) {
        return entries.size();
    }
    return static_cast<size_t>(it - entries.begin());
}

}  // namespace

bool Catalog::Remove(std::string_view name, std::string_view type) {
    size_t i = EntryIndex(entries, name, type);
    if (i == entries.size()) return false;
    entries.erase(entries.begin() + static_cast<ptrdiff_t>(i));
    return true;
}

// The pointer leads into the `entries` vector, so a later Put or Remove can make it invalid.
const CatalogEntry* Catalog::Find(std::string_view name, std::string_view type) const {
    size_t i = EntryIndex(entries, name, type);
    return i == entries.size() ? nullptr : &entries[i];
}

bool CatalogBytes(const Catalog& catalog, std::vector<uint8_t>* out, Error* error) {
    return Guard(error, "catalog", [&]() -> bool {
        // Callers can fill `entries` directly, in any case and order. The copy is upper-cased,
        // checked and sorted here, so the stored table is in order whatever the catalog held.
        std::vector<CatalogEntry> entries = catalog.entries;
        for (CatalogEntry& e : entries) {
            e.name = UpperText(e.name);
            e.type = UpperText(e.type);
            std::string problem = CheckEntry(e);
            if (!problem.empty()) return Fail(error, Status::kBadArgument, "catalog entry: " + problem);
        }
        std::sort(entries.begin(), entries.end(), EntryLess);
        for (size_t i = 1; i < entries.size(); ++i) {
            // After sorting, a neighbour that is not less than the next one must be equal to it.
            // Entries that differed only in case are caught too, since they were folded above.
            if (!EntryLess(entries[i - 1], entries[i])) {
                return Fail(error, Status::kBadArgument,
                            "catalog entry " + entries[i].name + "." + entries[i].type + " appears twice");
            }
        }
        if (entries.size() > UINT32_MAX) return Fail(error, Status::kBadArgument, "catalog: too many entries");
        out->assign(kCatDescSize + entries.size() * kEntrySize, 0);
        PutHeader(out, MemberType::kCatalog, kCatDescSize);
        uint8_t* p = out->data();
        Put32(p + kCCount, static_cast<uint32_t>(entries.size()));
        Put32(p + kCEntrySize, kEntrySize);
        Put64(p + kCTableOff, kCatDescSize);
        PutF64(p + kCCreated, catalog.created);
        PutF64(p + kCModified, catalog.modified);
        for (size_t i = 0; i < entries.size(); ++i) {
            const CatalogEntry& x = entries[i];
            uint8_t* e = p + kCatDescSize + i * kEntrySize;
            e[kENameLen] = static_cast<uint8_t>(x.name.size());
            e[kETypeLen] = static_cast<uint8_t>(x.type.size());
            Put16(e + kEDescLen, static_cast<uint16_t>(x.description.size()));
            PutF64(e + kECreated, x.created);
            PutF64(e + kEModified, x.modified);
            PutText(e + kEName, x.name);
            PutText(e + kEType, x.type);
            PutText(e + kEDesc, x.description);
        }
        return SelfCheck(*out, "catalog", error);
    });
}

bool WriteCatalog(const std::string& dir, std::string_view member, const Catalog& catalog, Error* error) {
    return WriteMember(dir, member, MemberType::kCatalog, "catalog", error,
                       [&](std::vector<uint8_t>* bytes) { return CatalogBytes(catalog, bytes, error); });
}

namespace {

// Reads a catalog member for a change; `created` reports whether it is new.
bool LoadCatalog(const std::string& dir, std::string_view member, bool mayCreate, Catalog* out, Error* error) {
    // The first error goes into a local, so that a catalog that is simply not there yet leaves no
    // failure in the caller's error when it may be created.
    MemberFile f;
    Error e;
    if (OpenMember(dir, member, MemberType::kCatalog, &f, &e)) {
        *out = f.catalog();
        return true;
    }
    // Only a missing member starts an empty catalog. One that exists but cannot be read is an
    // error, otherwise the write that follows would replace it and lose its entries.
    if (e.status == Status::kNotFound && mayCreate) {
        *out = Catalog{};
        out->created = NowSeconds();
        return true;
    }
    if (error) *error = e;
    return false;
}

}  // namespace

// Changes one entry by loading the whole catalog, putting the entry in and writing the member
// anew. A failure on the way returns before the write, so the stored catalog stays as it was.
bool CatalogPut(const std::string& dir, std::string_view member, const CatalogEntry& entry, Error* error) {
    return Guard(error, dir, [&]() -> bool {
        Catalog c;
        if (!LoadCatalog(dir, member, true, &c, error)) return false;
        if (!c.Put(entry, error)) return false;
        c.modified = NowSeconds();
        return WriteCatalog(dir, member, c, error);
    });
}

bool CatalogRemove(const std::string& dir, std::string_view member, std::string_view name, std::string_view type,
                   Error* error) {
    return Guard(error, dir, [&]() -> bool {
        Catalog c;
        // Unlike CatalogPut this does not create the catalog: removing from one that does not
        // exist fails and writes nothing.
        if (!LoadCatalog(dir, member, false, &c, error)) return false;
        if (!c.Remove(name, type)) {
            return Fail(error, Status::kNotFound,
                        MemberPath(dir, member, MemberType::kCatalog) + ": no entry " + UpperText(name) + "." +
                            UpperText(type));
        }
        c.modified = NowSeconds();
        return WriteCatalog(dir, member, c, error);
    });
}

// ---- writing files ---------------------------------------------------------

namespace detail {

// Both kinds of slash count. "a/b.x" gives "a", "b.x" gives "." for the current directory, and
// "/b.x" keeps its slash, because an empty result would not name the root.
std::string DirectoryOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

// An empty directory returns the file name alone; adding a slash would turn it into a path from
// the root.
std::string Join(const std::string& dir, const std::string& file) {
    if (dir.empty()) return file;
    char last = dir.back();
    if (last == '/' || last == '\\') return dir + file;
    return dir + "/" + file;
}

// Dead writers' temporary files go the first time this process uses a
// directory: lists it, opens a member in it or writes a file in it.
void SweepOnce(const std::string& dir) {
    static std::mutex mutex;
    static std::unordered_set<std::string> swept;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The directory is noted before it is swept, so later callers return at once. It is
        // compared as spelled, so "lib" and "lib/" are each swept. The lock ends with this block,
        // and a slow sweep does not hold up other directories.
        if (!swept.insert(dir).second) return;
    }
    RemoveStaleTemporaries(dir);
}

namespace {

bool ReplaceFailed(Error* error, const ReplaceError& e) {
    // A missing directory, or a path that runs through something that is not one, is reported as
    // not found; any other failure counts as an input or output error.
    return Fail(error, e.code == ENOENT || e.code == ENOTDIR ? Status::kNotFound : Status::kIo,
                e.path + ": " + e.action + ": " + e.message);
}


}  // namespace

// Readers map member files and trust offsets they checked once, so a member
// is always replaced by a new file, never written into; a link at a member's
// name is replaced too (opening refuses links).
bool WriteMemberFile(const std::string& path, std::span<const uint8_t> bytes, Error* error) {
    SweepOnce(DirectoryOf(path));
    ReplaceError e;
    if (!vh::WriteFileReplacing(path, bytes, ReplaceOptions{.followLinks = false, .writeInPlace = false}, &e)) {
        return ReplaceFailed(error, e);
    }
    Ok(error);
    return true;
}

}  // namespace detail

// For files in general: it leaves the replace options at their defaults, where WriteMemberFile
// sets them. The vh:: prefix below is needed, since the plain name would find this function first.
bool WriteFileReplacing(const std::string& path, std::span<const uint8_t> bytes, Error* error) {
    return Guard(error, path, [&]() -> bool {
        SweepOnce(DirectoryOf(path));
        ReplaceError e;
        if (!vh::WriteFileReplacing(path, bytes, &e)) return ReplaceFailed(error, e);
        Ok(error);
        return true;
    });
}

}  // namespace vh::dsfile
