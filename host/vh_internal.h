// vh_internal.h - helpers shared by the host's source files (not for tests).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "host/vh_host.h"

namespace vh {

// printf-style formatting.  In wide formats %s is wide text and %hs narrow;
// in narrow formats %s is narrow and %ls wide; %S is wide in both.  Narrow
// text widens byte by byte (Latin-1); wide text narrows to UTF-8.  In narrow
// formats "%*s" takes the text's length, not a field width: the module's
// names are blank-padded and not NUL-terminated.
std::u16string FormatWide(const char16_t* format, size_t len, std::va_list* args);
std::string FormatNarrow(const char* format, size_t len, std::va_list* args);

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);
std::u16string Widen(std::string_view latin1);
std::string Hex32(uint32_t value);
std::string Ptr(const void* p);
// Shortest text that reads back as the same double.
std::string RealText(double value);

// Bounded strlen for texts the module passes.
size_t BoundedLength(const char* text, size_t limit);
size_t BoundedLength(const char16_t* text, size_t limit);

// Replaces %1..%9 in a template with the inserts.
std::string FillTemplate(std::string_view tmpl, const std::vector<std::string>& inserts);

inline int64_t I(const void* p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); }

// The host that entries without a host argument work for; null when none.
Host* ActiveHost();

// True when a test asked this call of the entry to fail (Host::FailEntryAt);
// `*answer` is then what the entry returns.
template <class R>
bool InjectedFailure(Host* h, int32_t vector, int32_t entry, R* answer) {
    int64_t value = 0;
    if (!h->TakeEntryFailure(vector, entry, &value)) return false;
    if constexpr (std::is_pointer_v<R>)
        *answer = nullptr;
    else
        *answer = static_cast<R>(value);
    return true;
}
// The same for entries without a result.
inline bool InjectedFailure(Host* h, int32_t vector, int32_t entry) {
    int64_t value = 0;
    return h->TakeEntryFailure(vector, entry, &value);
}

}  // namespace vh
