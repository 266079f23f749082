#include "common/rexec_request.h"

#include <algorithm>

namespace common {

namespace {

uint32_t LittleEndian32(const uint8_t* in) {
  return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

}  // namespace

std::vector<uint8_t> EncodeStartRequest(std::string_view command_text) {
  std::vector<uint8_t> request;
  request.reserve(command_text.size() + 2);
  request.push_back('C');
  request.insert(request.end(), command_text.begin(), command_text.end());
  request.push_back(0);
  return request;
}

std::vector<uint8_t> EncodeKillRequest(uint32_t token) {
  std::vector<uint8_t> request(kRexecKillRequestBytes);
  request[0] = 'D';
  EncodeReply(token, request.data() + 1);
  return request;
}

RexecDecodeStatus DecodeRequest(std::span<const uint8_t> bytes, bool ended, RexecRequest* out) {
  *out = RexecRequest{};
  if (bytes.empty()) return ended ? RexecDecodeStatus::kComplete : RexecDecodeStatus::kNeedMore;

  if (bytes[0] == 'D') {
    if (bytes.size() >= kRexecKillRequestBytes) {
      out->kind = RexecRequestKind::kKill;
      out->token = LittleEndian32(bytes.data() + 1);
      return RexecDecodeStatus::kComplete;
    }
    // A kill of fewer than five bytes names no token; it must not be read as one padded with zeros.
    return ended ? RexecDecodeStatus::kComplete : RexecDecodeStatus::kNeedMore;
  }

  // The NUL may come right after the longest allowed request, so one byte more is looked at.
  const size_t scan = std::min(bytes.size(), kRexecMaxRequestBytes + 1);
  const auto nul = std::find(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(scan), uint8_t{0});
  size_t length = static_cast<size_t>(nul - bytes.begin());
  if (nul == bytes.begin() + static_cast<std::ptrdiff_t>(scan)) {
    if (bytes.size() > kRexecMaxRequestBytes) return RexecDecodeStatus::kTooLong;
    if (!ended) return RexecDecodeStatus::kNeedMore;
    length = bytes.size();
  }
  const char* first = reinterpret_cast<const char*>(bytes.data());
  if (bytes[0] == 'C') {
    out->kind = RexecRequestKind::kStart;
    out->text.assign(first + 1, length - 1);
  } else {
    out->text.assign(first, length);
  }
  return RexecDecodeStatus::kComplete;
}

void EncodeReply(uint32_t value, uint8_t out[kRexecReplyBytes]) {
  for (size_t i = 0; i < kRexecReplyBytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t DecodeReply(const uint8_t in[kRexecReplyBytes]) {
  return LittleEndian32(in);
}

}  // namespace common
