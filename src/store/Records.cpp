#include "store/Records.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

namespace qx71::store {

std::string_view Text(RunKind kind) {
    switch (kind) {
        case RunKind::kCheck:
            return "check";
        case RunKind::kLoop:
            return "loop";
        case RunKind::kApply:
            return "apply";
        case RunKind::kDiff:
            return "diff";
    }
    return "check";
}

std::string_view Text(Verdict verdict) {
    return verdict == Verdict::kPass ? "PASS" : "FAIL";
}

std::string_view Text(Phase phase) {
    return phase == Phase::kAsLeft ? "as left" : "as found";
}

std::string_view Text(WriteResult result) {
    switch (result) {
        case WriteResult::kConfirmed:
            return "confirmed";
        case WriteResult::kRefused:
            return "refused";
        case WriteResult::kNoValidReply:
            return "no valid reply";
        case WriteResult::kMayHaveHappened:
            return "may have happened";
    }
    return "may have happened";
}

std::string NewId() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        // The system's generator, should OpenSSL's ever refuse.
        std::random_device device;
        for (auto& byte : b)
            byte = static_cast<unsigned char>(device());
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4: random
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

std::string NowUtc() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms));
    return text;
}

std::string TodayLocal() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return text;
}

}  // namespace qx71::store
