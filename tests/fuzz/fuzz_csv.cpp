// fuzz_csv - any bytes through the runner's CSV reader, with the default
// limits and with tiny ones.  The rows read (all of them, or those before an
// error) must obey the limits and the header's field count, an error must
// point inside the text, and the writer's text of those rows must read back
// as exactly the same rows.  The header row's variable names (the import's)
// must be as many as its cells, each a valid name, distinct without case,
// accepted by the data set writer the import hands them to, and a cell that
// is already a valid name not taken before must be kept as it is.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/dataset/vh_dsfile.h"
#include "runner/vr_csv.h"
#include "runner/vr_data.h"

namespace {

[[noreturn]] void Broken(const char* what, int line) {
    std::fprintf(stderr, "fuzz_csv: invariant broken at line %d: %s\n", line, what);
    std::abort();
}
#define CHECK(c) ((c) ? (void)0 : Broken(#c, __LINE__))

using Rows = std::vector<std::vector<std::string>>;

bool IsName(std::string_view s) {
    if (s.empty() || s.size() > vh::dsfile::kMaxNameLength) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

void CheckNames(const std::vector<std::string>& header) {
    std::string changes;
    const std::vector<std::string> names = vr::VariableNamesOf(header, &changes);
    CHECK(names.size() == header.size());
    std::set<std::string> taken;
    vh::dsfile::DataSetWriter writer;
    bool changed = false;
    for (size_t k = 0; k < names.size(); ++k) {
        CHECK(IsName(names[k]));
        if (IsName(header[k]) && taken.count(Upper(header[k])) == 0) CHECK(names[k] == header[k]);
        CHECK(taken.insert(Upper(names[k])).second);
        changed = changed || names[k] != header[k];
        vh::dsfile::Variable v;
        v.name = names[k];
        CHECK(writer.AddVariable(v));
    }
    CHECK(changed == !changes.empty());
}

void Check(std::string_view text, const vr::csv::Limits& limits) {
    vr::csv::Reader reader(text, limits);
    Rows rows;
    std::vector<std::string> fields;
    while (reader.Next(&fields)) {
        CHECK(!fields.empty() && fields.size() <= limits.maxFields);
        CHECK(rows.empty() || fields.size() == rows.front().size());
        for (const std::string& f : fields) {
            CHECK(f.size() <= limits.maxFieldBytes);
            CHECK(f.find('\0') == std::string::npos);
        }
        if (rows.empty()) CheckNames(fields);
        rows.push_back(fields);
        CHECK(reader.rows() == rows.size());
    }
    if (reader.failed()) {
        const vr::csv::Error& e = reader.error();
        uint64_t lines = 1;
        for (char c : text) lines += c == '\n';
        CHECK(e.line >= 1 && e.line <= lines);
        CHECK(e.column >= 1 && e.column <= text.size() + 1);
        CHECK(!e.message.empty());
    }
    CHECK(!reader.Next(&fields));

    std::string written;
    for (const auto& r : rows) vr::csv::AppendRow(&written, r);
    Rows back;
    vr::csv::Error error;
    // Quoting adds bytes but never to a field's value: the same limits hold.
    CHECK(vr::csv::ReadAll(written, &back, &error, limits));
    CHECK(back == rows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Check(text, vr::csv::Limits{});
    vr::csv::Limits tiny;
    tiny.maxFieldBytes = 4;
    tiny.maxFields = 3;
    Check(text, tiny);
    return 0;
}
