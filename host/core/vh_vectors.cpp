// vh_vectors.cpp - the vector table: trap entries and the services the
// frame uses (messages, options, formatting, tasks, memory, text).
//
// Every entry catches everything and checks what the module hands it; a
// problem is recorded as a host error and answered with a failure status.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "host/core/vh_internal.h"
#include "host/core/vh_traps.h"
#include "host/files/vh_fsadmin.h"

namespace vh {
namespace {

// ParseInt answers this both when no digit is found and when the number does not fit an int32. The
// caller tells the two apart by *consumed, which is 0 in the first case and the number of bytes
// scanned in the second.
constexpr int32_t kParseNoDigits = static_cast<int32_t>(0x8000200Au);
// Longest insert MsgInserts keeps, 65536 bytes; the rest of a longer one is cut off without an
// error.
constexpr size_t kMaxInsert = 1u << 16;

// Folds ASCII letters only, unlike UpperByte. A key made from an option number ("#12") skips this
// step, as it holds no letters.
std::string UpperKey(const char* text, size_t n) {
    std::string out(text, n);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// A short printable copy of a module text for the trace.
std::string Brief(const char* text, size_t n) {
    // A null text gives "(null)" whatever n is, so a caller may pass null with length 0.
    if (text == nullptr) return "(null)";
    std::string out;
    // Reads at most 80 bytes however large n is. Callers test a signed length before casting it,
    // because -1 cast to size_t would pass the i < n test for all 80 bytes.
    for (size_t i = 0; i < n && i < 80; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
    }
    return out;
}

// Entries of the vector table say on stderr when they are called with no host.
constexpr EntryAt Noted(EntryAt at) { return EntryAt(at.vector, at.entry, nullptr, IfNoHost::kReport); }

// Folds single bytes as in ISO 8859-1: a-z and 0xE0 to 0xFE move down by 0x20, so 0xE4 becomes
// 0xC4. 0xF7 is the division sign there and stays as it is, and 0xFF has no capital in that set.
uint8_t UpperByte(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 0x20);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<uint8_t>(c - 0x20);
    return c;
}

// Longest 'p' parameter GroupMessage accepts; a longer one is reported and shown as empty text.
constexpr int32_t kMaxParameterText = 32767;

}  // namespace

// A trap entry was called (vh_traps.cpp).
int32_t Unexpected(int32_t vector, int32_t entry) {
    // The traps of the shared table are built with vector -1, so for them only the entry number is
    // known and the text leaves the vector out.
    std::string text = vector >= 0 ? "unexpected call of vector " + std::to_string(vector) +
                                         " entry " + std::to_string(entry)
                                   : "unexpected call of an unused vector, entry " +
                                         std::to_string(entry);
    // With no active host there is nowhere to record the call, so the text goes to stderr; the
    // module gets the same status either way.
    Host* h = ActiveHost();
    if (h == nullptr) {
        std::fprintf(stderr, "vakhost: %s (no host)\n", text.c_str());
        return kStatusUnexpected;
    }
    // The module called this through a plain function pointer, so an exception from the recording
    // must not travel back into it. The record may be lost, the status is still returned.
    try {
        h->RecordUnexpected(vector, entry, text);
    } catch (...) {
    }
    return kStatusUnexpected;
}

// Answers null for a slot outside the table, where SetEntry throws for the same numbers.
void* Vectors::Entry(int32_t vector, int32_t entry) const {
    if (vector < 0 || vector >= kVectorCount || entry < 0 || entry >= kVectorEntries) return nullptr;
    return vectors_[static_cast<size_t>(vector)][entry];
}

// The functions that BuildVectors puts into the slots; the type holds no state. Nearly all have
// one shape: RunEntry runs a body with the host, the body traces the call, checks the arguments,
// and either reports an error and returns a failure value or does the work. A new entry needs both
// a function here and an InstallEntry line in BuildVectors.
struct HostEntries {
    // ---- vector 0 ----

