// vh_service.cpp - the message service of the platform table (entry 26):
// format into a buffer, print a line, issue a catalogued message.
#include <cstdio>
#include <cstring>

#include "host/vh_internal.h"

namespace vh {
namespace {

// Insert kinds: i int, u uint64, d double, n narrow text, W wide text,
// L wide text whose length is the preceding int insert.
struct IssueEntry {
    // Matched exactly, with no masked second pass as for status codes.
    uint32_t code;
    // Must list the arguments in the order and with the types the caller passes, because va_arg
    // cannot check them; one wrong letter spoils that insert and those after it.
    const char* kinds;
    // Placeholder numbers count every kind letter, including the lengths before L texts. With
    // "iLiL" the two texts are therefore %2 and %4.
    const char* text;
};

// Arguments a text does not show still need their letter: "nuuuu" reads five so that the stream
// number arrives as %4.
constexpr IssueEntry kIssues[] = {
    {0x8C7FE817u, "dW", "Seed %1 is ignored: method %2 takes no seed."},
    {0x8C7FE81Au, "dW", "Stream number %1 is ignored: method %2 takes no stream number."},
    {0x8C7FE818u, "duWuu", "Seed %1 is out of range for method %3 (maximum %2); seed %4 is used."},
    {0x8C7FE819u, "ddd", "Seed %1 normalised to %3, outside 1 to %2."},
    {0x8C7FE81Bu, "duW", "Stream number %1 is not valid for method %3 (maximum %2)."},
    {0x8C7FE81Cu, "uuW", "Stream number %1 is above the limit %2 of method %3."},
    {0x8C7FE828u, "n", "Random number method: %1."},
    {0x8C7FE851u, "n", "Random number method set up: %1."},
    {0x8C7FE829u, "nuu", "Random number method: %1, seed %2."},
    {0x8C7FE82Au, "nuuuu", "Random number method: %1, seed %2, stream %4."},
    {0x8C7FE852u, "nu", "Method %1 keeps %2 bytes of state."},
    {0x8C7FE8C8u, "iLiLdd", "The value '%2' of %4 is not a whole number between %5 and %6."},
    {0x8C7FE8C9u, "iLiL", "The value '%2' of %4 is not a recognised keyword."},
    {0x8C7FE8CAu, "iL", "The message limit %2 has been reached."},
};

// Null for an unknown code; Issue then still records a message, while CatalogueText returns an
// empty text.
const IssueEntry* FindIssue(uint32_t code) {
    for (const IssueEntry& e : kIssues) {
        if (e.code == code) return &e;
    }
    return nullptr;
}

// Upper limit, in characters, when measuring formats and text inserts, so that a missing
// terminator does not start an endless scan.
constexpr size_t kMaxFormat = 1u << 16;

}  // namespace

std::string ServiceMessage::Utf8() const { return ToUtf8(text); }

// The functions behind the service record's pointers. Each first resolves its service through
// Self, then asks Failing whether to fail on request, and only then reads its variable arguments.
// Print and Issue trace, show and store the finished message; Format only fills the caller's
// buffer. Exceptions are caught in each entry and turned into a status, so none passes into the
// calling module.
struct ServiceEntries {
    // Accepts only the record of the active host's own service. Anything else gives null, which
    // the entries answer with kStatusBadArgument; with no active host there is nowhere to trace or
    // report it. `op` is the entry's number in the trace: 0 format, 1 print, 2 issue.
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

    // A failure set for this particular entry comes first and does not use up the FailNext count.
    // `*status` matters only when the answer is true.
    static bool Failing(MessageService* m, int32_t op, int32_t* status) {
        if (InjectedFailure(m->host_, kTraceMessages, op, status)) return true;
        if (m->failCount_ == 0) return false;
        // Only a positive count runs down; a negative one makes calls fail until FailNext is
        // called again.
        if (m->failCount_ > 0) --m->failCount_;
        *status = m->failStatus_;
        return true;
    }

