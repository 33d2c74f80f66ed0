// fuzz_csv - any bytes through the runner's CSV reader, with the default
// limits and with tiny ones.  The rows read (all of them, or those before an
// error) must obey the limits and the header's field count, an error must
// point inside the text, and the writer's text of those rows must read back
// as exactly the same rows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runner/vr_csv.h"

namespace {

[[noreturn]] void Broken(const char* what, int line) {
    std::fprintf(stderr, "fuzz_csv: invariant broken at line %d: %s\n", line, what);
    std::abort();
}
#define CHECK(c) ((c) ? (void)0 : Broken(#c, __LINE__))

using Rows = std::vector<std::vector<std::string>>;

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
