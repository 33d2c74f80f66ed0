// rng_seed.h - automatic seeds, the processor test, hardware draws, the
// MurmurHash3 finalizers and the library's message gate.
#pragma once

#include <cstdint>

#include "frame/fn_platform.h"

namespace vak::rng {

inline constexpr uint32_t fmix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

inline constexpr uint64_t fmix64(uint64_t k) {
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDull;
    k ^= k >> 33;
    k *= 0xC4CEB9FE1A85EC53ull;
    k ^= k >> 33;
    return k;
}

uint32_t AutoSeed32();
uint64_t AutoSeed64();

int32_t HardwareAvailable();
uint32_t HardwareDraw32();
uint64_t HardwareDraw64();

// Decides whether a message of `*severity` is shown under the message
// settings, counting it against its countdown; may raise the severity.
bool RngMessageGate(int32_t* severity);
// Reports a failure of the message service itself.
void RngMessageFailed(MessageService* svc, int32_t status);

// Issues a catalogued message of the library, subject to its settings.
// Returns 0 when suppressed or issued, else the message service's status.
template <class... Inserts>
int32_t RngMessage(int32_t severity, uint32_t code, Inserts... inserts) {
    MessageService* svc = PlatformMessageService();
    if (!svc) return 0;
    if (!RngMessageGate(&severity)) return 0;
    int32_t status = MsgIssue(svc, severity, code, inserts...);
    if (status != 0) RngMessageFailed(svc, status);
    return status;
}

}  // namespace vak::rng
