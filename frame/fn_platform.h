// fn_platform.h - the platform services table (anchor word 82).
//
// The random-stream library, the name-value registry and RENAME reach the
// platform through this table.  One typed accessor per entry; an absent
// table or entry answers as a failed call would.
#pragma once

#include <cstdint>

#include "frame/fn_host.h"

namespace vak {

enum PlatformEntry : int32_t {
    kPlatformLoadExtension = 6,
    kPlatformTaskIdentity = 11,
    kPlatformStoreExists = 13,
    kPlatformStoreGet = 14,
    kPlatformStoreSet = 15,
    kPlatformMessages = 26,
    kPlatformUpperWide = 27,
    kPlatformSystemQuery = 33,
    kPlatformConverter = 35,
};

// Name-value store types and statuses.
inline constexpr int32_t kStoreReal = 2;
inline constexpr int32_t kStoreInt = 3;
inline constexpr int32_t kStoreText = 4;
inline constexpr int32_t kStoreNotFound = static_cast<int32_t>(0x803FC26Au);
inline constexpr int32_t kStoreWrongType1 = static_cast<int32_t>(0x803FC009u);
inline constexpr int32_t kStoreWrongType2 = static_cast<int32_t>(0x803FC264u);
// Something a call needs is not there: a platform entry, a stream.
inline constexpr int32_t kStatusMissing = static_cast<int32_t>(0x803FC002u);

// System query requests.
inline constexpr uint32_t kQueryClock = 0x10800000u;      // unit 16: two doubles
inline constexpr uint32_t kQueryCounter = 0x10000000u;    // unit 8: uint64 counter
inline constexpr uint32_t kQueryProcessor = 0x10200000u;  // unit 16: processor record

struct ProcessorRecord {
    int32_t status;       // 0: valid
    uint32_t featureEcx;  // leaf 1, ECX
};

// The message service: three variadic operations, each taking the record first.
// Severities: 0 listing line, 1 informational, 2 note, 3 warning, 4 error.
inline constexpr int32_t kSeverityListing = 0;
inline constexpr int32_t kSeverityInfo = 1;
inline constexpr int32_t kSeverityNote = 2;
inline constexpr int32_t kSeverityWarning = 3;
inline constexpr int32_t kSeverityError = 4;
struct MessageService {
    int32_t (*format)(void* svc, const char16_t* format, char16_t* buffer, int32_t capacity,
                      int32_t* written, ...);
    int32_t (*print)(void* svc, int32_t severity, const char16_t* format, ...);
    int32_t (*issue)(void* svc, int32_t severity, uint32_t code, ...);
};

inline void* PlatformWord(int32_t entry) {
    return g_host.platform ? g_host.platform[entry] : nullptr;
}

void* PlatformLoadExtension(void* record40, const char* name);
uint64_t PlatformTaskIdentity();
bool PlatformStoreExists(const char16_t* name, int32_t len);
int32_t PlatformStoreGet(const char16_t* name, int32_t len, int32_t type, void* buffer, int64_t* size);
int32_t PlatformStoreSet(const char16_t* name, int32_t len, int32_t type, const void* value, int64_t size);
MessageService* PlatformMessageService();
// False when the platform offers no wide upper-casing.
bool PlatformUpperWide(char16_t* text, int32_t len);
int32_t PlatformSystemQuery(int32_t unit, void* buffer, uint32_t request);
int32_t PlatformConvert(const char* src, int32_t srcLen, char16_t* dst, int32_t dstCapacityBytes,
                        int32_t* writtenBytes);

template <class... Args>
int32_t MsgFormat(MessageService* svc, const char16_t* format, char16_t* buffer, int32_t capacity,
                  int32_t* written, Args... args) {
    return svc->format(svc, format, buffer, capacity, written, args...);
}
template <class... Args>
int32_t MsgPrint(MessageService* svc, int32_t severity, const char16_t* format, Args... args) {
    return svc->print(svc, severity, format, args...);
}
template <class... Args>
int32_t MsgIssue(MessageService* svc, int32_t severity, uint32_t code, Args... args) {
    return svc->issue(svc, severity, code, args...);
}

}  // namespace vak
