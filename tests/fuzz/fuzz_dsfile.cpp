// fuzz_dsfile - the input opened as a member file from memory.  A rejected
// input must be named in its error; an accepted one is read completely
// (every record, value, mark and attribute) and must encode back to exactly
// its own bytes, since the reader accepts only the layout the writers make.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "host/dataset/vh_dsfile.h"

namespace {

using namespace vh::dsfile;

[[noreturn]] void Broken(const char* what, int line) {
    std::fprintf(stderr, "fuzz_dsfile: invariant broken at line %d: %s\n", line, what);
    std::abort();
}
#define CHECK(c) ((c) ? (void)0 : Broken(#c, __LINE__))

const std::string kName = "input.vhd";

uint64_t Touch(std::string_view s) {
    uint64_t h = s.size();
    for (char c : s) h = h * 131 + static_cast<uint8_t>(c);
    return h;
}

void ReadData(const MemberFile& f, std::span<const uint8_t> input) {
    const std::vector<Variable>& vars = f.variables();
    const DataSetAttributes& a = f.attributes();
    volatile uint64_t sink = Touch(a.label) + Touch(a.type) + Touch(a.encoding) + Touch(a.representation) +
                             Touch(a.sortSequence) + Touch(a.compression) + a.genmax + a.nextgen +
                             a.passwordFlags + a.auditFlags + static_cast<uint64_t>(a.sortLevel) +
                             static_cast<uint64_t>(a.charset);
    sink = sink + static_cast<uint64_t>(a.created != a.modified);
    for (const SortKey& k : a.sortKeys) CHECK(k.varnum >= 1 && k.varnum <= vars.size());

    DataSetWriter w;
    uint64_t length = 0;
    for (size_t i = 0; i < vars.size(); ++i) {
        const Variable& v = vars[i];
        CHECK(v.offset == length);
        length += v.length;
        CHECK(f.FindVariable(v.name) == static_cast<int32_t>(i));
        sink = sink + Touch(v.label) + Touch(v.format) + Touch(v.informat) + v.formatWidth + v.informatDecimals;
        CHECK(w.AddVariable(v));
    }
    CHECK(length == f.recordLength());
    w.attributes() = a;

    uint64_t deleted = 0;
    const uint64_t n = f.observations();
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* rec = f.Record(i);
        CHECK(rec != nullptr);
        CHECK(rec >= input.data() && rec + f.recordLength() <= input.data() + input.size());
        CHECK(w.AddObservation());
        const uint64_t obs = w.observations() - 1;
        for (uint32_t k = 0; k < vars.size(); ++k) {
            if (vars[k].type == VarType::kNumeric) {
                double x = MemberFile::Number(rec, vars[k]);
                uint64_t bits;
                std::memcpy(&bits, &x, sizeof bits);
                sink = sink + bits;
                CHECK(w.SetNumber(obs, k, x));
            } else {
                std::string_view s = MemberFile::Chars(rec, vars[k]);
                CHECK(s.size() == vars[k].length);
                sink = sink + Touch(s);
                CHECK(w.SetChars(obs, k, s));
            }
        }
        if (f.IsDeleted(i)) {
            ++deleted;
            CHECK(w.MarkDeleted(obs));
        }
    }
    CHECK(deleted == f.deletedObservations());
    CHECK(f.Record(n) == nullptr && !f.IsDeleted(n));

    std::vector<uint8_t> again;
    Error e;
    CHECK(w.Bytes(&again, &e));
    CHECK(again.size() == input.size() && std::memcmp(again.data(), input.data(), input.size()) == 0);
    (void)sink;
}

void ReadView(const MemberFile& f, std::span<const uint8_t> input) {
    const ViewDefinition& v = f.view();
    CHECK(f.observations() == 0 && f.Record(0) == nullptr && f.variables().empty());
    MemberName m;
    CHECK(ParseMemberName(v.member, &m) && m.text() == v.member);
    std::vector<uint8_t> again;
    CHECK(ViewBytes(v, &again));
    CHECK(again.size() == input.size() && std::memcmp(again.data(), input.data(), input.size()) == 0);
}

void ReadCatalog(const MemberFile& f, std::span<const uint8_t> input) {
    const Catalog& c = f.catalog();
    for (const CatalogEntry& e : c.entries) {
        const CatalogEntry* found = c.Find(e.name, e.type);
        CHECK(found == &e);
    }
    std::vector<uint8_t> again;
    CHECK(CatalogBytes(c, &again));
    CHECK(again.size() == input.size() && std::memcmp(again.data(), input.data(), input.size()) == 0);
}

void Run(std::span<const uint8_t> input) {
    MemberFile f;
    Error e;
    if (!f.OpenBytes(input, kName, &e)) {
        CHECK(e.failed() && !f.isOpen());
        CHECK(e.message.compare(0, kName.size() + 2, kName + ": ") == 0);
        return;
    }
    CHECK(!e.failed() && f.isOpen() && f.bytes().data() == input.data());
    switch (f.type()) {
        case MemberType::kData: ReadData(f, input); break;
        case MemberType::kView: ReadView(f, input); break;
        case MemberType::kCatalog: ReadCatalog(f, input); break;
        default: Broken("unknown member type", __LINE__);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        Run(std::span<const uint8_t>(data, size));
    } catch (...) {
        Broken("an exception escaped", __LINE__);
    }
    return 0;
}
