// vh_service.cpp - the message service of the platform table (entry 26):
// format into a buffer, print a line, issue a catalogued message.
#include <cstdio>
#include <cstring>

#include "host/core/vh_internal.h"

namespace vh {
namespace {

// Implements the three operations reached through the service record: formatting into a caller's
// buffer, printing a line and issuing a catalogued message. Each entry starts its argument list
// and passes a body to Serve, which checks the service pointer and runs the body under the
// service's lock. The body first asks Failing whether to answer a requested failure, then formats.
// Print and Issue also trace the result, show it if severe enough and append it to messages_,
// which the counting and lookup methods scan. Format stores no message.
constexpr size_t kMaxFormat = 1u << 16;

}  // namespace

std::string ServiceMessage::Utf8() const { return ToUtf8(text); }

struct ServiceEntries {
    // Compares svc with the active host's own record and never reads through it, so a stale or
    // foreign pointer is rejected by address alone. With no active host there is nowhere to trace
    // or report, and the null result is the only sign.
    static MessageService* Self(void* svc, int32_t op) {
        Host* h = ActiveHost();
        MessageService* m = h != nullptr ? &h->messages() : nullptr;
        if (m == nullptr || svc != m->record()) {
            if (h != nullptr) {
                h->trace().Add(kTraceMessages, op, {I(svc), 0, 0, 0}, "unknown service");
                h->Error("message service called with " + Ptr(svc));
            }
            return nullptr;
        }
        return m;
    }

    // Host-wide injected failures are asked first, and when one fires the count set by FailNext is
    // not spent. A count of 2 fails two operations and stops at 0; a negative count is never
    // decremented, so it fails every operation until FailNext is called again.
    static bool Failing(MessageService* m, int32_t op, int32_t* status) {
        if (InjectedFailure(m->host_, kTraceMessages, op, status)) return true;
        if (m->failCount_ == 0) return false;
        if (m->failCount_ > 0) --m->failCount_;
        *status = m->failStatus_;
        return true;
    }

    // The level affects stderr only; callers append the message to messages_ either way. At level
    // 3, severity 2 stays silent and severity 3 is printed.
    static void Show(MessageService* m, const ServiceMessage& msg) {
        if (msg.severity < m->printLevel_) return;
        if (msg.kind == ServiceMessage::kIssue) {
            std::fprintf(stderr, "vakhost message [%d] %s: %s\n", msg.severity,
                         Hex32(msg.code).c_str(), msg.Utf8().c_str());
        } else {
            std::fprintf(stderr, "vakhost message [%d]: %s\n", msg.severity, msg.Utf8().c_str());
        }
    }

    // What the three operations share: the service they were called with
    // (anything else answers kStatusBadArgument) and the guard of the body.
    template <class Body>
    static int32_t Serve(void* svc, int32_t op, const char* name, Body&& body) {
        MessageService* m = Self(svc, op);
        if (m == nullptr) return kStatusBadArgument;
        return CatchInHost(m->host_, EntryAt{kTraceMessages, op, name}, kStatusBadArgument, [&](Host* h) -> int32_t {
            // Held for the whole body, so spending a failure count and appending the message
            // happen as one step for other threads.
            std::lock_guard<std::recursive_mutex> lock(m->mutex_);
            return body(h, m);
        });
    }

    static int32_t Format(void* svc, const char16_t* format, char16_t* buffer, int32_t capacity,
                          int32_t* written, ...) {
        std::va_list ap;
        va_start(ap, written);
        // The body reads ap by reference, so Serve must have returned before va_end runs below.
        int32_t answer = Serve(svc, 0, "message service format", [&](Host* h, MessageService* m) -> int32_t {
            // Traced before the failure check, so a format call that is made to fail still
            // appears, unlike Print and Issue, which trace each outcome separately. Only the first
            // 80 units of the format are kept.
            h->trace().Add(kTraceMessages, 0, {I(buffer), capacity, 0, 0},
                           format ? ToUtf8(std::u16string_view(format, BoundedLength(format, 80))) : "(null)");
            int32_t status = 0;
            if (Failing(m, 0, &status)) {
                if (written != nullptr) *written = 0;
                return status;
            }
            if (format == nullptr || written == nullptr || capacity < 0 || (buffer == nullptr && capacity > 0)) {
                h->Error("message service format: bad arguments");
                if (written != nullptr) *written = 0;
                return kStatusBadArgument;
            }
            std::u16string text = FormatWide(format, BoundedLength(format, kMaxFormat), &ap);
            // Text that does not fit is cut without an error. Ten units into a capacity of 4 copy
            // 4 and report 4.
            size_t n = std::min(text.size(), static_cast<size_t>(capacity));
            std::memcpy(buffer, text.data(), n * sizeof(char16_t));
            // The terminator is written only when there is room left: ten units into a capacity of
            // 11 end with a zero, into a capacity of 10 they do not. The reported length never
            // includes it, so callers must rely on *written.
            if (n < static_cast<size_t>(capacity)) buffer[n] = 0;
            *written = static_cast<int32_t>(n);
            return 0;
        });
        va_end(ap);
        return answer;
    }