    static void MsgInserts(int32_t count, ...) {
        // va_start and va_end have to stand in the variadic function itself, so the body takes ap
        // by reference. A return inside the body leaves only the lambda, and va_end below still
        // runs.
        std::va_list ap;
        va_start(ap, count);
        constexpr EntryAt at = Noted(vak::kEntryMsgInserts);
        RunEntry(at, [&](Host* h) {
            std::vector<std::string> inserts;
            // With a count outside 0 to 32 no argument is read, as the number really passed is
            // unknown. An empty insert list is set in place of the given one.
            if (count < 0 || count > 32) {
                h->SetStatusInserts({});
                TraceCall(h, at, {count, 0, 0, 0});
                h->Error(EntryName(at) + ": insert count " + std::to_string(count));
                return;
            }
            std::string shown;
            for (int32_t k = 0; k < count; ++k) {
                // Each insert is a pair of address and int length. Both are fetched before either
                // is checked, so that a bad pair still leaves ap at the start of the next one.
                const char* address = va_arg(ap, const char*);
                int len = va_arg(ap, int);
                if (len < 0 || (address == nullptr && len > 0)) {
                    h->Error(EntryName(at) + ": insert " + std::to_string(k + 1) + " at " +
                             Ptr(address) + " with length " + std::to_string(len));
                    // The empty text holds the place of the bad insert: if the second of three is
                    // bad, the third is still number three in the list.
                    inserts.emplace_back();
                    continue;
                }
                // A long argument is a legitimate insert; a status text shows
                // only its start.
                inserts.emplace_back(address, std::min(static_cast<size_t>(len), kMaxInsert));
                if (!shown.empty()) shown += "|";
                shown += Brief(address, static_cast<size_t>(len));
            }
            // The list is moved away here; the trace below uses the separate copy in shown, which
            // has only the start of each insert.
            h->SetStatusInserts(std::move(inserts));
            TraceCall(h, at, {count, 0, 0, 0}, shown);
        });
        va_end(ap);
    }

    // Stores one pointer-sized value in a task's module area. Valid words run from 0 to
    // kModuleAreaWords - 1; an unknown task or another word is reported and nothing is stored.
    static void SetTaskWord(void* task, int32_t word, void* value) {
        constexpr EntryAt at = Noted(vak::kEntrySetTaskWord);
        RunEntry(at, [&](Host* h) {
            TraceCall(h, at, {I(task), word, I(value), 0});
            Task* t = h->FindTask(task);
            if (t == nullptr) {
                h->Error(EntryName(at) + ": unknown task context " + Ptr(task));
            } else if (word < 0 || word >= kModuleAreaWords) {
                h->Error(EntryName(at) + ": word " + std::to_string(word) + " out of range");
            } else {
                t->SetModuleWord(word, value);
            }
        });
    }

