#include "common/rexec_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace common;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

TEST(RexecRequestTest, WorkedBytes) {
  EXPECT_EQ(EncodeKillRequest(0x1234), (Bytes{0x44, 0x34, 0x12, 0x00, 0x00}));
  EXPECT_EQ(EncodeStartRequest("sim 1"), (Bytes{'C', 's', 'i', 'm', ' ', '1', 0}));
  EXPECT_EQ(EncodeStartRequest(""), (Bytes{'C', 0}));

  uint8_t reply[4];
  EncodeReply(0x1234, reply);
  EXPECT_EQ(Bytes(reply, reply + 4), (Bytes{0x34, 0x12, 0x00, 0x00}));
  EXPECT_EQ(DecodeReply(reply), 0x1234u);
  EncodeReply(0xA1B2C3D4u, reply);
  EXPECT_EQ(Bytes(reply, reply + 4), (Bytes{0xD4, 0xC3, 0xB2, 0xA1}));
  EXPECT_EQ(DecodeReply(reply), 0xA1B2C3D4u);
}

TEST(RexecRequestTest, EncodedRequestsDecodeBack) {
  RexecRequest r;
  // The token's zero bytes are no terminator: a kill is its five bytes.
  ASSERT_EQ(DecodeRequest(EncodeKillRequest(0x1234), false, &r), RexecDecodeStatus::kComplete);
  EXPECT_EQ(r.kind, RexecRequestKind::kKill);
  EXPECT_EQ(r.token, 0x1234u);

  ASSERT_EQ(DecodeRequest(EncodeStartRequest("a b"), false, &r), RexecDecodeStatus::kComplete);
  EXPECT_EQ(r.kind, RexecRequestKind::kStart);
  EXPECT_EQ(r.text, "a b");

  // The longest request: "C" and 254 characters, its NUL the 256th byte.
  const std::string longest(254, 'x');
  ASSERT_EQ(DecodeRequest(EncodeStartRequest(longest), false, &r), RexecDecodeStatus::kComplete);
  EXPECT_EQ(r.text, longest);
  EXPECT_EQ(DecodeRequest(EncodeStartRequest(longest + "y"), false, &r), RexecDecodeStatus::kTooLong);
}

// Bytes received so far, whether the peer is done, and what that reads as.
TEST(RexecRequestTest, FramingWithoutTerminator) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool ended;
    RexecDecodeStatus status;
    RexecRequestKind kind;
    std::string text;
  };
  const std::string full(254, 'x');
  const std::vector<Case> cases = {
      {"first segment of a split start waits", Text("Crexec_pr"), false, RexecDecodeStatus::kNeedMore,
       RexecRequestKind::kOther, ""},
      {"start without NUL, peer done", Text("Cls -l"), true, RexecDecodeStatus::kComplete,
       RexecRequestKind::kStart, "ls -l"},
      {"255 bytes without NUL may still get its NUL", Text("C" + full), false, RexecDecodeStatus::kNeedMore,
       RexecRequestKind::kOther, ""},
      {"255 bytes without NUL, peer done", Text("C" + full), true, RexecDecodeStatus::kComplete,
       RexecRequestKind::kStart, full},
      {"256 bytes without NUL", Text("C" + full + "y"), false, RexecDecodeStatus::kTooLong,
       RexecRequestKind::kOther, ""},
      {"far too long, peer done", Text("C" + std::string(400, 'z')), true, RexecDecodeStatus::kTooLong,
       RexecRequestKind::kOther, ""},
      {"bytes after the NUL are not the request's", Text(std::string("Cab\0cd", 6)), false,
       RexecDecodeStatus::kComplete, RexecRequestKind::kStart, "ab"},
      {"nothing yet", Bytes{}, false, RexecDecodeStatus::kNeedMore, RexecRequestKind::kOther, ""},
      {"empty request", Bytes{}, true, RexecDecodeStatus::kComplete, RexecRequestKind::kOther, ""},
      {"kill cut short waits", Bytes{'D', 1, 0}, false, RexecDecodeStatus::kNeedMore,
       RexecRequestKind::kOther, ""},
      {"kill cut short is no kill", Bytes{'D', 1, 0}, true, RexecDecodeStatus::kComplete,
       RexecRequestKind::kOther, ""},
      {"other first byte", Text(std::string("X12\0", 4)), false, RexecDecodeStatus::kComplete,
       RexecRequestKind::kOther, "X12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RexecRequest r;
    r.text = "stale";
    ASSERT_EQ(DecodeRequest(c.bytes, c.ended, &r), c.status);
    EXPECT_EQ(r.kind, c.kind);
    if (c.status == RexecDecodeStatus::kComplete) {
      EXPECT_EQ(r.text, c.text);
    } else {
      EXPECT_TRUE(r.text.empty());
    }
  }
}

}  // namespace
