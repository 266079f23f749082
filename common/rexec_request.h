// The remote-execute request and reply as they travel, in one place for the servers, the console and
// the test kit. A start is "C", the command text and a terminating NUL; a kill is "D" and the 4-byte
// little-endian token; the reply is one 4-byte little-endian value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The most bytes a request may have, its terminating NUL not counted.
inline constexpr size_t kRexecMaxRequestBytes = 255;
inline constexpr size_t kRexecKillRequestBytes = 5;
inline constexpr size_t kRexecReplyBytes = 4;

// "C" + text + NUL. A text longer than the request can hold is the caller's to refuse; it is encoded
// whole, so the server refuses it rather than run a part of it.
std::vector<uint8_t> EncodeStartRequest(std::string_view command_text);
// "D" + the token, little-endian.
std::vector<uint8_t> EncodeKillRequest(uint32_t token);

enum class RexecRequestKind {
  kStart,  // text holds the command text
  kKill,   // token holds the token
  kOther,  // any other first byte, an empty request, or a kill cut short: answered with 0
};

struct RexecRequest {
  RexecRequestKind kind = RexecRequestKind::kOther;
  std::string text;    // kStart: the command text; kOther: the bytes as received, up to a NUL
  uint32_t token = 0;  // kKill
};

enum class RexecDecodeStatus {
  kNeedMore,  // the request may still go on: wait for more bytes
  kComplete,  // *out holds the request
  kTooLong,   // more than kRexecMaxRequestBytes before any NUL: refused, nothing is to run
};

// Reads the bytes received so far as a request. A kill is complete at its fifth byte; anything else
// at its NUL. Without a NUL the request is complete only once ended says no more bytes will come (the
// peer shut down its side, or stayed quiet for a while), so a request split over several segments is
// never taken in part.
RexecDecodeStatus DecodeRequest(std::span<const uint8_t> bytes, bool ended, RexecRequest* out);

void EncodeReply(uint32_t value, uint8_t out[kRexecReplyBytes]);
uint32_t DecodeReply(const uint8_t in[kRexecReplyBytes]);

}  // namespace common