    // Reads an optional sign and then decimal digits, and stops at the first other byte: "-12x"
    // with length 4 gives status 0, *consumed 3 and *value -12. Leading blanks are not skipped, so
    // " 5" counts as having no digits. *value is written only on success.
    static int32_t ParseInt(const char* text, int32_t len, int32_t zero, int32_t* consumed, int32_t* value) {
        constexpr EntryAt at = Noted(vak::kEntryParseInt);
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(text), len, zero, 0},
                      text != nullptr && len > 0 ? Brief(text, static_cast<size_t>(len)) : "");
            if (consumed == nullptr || value == nullptr || (text == nullptr && len > 0) || len < 0) {
                h->Error(EntryName(at) + ": bad arguments");
                return kStatusBadArgument;
            }
            int32_t i = 0;
            bool negative = false;
            // The sign test and the step past it are one expression: a '+' is consumed too, but
            // leaves negative false.
            if (i < len && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
            int32_t first = i;
            int64_t v = 0;
            while (i < len && text[i] >= '0' && text[i] <= '9') {
                v = v * 10 + (text[i] - '0');
                // Holding v at 2^31 + 1 keeps the next v * 10 far inside int64 for any number of
                // digits, while the loop still counts them all for *consumed. Exactly 2^31 must
                // pass unsaturated, since it is the size of INT32_MIN.
                if (v > int64_t{0x80000000}) v = int64_t{0x80000001};  // saturate; range checked below
                ++i;
            }
            // A sign without digits ends here as well: for "+" i and first are both 1, and
            // *consumed is set to 0, not 1.
            if (i == first) {
                *consumed = 0;
                return kParseNoDigits;
            }
            if (negative) v = -v;
            // Checked after the sign is applied because the range is uneven: 2147483648 fails,
            // -2147483648 passes. *consumed covers the digits, so the caller can step over the
            // number.
            if (v > INT32_MAX || v < INT32_MIN) {
                *consumed = i;
                return kParseNoDigits;
            }
            *consumed = i;
            *value = static_cast<int32_t>(v);
            return 0;
        });
    }

    // Changes the text in place, exactly len bytes; a zero byte does not end it. Null is accepted
    // when len is 0.
    static void UpperText(char* text, int32_t len) {
        constexpr EntryAt at = Noted(vak::kEntryUpperText);
        RunEntry(at, [&](Host* h) {
            TraceCall(h, at, {I(text), len, 0, 0},
                      text != nullptr && len > 0 ? Brief(text, static_cast<size_t>(len)) : "");
            if (len < 0 || (text == nullptr && len > 0)) {
                h->Error(EntryName(at) + ": text " + Ptr(text) + " length " + std::to_string(len));
                return;
            }
            for (int32_t i = 0; i < len; ++i) {
                text[i] = static_cast<char>(UpperByte(static_cast<uint8_t>(text[i])));
            }
        });
    }

    // ---- vector 4 ----

    static int32_t CompareText(const char* a, int64_t lenA, const char* b, int64_t lenB, int64_t fifth) {
        // Answers 0 for equal texts, otherwise the 1-based position of the first difference,
        // negative when a sorts lower: "ABC" against "ABD" gives -3. Bad arguments are reported
        // and also answered with 0, so the result alone does not tell them from equality.
        constexpr EntryAt at = Noted(vak::kEntryCompareText);
        return RunEntry(at, 0, [&](Host* h) -> int32_t {
            TraceCall(h, at, {lenA, lenB, fifth, 0},
                      Brief(a, a && lenA > 0 ? static_cast<size_t>(lenA) : 0) + "|" +
                          Brief(b, b && lenB > 0 ? static_cast<size_t>(lenB) : 0));
            if (lenA < 0 || lenB < 0 || (a == nullptr && lenA > 0) || (b == nullptr && lenB > 0)) {
                h->Error(EntryName(at) + ": bad texts");
                return 0;
            }
            // Runs to the longer length; the shorter text counts as filled up with blanks, which
            // makes "AB" equal to "ab  ".
            int64_t n = lenA > lenB ? lenA : lenB;
            for (int64_t i = 0; i < n; ++i) {
                // Both bytes are compared unsigned and after case folding, so a byte such as 0xC4
                // sorts above 'Z'. For "ab" against "AB!" the third step compares the fill blank
                // 0x20 with 0x21 and gives -3.
                uint8_t x = UpperByte(i < lenA ? static_cast<uint8_t>(a[i]) : ' ');
                uint8_t y = UpperByte(i < lenB ? static_cast<uint8_t>(b[i]) : ' ');
                if (x != y) {
                    // Positions are counted in 64 bits but returned in 32, so one beyond INT32_MAX
                    // is held at that value and keeps its sign.
                    int64_t pos = i + 1 > INT32_MAX ? INT32_MAX : i + 1;
                    return static_cast<int32_t>(x < y ? -pos : pos);
                }
            }
            return 0;
        });
    }

    // ---- vector 39 ----

    static void FatalStop(int32_t message, int32_t zero) {
        // Looks up the host itself and not through RunEntry: with no host to take the stop, the
        // process is aborted, since a plain return would let the module carry on after its fatal
        // stop.
        Host* h = ActiveHost();
        if (h == nullptr) {
            std::fprintf(stderr, "vakhost: fatal stop %d with no host\n", message);
            std::abort();
        }
        // A second argument other than 0 is only reported; the stop goes ahead.
        if (zero != 0) h->Error(EntryName(vak::kEntryFatalStop) + ": second argument " + std::to_string(zero));
        h->FatalStop(message);
    }

    // Finds the pool by its record and leaves the work to it. An unknown pool is answered with
    // null, while a third argument other than -1 is reported and the call carried out all the
    // same.
    static void* Realloc(void* pool, void* old, int32_t minusOne, int64_t newSize, int32_t flags) {
        constexpr EntryAt at = Noted(vak::kEntryRealloc);
        return RunEntry<void*>(at, nullptr, [&](Host* h) -> void* {
            TraceCall(h, at, {I(old), minusOne, newSize, flags});
            Pool* p = Pool::FromRecord(pool);
            if (p == nullptr) {
                h->Error(EntryName(at) + ": unknown pool " + Ptr(pool));
                return nullptr;
            }
            if (minusOne != -1) h->Error(EntryName(at) + ": third argument " + std::to_string(minusOne));
            return p->Realloc(old, newSize, flags);
        });
    }

    // Serves two requests: the start-up text (kind 0, no name, number 4163) and a character option
    // (kind 1, by name or number). In both, value points to a buffer address and *length receives
    // the bytes copied. Anything else is answered with kStatusNoOption.
    static int32_t OptionText(const char* name, int32_t number, int32_t, int32_t, int32_t kind,
                              void* value, int32_t* length, int32_t, void* taskOrHandle) {
        constexpr EntryAt at = Noted(vak::kEntryOptionText);
        return RunEntry(at, kStatusNoOption, kStatusBadArgument, [&](Host* h) -> int32_t {
            // An option is looked up by its upper-case name, of which at most 64 bytes are used,
            // or by "#" and its number when the name is null.
            std::string key = name != nullptr ? UpperKey(name, BoundedLength(name, 64))
                                              : "#" + std::to_string(number);
            TraceCall(h, at, {number, kind, I(taskOrHandle), 0}, key);
            int32_t forced = 0;
            // Asked after the trace, so a call failed on request still shows there, and before the
            // argument checks, so the outputs stay untouched.
            if (h->options().TakeForcedStatus(&forced)) return forced;
            if (value == nullptr || length == nullptr) {
                h->Error(EntryName(at) + ": null value or length");
                return kStatusBadArgument;
            }
            if (kind == 0 && name == nullptr && number == 4163) {
                char* buffer = *static_cast<char**>(value);
                // Here *length works both ways: the buffer's capacity on entry, the bytes copied
                // on return.
                int32_t capacity = *length;
                if (buffer == nullptr || capacity < 0) {
                    h->Error(EntryName(at) + ": start-up text buffer " + Ptr(buffer) +
                             " capacity " + std::to_string(capacity));
                    return kStatusBadArgument;
                }
                const std::string& startup = h->options().startup();
                // A text longer than the buffer is cut and still answered with 0, and no
                // terminator is added: "ABCDEF" with capacity 4 gives "ABCD" and *length 4.
                size_t n = std::min(startup.size(), static_cast<size_t>(capacity));
                std::memcpy(buffer, startup.data(), n);
                *length = static_cast<int32_t>(n);
                return 0;
            }
            if (kind == 1) {
                const Options::Option* option = h->options().Find(key);
                // A numeric option is treated as absent here, just as OptionValue treats a
                // character option.
                if (option == nullptr || !option->isChar) return kStatusNoOption;
                char* buffer = *static_cast<char**>(value);
                int64_t capacity = 0;
                // For kind 1 the capacity is a 64-bit number 8 bytes after the buffer address, not
                // *length, which is only written. The memcpy reads it without relying on the type
                // or alignment of the caller's block.
                std::memcpy(&capacity, static_cast<char*>(value) + 8, 8);
                if (buffer == nullptr || capacity < 0) {
                    h->Error(EntryName(at) + ": option buffer " + Ptr(buffer) + " capacity " +
                             std::to_string(capacity));
                    return kStatusBadArgument;
                }
                size_t n = std::min(option->text.size(), static_cast<size_t>(capacity));
                std::memcpy(buffer, option->text.data(), n);
                *length = static_cast<int32_t>(n);
                return 0;
            }
            return kStatusNoOption;
        });
    }

    // Hands out a numeric option as its 8 raw bytes. The second argument has two meanings: the
    // longest name length when a name is given, the option number when name is null.
    static int32_t OptionValue(const char* name, int32_t lengthOrNumber, int32_t, int32_t,
                               int32_t kind, void* out, int32_t, void* task) {
        constexpr EntryAt at = Noted(vak::kEntryOptionValue);
        return RunEntry(at, kStatusNoOption, kStatusBadArgument, [&](Host* h) -> int32_t {
            std::string key;
            if (name != nullptr) {
                // A length of 0 or less means the name's length was not given, and the limit falls
                // back to 64 bytes.
                size_t limit = lengthOrNumber > 0 ? static_cast<size_t>(lengthOrNumber) : 64;
                key = UpperKey(name, BoundedLength(name, limit));
            } else {
                key = "#" + std::to_string(lengthOrNumber);
            }
            TraceCall(h, at, {lengthOrNumber, kind, I(out), I(task)}, key);
            int32_t forced = 0;
            if (h->options().TakeForcedStatus(&forced)) return forced;
            if (out == nullptr) {
                h->Error(EntryName(at) + ": null output");
                return kStatusBadArgument;
            }
            const Options::Option* option = h->options().Find(key);
            if (option == nullptr || option->isChar) return kStatusNoOption;
            // Kinds 0 and 4 get the same 8 bytes without conversion, so out needs room for 8 bytes
            // with either.
            if (kind != 0 && kind != 4) return kStatusNoOption;
            std::memcpy(out, option->raw.data(), 8);
            return 0;
        });
    }

    // Fills buffer with at most capacity bytes of the formatted text and returns how many were
    // written. The result is not terminated, so the caller has to use the returned length.
    static int32_t Format(void* handle, char* buffer, int32_t capacity, const char* format, ...) {
        std::va_list ap;
        va_start(ap, format);
        constexpr EntryAt at = Noted(vak::kEntryFormat);
        int32_t answer = RunEntry(at, 0, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(handle), I(buffer), capacity, 0},
                      format ? Brief(format, BoundedLength(format, 80)) : "(null)");
            // A null buffer is accepted when capacity is 0; the answer is then 0 bytes.
            if (format == nullptr || (buffer == nullptr && capacity > 0) || capacity < 0) {
                h->Error(EntryName(at) + ": bad buffer or format");
                return 0;
            }
            size_t flen = BoundedLength(format, 1u << 16);
            // This prefix is dropped before formatting and takes no argument from ap. The pointer
            // and the length must move together, or the formatter would read three bytes past the
            // end.
            if (flen >= 3 && std::memcmp(format, "%1z", 3) == 0) {
                format += 3;
                flen -= 3;
            }
            // Takes ap by address and fetches the arguments itself as the format calls for them,
            // so the format has to match what the caller passed.
            std::string text = FormatNarrow(format, flen, &ap);
            size_t n = std::min(text.size(), static_cast<size_t>(capacity));
            std::memcpy(buffer, text.data(), n);
            return static_cast<int32_t>(n);
        });
        va_end(ap);
        return answer;
    }

    static void WriteLine(void* task, const char* text, int32_t len) {
        constexpr EntryAt at = Noted(vak::kEntryLogWrite);
        RunEntry(at, [&](Host* h) {
            // A bad text is reported, but a line is written all the same, an empty one. The text
            // is copied only once it has passed this test.
            bool bad = len < 0 || (text == nullptr && len > 0);
            std::string line = bad || len == 0 ? std::string() : std::string(text, static_cast<size_t>(len));
            TraceCall(h, at, {I(task), len, 0, 0}, Brief(line.data(), line.size()));
            if (bad) h->Error(EntryName(at) + ": text " + Ptr(text) + " length " + std::to_string(len));
            h->log().WriteLine(std::move(line));
        });
    }

    static void WriteNote(void* task, const char* format, int32_t formatLen, ...) {
        std::va_list ap;
        va_start(ap, formatLen);
        constexpr EntryAt at = Noted(vak::kEntryLogFormat);
        RunEntry(at, [&](Host* h) {
            // Without a format nothing says which arguments follow, so none are read and no note
            // is written.
            if (format == nullptr) {
                TraceCall(h, at, {I(task), formatLen, 0, 0}, "(null)");
                h->Error(EntryName(at) + ": null format");
                return;
            }
            // A negative formatLen means the caller did not give the length; the format is then
            // measured, up to 65536 bytes.
            size_t flen = formatLen >= 0 ? BoundedLength(format, static_cast<size_t>(formatLen))
                                         : BoundedLength(format, 1u << 16);
            std::string text = FormatNarrow(format, flen, &ap);
            // Traced only after formatting, because the trace shows the finished text and not the
            // format. It must also come before the move into the log.
            TraceCall(h, at, {I(task), formatLen, 0, 0}, Brief(text.data(), text.size()));
            h->log().WriteNote(std::move(text));
        });
        va_end(ap);
    }

    // Builds the text for a status code, writes it to the log and copies as much as fits into
    // buffer, returning the bytes copied. The copy has no terminator.
    static int32_t StatusMessage(void* task, char* buffer, int32_t code, int32_t capacity, int32_t a, int32_t b) {
        constexpr EntryAt at = Noted(vak::kEntryFormatStatus);
        return RunEntry(at, 0, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(task), code, capacity, 0}, Hex32(static_cast<uint32_t>(code)));
            // Other values than 0 in the last two arguments are reported but do not stop the
            // message.
            if (a != 0 || b != 0) {
                h->Error(EntryName(at) + ": last arguments " + std::to_string(a) + ", " + std::to_string(b));
            }
            // The inserts are taken and the status is logged before the buffer is checked, so a
            // call with a bad buffer still leaves its message in the log and uses up the inserts.
            std::string text = Host::StatusText(code, h->notices().TakeInserts());
            h->log().WriteStatus(code, text);
            if (capacity < 0 || (buffer == nullptr && capacity > 0)) {
                h->Error(EntryName(at) + ": buffer " + Ptr(buffer) + " capacity " + std::to_string(capacity));
                return 0;
            }
            size_t n = std::min(text.size(), static_cast<size_t>(capacity));
            std::memcpy(buffer, text.data(), n);
            return static_cast<int32_t>(n);
        });
    }

    // A block of log output begins (-1) and ends (0) on a line of its own.
    static void MessageMode(void* task, int32_t mode) {
        constexpr EntryAt at = vak::kEntryMessageMode;
        RunEntry(at, [&](Host* h) {
            TraceCall(h, at, {I(task), mode, 0, 0});
            // Modes other than -1 and 0 just break the line. In the end case EndBlock stands first
            // in the condition because it has to run every time; with the operands swapped, a run
            // with failed calls would never close its blocks.
            if (mode == -1) {
                h->log().BeginBlock();
            } else if (mode == 0) {
                // Unbalanced only counts as the caller's error when no call
                // was failed on request: a failed begin leaves its end alone.
                if (!h->log().EndBlock() && h->InjectedCount() == 0)
                    h->Error(EntryName(at) + ": end of a block that was not begun");
            } else {
                h->log().BreakLine();
            }
        });
    }

    // The argument list carries no types, so the catalogue entry found by group and number decides
    // what is read: one letter of kinds per argument. For kinds "ip" and the arguments 5 and
    // "HELLO" the template gets "5" and "HELLO".
    static void GroupMessage(void* task, int32_t group, int32_t number, ...) {
        std::va_list ap;
        va_start(ap, number);
        constexpr EntryAt at = Noted(vak::kEntryGroupMessage);
        RunEntry(at, [&](Host* h) {
            LogEntry entry{LogEntry::kCatalogued, group, number, {}, {}};
            const MessageText* g = FindMessage(MessageText::kGroup, static_cast<uint32_t>(number), group);
            std::string severity = "NOTE";
            if (g != nullptr) {
                // An 'i' leaves its value here as the length for a later 'p'. With no 'i' before
                // it, a 'p' has length 0 and gives empty text.
                int lastInt = 0;
                // Each known letter fetches exactly one argument and adds exactly one text, even
                // when the argument is bad. Otherwise later arguments would be read with the wrong
                // type or land in the wrong place of the template.
                for (const char* k = g->kinds; *k != '\0'; ++k) {
                    switch (*k) {
                    case 's': {
                        // Zero-terminated text, of which at most 64 bytes are used; a null is
                        // reported and shown as "(null)".
                        const char* t = va_arg(ap, const char*);
                        if (t == nullptr) h->Error(EntryName(at) + ": null text parameter");
                        entry.args.push_back(t ? std::string(t, BoundedLength(t, 64)) : "(null)");
                        break;
                    }
                    case 'i':
                        lastInt = va_arg(ap, int);
                        entry.args.push_back(std::to_string(lastInt));
                        break;
                    case 'p': {
                        const char* t = va_arg(ap, const char*);
                        std::string arg;
                        // The length comes from the module, so it is checked before any byte is
                        // read. Length 0 with a null address is in order and gives empty text.
                        if (lastInt < 0 || lastInt > kMaxParameterText || (t == nullptr && lastInt > 0)) {
                            h->Error(EntryName(at) + ": text " + Ptr(t) + " with length " + std::to_string(lastInt));
                        } else if (lastInt > 0) {
                            arg.assign(t, static_cast<size_t>(lastInt));
                        }
                        entry.args.push_back(arg);
                        break;
                    }
                    case 'f': {
                        const char* t = va_arg(ap, const char*);
                        std::string arg;
                        if (t == nullptr) {
                            h->Error(EntryName(at) + ": null 8-character parameter");
                        } else {
                            // A fixed field of 8 bytes without terminator, always read in full;
                            // the loop then strips the fill blanks, so "ABC     " becomes "ABC".
                            arg.assign(t, 8);
                            while (!arg.empty() && arg.back() == ' ') arg.pop_back();
                        }
                        entry.args.push_back(arg);
                        break;
                    }
                    // An unknown letter reads no argument and adds no text.
                    default:
                        break;
                    }
                }
                entry.text = FillTemplate(g->text, entry.args);
                severity = g->severity;
            } else {
                // A message not in the catalogue reads none of its arguments, since their types
                // are unknown. It is logged as a NOTE with its numbers only, for example "message
                // 3/12".
                entry.text = "message " + std::to_string(group) + "/" + std::to_string(number);
            }
            // Has to precede WriteMessage, which is given the entry by move.
            TraceCall(h, at, {I(task), group, number, 0}, entry.text);
            h->log().WriteMessage(std::move(entry), severity);
        });
        va_end(ap);
    }

    // Like StatusMessage, builds the text from the code and the waiting inserts, but it goes to
    // the log alone and nothing is handed back.
    static void StatusLog(void* task, int32_t status) {
        constexpr EntryAt at = Noted(vak::kEntryLogStatus);
        RunEntry(at, [&](Host* h) {
            TraceCall(h, at, {I(task), status, 0, 0}, Hex32(static_cast<uint32_t>(status)));
            std::string text = Host::StatusText(status, h->notices().TakeInserts());
            h->log().WriteStatusLine(status, std::move(text));
        });
    }

    // Accepted and traced, with no other effect.
    static void MessageSetting(void* zero, int32_t a, int32_t b) {
        constexpr EntryAt at = vak::kEntryMessageSetting;
        RunEntry(at, [&](Host* h) {
            TraceCall(h, at, {I(zero), a, b, 0});
        });
    }

    static void SessionText(char* out8) {
        constexpr EntryAt at = Noted(vak::kEntrySessionText8);
        RunEntry(at, [&](Host* h) {
            TraceCall(h, at, {I(out8), 0, 0, 0});
            if (out8 == nullptr) {
                h->Error(EntryName(at) + ": null output");
                return;
            }
            // Exactly 8 bytes, the seven letters and a fill blank; no terminator is written, so
            // out8 needs no ninth byte.
            std::memcpy(out8, "VAKHOST ", 8);
        });
    }

    // Raises the step's condition code; the log says so.
    static void Condition(void* task, int32_t code) {
        constexpr EntryAt at = vak::kEntryCondition;
        RunEntry(at, [&](Host* h) {
            TraceCall(h, at, {I(task), code, 0, 0});
            h->log().RaiseCondition(code);
        });
    }

    // 39/49: sets a numeric option that exists (kind 4, a double).
    static int32_t OptionSet(const char* name, int32_t number, int32_t, int32_t, int32_t kind, double value,
                             void* task) {
        constexpr EntryAt at = Noted(vak::kEntryOptionSetNum);
        return RunEntry(at, kStatusNoOption, kStatusBadArgument, [&](Host* h) -> int32_t {
            std::string key = name != nullptr ? UpperKey(name, BoundedLength(name, 64))
                                              : "#" + std::to_string(number);
            TraceCall(h, at, {number, kind, I(task), 0}, key + "=" + RealText(value));
            // Only doubles can be set: another kind is reported and the option keeps its value.
            if (kind != 4) {
                h->Error(EntryName(at) + ": kind " + std::to_string(kind) + ", not 4");
                return kStatusBadArgument;
            }
            // Changes an option that is already there and never adds one; a missing or a character
            // option is answered with kStatusNoOption.
            Options::Option* option = h->options().Find(key);
            if (option == nullptr || option->isChar) return kStatusNoOption;
            // Stores the double's bytes unchanged in raw, the same 8 bytes OptionValue copies out.
            std::memcpy(option->raw.data(), &value, 8);
            return 0;
        });
    }
};