    static void Show(MessageService* m, const ServiceMessage& msg) {
        // The level governs the stderr output alone: Print and Issue store the message even when
        // it is not shown.
        if (msg.severity < m->printLevel_) return;
        if (msg.kind == ServiceMessage::kIssue) {
            std::fprintf(stderr, "vakhost message [%d] %s: %s\n", msg.severity,
                         Hex32(msg.code).c_str(), msg.Utf8().c_str());
        } else {
            std::fprintf(stderr, "vakhost message [%d]: %s\n", msg.severity, msg.Utf8().c_str());
        }
    }

    static int32_t Format(void* svc, const char16_t* format, char16_t* buffer, int32_t capacity,
                          int32_t* written, ...) {
        MessageService* m = Self(svc, 0);
        if (m == nullptr) return kStatusBadArgument;
        Host* h = m->host_;
        try {
            // Traced before the failure check, so calls that fail on request show up too. Only the
            // first 80 characters of the format are traced, before any formatting.
            h->trace().Add(kTraceMessages, 0, {I(buffer), capacity, 0, 0},
                           format ? ToUtf8(std::u16string_view(format, BoundedLength(format, 80))) : "(null)");
            int32_t status = 0;
            if (Failing(m, 0, &status)) {
                // Cleared so that the caller does not take an old count for text in the buffer.
                if (written != nullptr) *written = 0;
                return status;
            }
            // A null buffer is accepted only with capacity 0. Negative capacities must go here,
            // since the cast to size_t below would make them huge.
            if (format == nullptr || written == nullptr || capacity < 0 || (buffer == nullptr && capacity > 0)) {
                h->Error("message service format: bad arguments");
                if (written != nullptr) *written = 0;
                return kStatusBadArgument;
            }
            std::va_list ap;
            va_start(ap, written);
            std::u16string text = FormatWide(format, BoundedLength(format, kMaxFormat), &ap);
            va_end(ap);
            // Text that does not fit is cut, and the terminator is written only if there is room
            // left. With capacity 5, a 3-character text gets a NUL at index 3 and reports 3, while
            // an 8-character text fills all 5 places without a NUL and reports 5. Callers must
            // therefore go by `*written`.
            size_t n = std::min(text.size(), static_cast<size_t>(capacity));
            std::memcpy(buffer, text.data(), n * sizeof(char16_t));
            if (n < static_cast<size_t>(capacity)) buffer[n] = 0;
            *written = static_cast<int32_t>(n);
            return 0;
        } catch (...) {
            h->Error("message service format failed inside the host");
            return kStatusBadArgument;
        }
    }

    static int32_t Print(void* svc, int32_t severity, const char16_t* format, ...) {
        MessageService* m = Self(svc, 1);
        if (m == nullptr) return kStatusBadArgument;
        Host* h = m->host_;
        try {
            int32_t status = 0;
            // A call failed on request is traced with its status but not stored, so the counting
            // methods do not see it.
            if (Failing(m, 1, &status)) {
                h->trace().Add(kTraceMessages, 1, {severity, status, 0, 0}, "failed on request");
                return status;
            }
            if (format == nullptr) {
                h->trace().Add(kTraceMessages, 1, {severity, 0, 0, 0}, "(null)");
                h->Error("message service print: null format");
                return kStatusBadArgument;
            }
            std::va_list ap;
            va_start(ap, format);
            std::u16string text = FormatWide(format, BoundedLength(format, kMaxFormat), &ap);
            va_end(ap);
            // Printed messages have no catalogue code; 0 and an empty insert list fill those
            // fields.
            ServiceMessage msg{ServiceMessage::kPrint, severity, 0, std::move(text), {}};
            h->trace().Add(kTraceMessages, 1, {severity, 0, 0, 0}, msg.Utf8());
            Show(m, msg);
            // Comes last because the move empties `msg`, which the trace and Show still need.
            m->messages_.push_back(std::move(msg));
            return 0;
        } catch (...) {
            h->Error("message service print failed inside the host");
            return kStatusBadArgument;
        }
    }