    static int32_t Print(void* svc, int32_t severity, const char16_t* format, ...) {
        std::va_list ap;
        va_start(ap, format);
        int32_t answer = Serve(svc, 1, "message service print", [&](Host* h, MessageService* m) -> int32_t {
            int32_t status = 0;
            if (Failing(m, 1, &status)) {
                h->trace().Add(kTraceMessages, 1, {severity, status, 0, 0}, "failed on request");
                return status;
            }
            if (format == nullptr) {
                h->trace().Add(kTraceMessages, 1, {severity, 0, 0, 0}, "(null)");
                h->Error("message service print: null format");
                return kStatusBadArgument;
            }
            std::u16string text = FormatWide(format, BoundedLength(format, kMaxFormat), &ap);
            ServiceMessage msg{ServiceMessage::kPrint, severity, 0, std::move(text), {}};
            h->trace().Add(kTraceMessages, 1, {severity, 0, 0, 0}, msg.Utf8());
            Show(m, msg);
            // Moved last, because the trace and Show above still read msg.
            m->messages_.push_back(std::move(msg));
            return 0;
        });
        va_end(ap);
        return answer;
    }

    static int32_t Issue(void* svc, int32_t severity, uint32_t code, ...) {
        std::va_list ap;
        va_start(ap, code);
        int32_t answer = Serve(svc, 2, "message service issue", [&](Host* h, MessageService* m) -> int32_t {
            int32_t status = 0;
            if (Failing(m, 2, &status)) {
                h->trace().Add(kTraceMessages, 2, {severity, code, status, 0}, "failed on request");
                return status;
            }
            // The catalogue entry's kinds string tells which variadic arguments follow. For an
            // unknown code no argument is read, since their types cannot be known.
            const MessageText* e = FindMessage(MessageText::kIssue, code);
            std::vector<std::string> inserts;
            if (e != nullptr) {
                int lastInt = -1;
                // One letter per argument, read strictly in order; the type given to va_arg must
                // match what the caller passed, or every later insert is misread.
                for (const char* k = e->kinds; *k != '\0'; ++k) {
                    switch (*k) {
                    case 'i':
                        // Remembered as well as inserted, because a later 'L' takes it as its
                        // length.
                        lastInt = va_arg(ap, int);
                        inserts.push_back(std::to_string(lastInt));
                        break;
                    case 'u':
                        inserts.push_back(std::to_string(va_arg(ap, uint64_t)));
                        break;
                    case 'd':
                        inserts.push_back(RealText(va_arg(ap, double)));
                        break;
                    case 'n': {
                        const char* t = va_arg(ap, const char*);
                        inserts.push_back(t ? std::string(t, BoundedLength(t, kMaxFormat)) : "(null)");
                        break;
                    }
                    case 'W':
                    case 'L': {
                        const char16_t* t = va_arg(ap, const char16_t*);
                        // 'L' is text bounded by the latest 'i', for strings that may lack a
                        // terminator. With kinds "iL" and arguments 3 and "ABCDEF", the inserts
                        // are "3" and "ABC". Without an earlier 'i', or after a negative one, the
                        // general limit applies.
                        size_t limit = *k == 'L' && lastInt >= 0 ? static_cast<size_t>(lastInt) : kMaxFormat;
                        inserts.push_back(t ? ToUtf8(std::u16string_view(t, BoundedLength(t, limit))) : "(null)");
                        break;
                    }
                    // An unknown letter consumes no argument and adds no insert, so the inserts
                    // after it take lower positions.
                    default:
                        break;
                    }
                }
            }
            // Must be built before inserts is moved into the message below.
            std::string text = e != nullptr ? FillTemplate(e->text, inserts)
                                            : "Message " + Hex32(code) + ".";
            h->trace().Add(kTraceMessages, 2, {severity, code, 0, 0}, text);
            ServiceMessage msg{ServiceMessage::kIssue, severity, code, FromUtf8(text), std::move(inserts)};
            Show(m, msg);
            m->messages_.push_back(std::move(msg));
            return 0;
        });
        va_end(ap);
        return answer;
    }
};

// The entries are stored as untyped pointers, so the caller has to call them with the exact
// signatures in ServiceEntries.
MessageService::MessageService(Host* host) : host_(host) {
    record_.format = reinterpret_cast<void*>(&ServiceEntries::Format);
    record_.print = reinterpret_cast<void*>(&ServiceEntries::Print);
    record_.issue = reinterpret_cast<void*>(&ServiceEntries::Issue);
    record_.self = this;
}

// The kind is tested too, because print lines carry code 0 and would otherwise be counted for that
// code.
size_t MessageService::CountCode(uint32_t code) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    size_t n = 0;
    for (const ServiceMessage& m : messages_) n += m.kind == ServiceMessage::kIssue && m.code == code;
    return n;
}

// Scans to the end so that the latest match wins. The result points into messages_, so it holds
// only until the next message is appended or Clear is called.
const ServiceMessage* MessageService::LastIssued(uint32_t code) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const ServiceMessage* found = nullptr;
    for (const ServiceMessage& m : messages_)
        if (m.kind == ServiceMessage::kIssue && m.code == code) found = &m;
    return found;
}

size_t MessageService::CountPrints() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    size_t n = 0;
    for (const ServiceMessage& m : messages_) n += m.kind == ServiceMessage::kPrint;
    return n;
}

// Replaces any earlier request instead of adding to it; a count of 0 cancels it.
void MessageService::FailNext(int32_t status, int32_t count) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    failStatus_ = status;
    failCount_ = count;
}

std::u16string MessageService::FormatV(const char16_t* format, std::va_list* args) {
    if (format == nullptr) return {};
    return FormatWide(format, BoundedLength(format, kMaxFormat), args);
}

// Returns the template with its placeholders unfilled, and an empty string for an unknown code,
// where Issue would make up a text from the number.
std::u16string MessageService::CatalogueText(uint32_t code) {
    const MessageText* e = FindMessage(MessageText::kIssue, code);
    return e != nullptr ? FromUtf8(e->text) : std::u16string();
}

}  // namespace vh