// Sets every slot to a trap, so it must run before any entry is installed. vectorStore_ owns the
// tables; vectors_ and vectorTable_ hold plain pointers into them. Each table is a separate
// allocation, so these pointers stay valid when vectorStore_ grows.
void Vectors::BuildTraps() {
    vectorStore_.clear();
    vectors_.assign(kVectorCount, nullptr);
    // One table per vector the module uses; the rest share one table.
    auto shared = std::make_unique<std::array<void*, kVectorEntries>>();
    for (int32_t s = 0; s < kVectorEntries; ++s) {
        (*shared)[static_cast<size_t>(s)] = TrapAt(UsedVectorCount(), s);
    }
    void** sharedTable = shared->data();
    // The shared table must be the first one stored: SetEntry finds it as vectorStore_[0].
    vectorStore_.push_back(std::move(shared));
    for (int32_t k = 0; k < kVectorCount; ++k) {
        int32_t used = UsedIndex(k);
        // A vector outside the entry list gets the shared table, whose traps know their entry but
        // not their vector.
        if (used < 0) {
            vectors_[static_cast<size_t>(k)] = sharedTable;
            continue;
        }
        // A table of its own lets an entry be installed in this vector alone, and its traps can
        // name the vector.
        auto table = std::make_unique<std::array<void*, kVectorEntries>>();
        for (int32_t s = 0; s < kVectorEntries; ++s) {
            (*table)[static_cast<size_t>(s)] = TrapAt(used, s);
        }
        vectors_[static_cast<size_t>(k)] = table->data();
        vectorStore_.push_back(std::move(table));
    }
    // Copies the table addresses, not the slots. A later change of a slot is therefore seen
    // through both, but giving a vector another table means updating both.
    for (int32_t k = 0; k < kVectorCount; ++k) vectorTable_[static_cast<size_t>(k)] = vectors_[static_cast<size_t>(k)];
}

