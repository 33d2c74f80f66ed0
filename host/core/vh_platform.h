// vh_platform.h - the platform services table (anchor word 82): the task
// identity, the extension loader, wide upper-casing, system queries (clock,
// counter, processor) and the converter, with what tests set on them.  The
// store and the message service the table also reaches are parts of their
// own (vh_store.h, vh_service.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace vh {

class Host;

inline constexpr int32_t kPlatformWords = 64;

class PlatformServices {
public:
    // Fills the table: the host's entries, and the message service's record.
    void Build(Host* host, void* messageService);
    void** table() { return platform_.data(); }

    void SetTaskIdentity(uint64_t id) { identity_[0] = id; }
    const uint64_t* identity() const { return identity_.data(); }
    void SetWideUpper(bool present) { platform_[27] = present ? wideUpper_ : nullptr; }
    void SetRdrand(bool on) { rdrand_ = on; }
    enum class ProcessorMode { kReal, kNull, kInvalid };
    void SetProcessorMode(ProcessorMode mode) { cpuMode_ = mode; }
    void SetClock(std::function<double()> seconds) { clock_ = std::move(seconds); }
    void SetCounter(std::function<uint64_t()> counter) { counter_ = std::move(counter); }
    // The next `count` system queries, or conversions, answer `status`
    // (count < 0: every one).
    void ForceQueryStatus(int32_t status, int32_t count) { query_ = {status, count}; }
    void ForceConverterStatus(int32_t status, int32_t count) { conversion_ = {status, count}; }
    // Platform entry 6; default answers null.
    void SetExtensionLoader(std::function<void*(const char* name)> loader) { extensionLoader_ = std::move(loader); }

    // The entries' side.
    void* LoadExtension(const char* name) const { return extensionLoader_ ? extensionLoader_(name) : nullptr; }
    bool TakeForcedQuery(int32_t* status) { return query_.Take(status); }
    bool TakeForcedConversion(int32_t* status) { return conversion_.Take(status); }
    double Seconds() const;   // the clock a test set, or the steady clock
    uint64_t Counter() const;  // likewise
    // The processor record a query answers with; null in ProcessorMode::kNull.
    void* ProcessorRecord();
    const void* converter() const { return converter_.data(); }

private:
    struct Forced {
        int32_t status = 0, count = 0;
        bool Take(int32_t* out) {
            if (count == 0) return false;
            if (count > 0) --count;
            *out = status;
            return true;
        }
    };
    std::array<void*, kPlatformWords> platform_{};
    std::array<uint64_t, 2> identity_{0x5641'4B48'0000'0001ull, 0};
    std::array<void*, 2> converter_{};
    void* wideUpper_ = nullptr;
    std::array<uint8_t, 8> cpuRecord_{};
    bool rdrand_ = true;
    ProcessorMode cpuMode_ = ProcessorMode::kReal;
    std::function<double()> clock_;
    std::function<uint64_t()> counter_;
    Forced query_, conversion_;
    std::function<void*(const char*)> extensionLoader_;
};

}  // namespace vh