    static int32_t Issue(void* svc, int32_t severity, uint32_t code, ...) {
        MessageService* m = Self(svc, 2);
        if (m == nullptr) return kStatusBadArgument;
        Host* h = m->host_;
        try {
            int32_t status = 0;
            if (Failing(m, 2, &status)) {
                h->trace().Add(kTraceMessages, 2, {severity, code, status, 0}, "failed on request");
                return status;
            }
            // For an unknown code the argument types are unknown as well, so the variable
            // arguments are left unread and the text names just the code.
            const IssueEntry* e = FindIssue(code);
            std::vector<std::string> inserts;
            if (e != nullptr) {
                std::va_list ap;
                va_start(ap, code);
                // Holds the latest i insert for a following L text; -1 means none has been read
                // yet.
                int lastInt = -1;
                for (const char* k = e->kinds; *k != '\0'; ++k) {
                    switch (*k) {
                    case 'i':
                        lastInt = va_arg(ap, int);
                        // The length is stored as an insert of its own, which keeps the
                        // placeholder numbers in step with the kind letters.
                        inserts.push_back(std::to_string(lastInt));
                        break;
                    case 'u':
                        // The caller must pass a full 64-bit value; a plain int here would be read
                        // wrongly.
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
                        // An L text need not be NUL-terminated: length 3 with "ABCDEF" gives
                        // "ABC", and an earlier NUL ends it sooner. A negative length falls back
                        // to the general limit.
                        size_t limit = *k == 'L' && lastInt >= 0 ? static_cast<size_t>(lastInt) : kMaxFormat;
                        inserts.push_back(t ? ToUtf8(std::u16string_view(t, BoundedLength(t, limit))) : "(null)");
                        break;
                    }
                    default:
                        break;
                    }
                }
                va_end(ap);
            }
            // For "iLiL" with 3, "abc", 4, "SEED" the text becomes "The value 'abc' of SEED is not
            // a recognised keyword."
            std::string text = e != nullptr ? FillTemplate(e->text, inserts)
                                            : "Message " + Hex32(code) + ".";
            h->trace().Add(kTraceMessages, 2, {severity, code, 0, 0}, text);
            // The inserts are moved only now, after FillTemplate has used them. They are kept
            // beside the text so that single values can be looked at without parsing it.
            ServiceMessage msg{ServiceMessage::kIssue, severity, code, FromUtf8(text), std::move(inserts)};
            Show(m, msg);
            m->messages_.push_back(std::move(msg));
            return 0;
        } catch (...) {
            h->Error("message service issue failed inside the host");
            return kStatusBadArgument;
        }
    }
};

// The entries are stored as untyped pointers, so callers must cast them back to the exact
// signatures, variable arguments included. `self` points to this very object; a copy of it would
// still point to the first one.
MessageService::MessageService(Host* host) : host_(host) {
    record_.format = reinterpret_cast<void*>(&ServiceEntries::Format);
    record_.print = reinterpret_cast<void*>(&ServiceEntries::Print);
    record_.issue = reinterpret_cast<void*>(&ServiceEntries::Issue);
    record_.self = this;
}

// Checks the kind too, because printed messages carry code 0. Codes missing from the catalogue are
// counted like others.
size_t MessageService::CountCode(uint32_t code) const {
    size_t n = 0;
    for (const ServiceMessage& m : messages_) n += m.kind == ServiceMessage::kIssue && m.code == code;
    return n;
}

// Includes messages below the print level, since they are stored all the same.
size_t MessageService::CountPrints() const {
    size_t n = 0;
    for (const ServiceMessage& m : messages_) n += m.kind == ServiceMessage::kPrint;
    return n;
}

// Replaces an earlier request. The count is shared by all three entries: with 2, a format and then
// a print call fail and the next issue call works. Zero cancels the request.
void MessageService::FailNext(int32_t status, int32_t count) {
    failStatus_ = status;
    failCount_ = count;
}

// Formats as the print entry does, but without trace, stored message or requested failures. A null
// format gives an empty text.
std::u16string MessageService::FormatV(const char16_t* format, std::va_list* args) {
    if (format == nullptr) return {};
    return FormatWide(format, BoundedLength(format, kMaxFormat), args);
}

// The template with its placeholders unfilled, for comparison with what was issued.
std::u16string MessageService::CatalogueText(uint32_t code) {
    const IssueEntry* e = FindIssue(code);
    return e != nullptr ? FromUtf8(e->text) : std::u16string();
}

}  // namespace vh