// The order matters: BuildTraps first, as it resets every slot, and KeepDefaults last, as it
// records what the steps between have installed.
void Host::BuildVectors() {
    vectors_.BuildTraps();
    InstallEntry<vak::kEntryMsgInserts>(vectors_, &HostEntries::MsgInserts);
    InstallEntry<vak::kEntrySetTaskWord>(vectors_, &HostEntries::SetTaskWord);
    InstallEntry<vak::kEntryParseInt>(vectors_, &HostEntries::ParseInt);
    InstallEntry<vak::kEntryUpperText>(vectors_, &HostEntries::UpperText);
    InstallEntry<vak::kEntryCompareText>(vectors_, &HostEntries::CompareText);
    InstallEntry<vak::kEntryFatalStop>(vectors_, &HostEntries::FatalStop);
    InstallEntry<vak::kEntryRealloc>(vectors_, &HostEntries::Realloc);
    InstallEntry<vak::kEntryOptionSetNum>(vectors_, &HostEntries::OptionSet);
    InstallEntry<vak::kEntryOptionText>(vectors_, &HostEntries::OptionText);
    InstallEntry<vak::kEntryOptionValue>(vectors_, &HostEntries::OptionValue);
    InstallEntry<vak::kEntryFormat>(vectors_, &HostEntries::Format);
    InstallEntry<vak::kEntryLogWrite>(vectors_, &HostEntries::WriteLine);
    InstallEntry<vak::kEntryLogFormat>(vectors_, &HostEntries::WriteNote);
    InstallEntry<vak::kEntryFormatStatus>(vectors_, &HostEntries::StatusMessage);
    InstallEntry<vak::kEntryMessageMode>(vectors_, &HostEntries::MessageMode);
    InstallEntry<vak::kEntryGroupMessage>(vectors_, &HostEntries::GroupMessage);
    InstallEntry<vak::kEntryLogStatus>(vectors_, &HostEntries::StatusLog);
    InstallEntry<vak::kEntryMessageSetting>(vectors_, &HostEntries::MessageSetting);
    InstallEntry<vak::kEntrySessionText8>(vectors_, &HostEntries::SessionText);
    InstallEntry<vak::kEntryCondition>(vectors_, &HostEntries::Condition);
    // An entry these calls install becomes a default too, since KeepDefaults runs after them.
    BuildLibraries();
    BuildScanner();
    BuildEngine();
    BuildServices();
    BuildFiles();
    BuildAdmin();
    vectors_.KeepDefaults();
}

