// vh_service.h - the message service of platform entry 26: format, print
// and issue.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vh {

class Host;

struct ServiceMessage {
    enum Kind : int32_t { kPrint = 1, kIssue = 2 };
    Kind kind;
    int32_t severity;
    uint32_t code;                     // 0 for print lines
    std::u16string text;               // formatted line, or the catalogue text with inserts
    std::vector<std::string> inserts;  // issue: each insert as UTF-8 text
    std::string Utf8() const;
};

class MessageService {
public:
    explicit MessageService(Host* host);
    void* record() { return &record_; }

    const std::vector<ServiceMessage>& messages() const { return messages_; }
    void Clear() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        messages_.clear();
    }
    size_t CountCode(uint32_t code) const;
    // The last message issued with this code; null when none was.
    const ServiceMessage* LastIssued(uint32_t code) const;
    size_t CountPrints() const;

    // Print to stderr what has at least this severity (default 5: nothing,
    // or the level in VAKHOST_MESSAGES).
    void SetPrintLevel(int32_t level) { printLevel_ = level; }
    // The next `count` operations answer `status` and record nothing.
    void FailNext(int32_t status, int32_t count = 1);

    // Formats a wide format with a va_list (also used by the entries).
    static std::u16string FormatV(const char16_t* format, std::va_list* args);
    // Catalogue texts of the issued codes, %1.. for inserts.
    static std::u16string CatalogueText(uint32_t code);

private:
    struct Record {
        void* format;
        void* print;
        void* issue;
        MessageService* self;
    };
    Record record_;
    Host* host_;
    std::vector<ServiceMessage> messages_;
    int32_t printLevel_ = 5;
    int32_t failStatus_ = 0;
    int32_t failCount_ = 0;
    // Tasks on several threads issue messages: the operations, the counts
    // and Clear lock.
    mutable std::recursive_mutex mutex_;
    friend struct ServiceEntries;
};

}  // namespace vh