// Remembers each slot of the used vectors that no longer holds its trap. SetEntry puts these
// functions back when it is given null.
void Vectors::KeepDefaults() {
    for (int32_t row = 0; row < UsedVectorCount(); ++row) {
        const int32_t k = UsedVector(row);
        for (int32_t s = 0; s < kVectorEntries; ++s) {
            void* fn = vectors_[static_cast<size_t>(k)][s];
            // TrapAt goes by row, not by vector number; with k in place of row it would fetch
            // another vector's trap or read outside the table.
            if (fn != TrapAt(row, s)) {
                defaults_[{k, s}] = fn;
            }
        }
    }
}

// Replaces one slot; a null fn undoes the change by putting back the host's own entry or, where
// there is none, the trap.
void Vectors::SetEntry(int32_t vector, int32_t entry, void* fn) {
    if (vector < 0 || vector >= kVectorCount || entry < 0 || entry >= kVectorEntries) {
        throw std::out_of_range("SetEntry: no vector " + std::to_string(vector) + " entry " +
                                std::to_string(entry));
    }
    int32_t used = UsedIndex(vector);
    // True only for the first change to an unused vector. Without a table of its own, the write
    // below would change the slot in every vector that shares the table; later calls find the
    // vector's own table and write straight to it.
    if (used < 0 && vectors_[static_cast<size_t>(vector)] == vectorStore_[0]->data()) {
        // Give an unused vector a table of its own before changing it.
        auto table = std::make_unique<std::array<void*, kVectorEntries>>(*vectorStore_[0]);
        // Both arrays hold the table's address, so both are moved to the copy; otherwise one would
        // still lead to the shared table and miss the new entry.
        vectors_[static_cast<size_t>(vector)] = table->data();
        vectorTable_[static_cast<size_t>(vector)] = table->data();
        vectorStore_.push_back(std::move(table));
    }
    if (fn == nullptr) {
        auto own = defaults_.find({vector, entry});
        if (own != defaults_.end()) {
            vectors_[static_cast<size_t>(vector)][entry] = own->second;
            return;
        }
        // The host has no entry of its own here, so the trap goes back in. Unused vectors take
        // theirs from the extra row after the used ones, as UsedIndex gives -1 for them.
        fn = TrapAt(used < 0 ? UsedVectorCount() : used, entry);
    }
    vectors_[static_cast<size_t>(vector)][entry] = fn;
}

}  // namespace vh
