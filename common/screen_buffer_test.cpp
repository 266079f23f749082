#include "common/screen_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace common;

namespace {

std::string Line(const ScreenBuffer& b, int r) { return std::string(b.cells + r * 80, 80); }
std::string Blank() { return std::string(80, ' '); }

class ScreenBufferTest : public ::testing::Test {
 protected:
  std::unique_ptr<ScreenBuffer> buf = ScreenBufferNew();
  void At(int c, int r) {
    buf->column = c;
    buf->row = r;
  }
};

TEST_F(ScreenBufferTest, NewIsCleared) {
  EXPECT_EQ(buf->column, 0);
  EXPECT_EQ(buf->row, 0);
  for (int r = 0; r < 25; ++r) EXPECT_EQ(Line(*buf, r), Blank());
}

TEST_F(ScreenBufferTest, CarriageReturnAndLineFeedEachAdvanceALine) {
  ScreenBufferAppend(buf.get(), "abc\r\n");
  EXPECT_EQ(Line(*buf, 0).substr(0, 4), "abc ");
  EXPECT_EQ(buf->column, 0);
  EXPECT_EQ(buf->row, 2);
}

TEST_F(ScreenBufferTest, EightyCharactersFillALineAndTheNextWraps) {
  At(0, 5);
  ScreenBufferAppend(buf.get(), std::string(80, 'x').c_str());
  EXPECT_EQ(Line(*buf, 5), std::string(80, 'x'));
  EXPECT_EQ(buf->column, 0);
  EXPECT_EQ(buf->row, 6);
  ScreenBufferAppend(buf.get(), "y");
  EXPECT_EQ(buf->cell(0, 6), 'y');
  EXPECT_EQ(buf->column, 1);
}

TEST_F(ScreenBufferTest, LineFeedOnLastLineScrolls) {
  for (int r = 0; r < 25; ++r) buf->cell(0, r) = static_cast<char>('A' + r);
  At(3, 24);
  ScreenBufferAppend(buf.get(), "\n");
  EXPECT_EQ(buf->cell(0, 0), 'B');
  EXPECT_EQ(buf->cell(0, 23), 'Y');
  EXPECT_EQ(Line(*buf, 24), Blank());
  EXPECT_EQ(buf->column, 0);
  EXPECT_EQ(buf->row, 24);
}

TEST_F(ScreenBufferTest, TwoThousandCharactersEndWithOneScroll) {
  ScreenBufferAppend(buf.get(), std::string(2000, 'z').c_str());
  for (int r = 0; r < 24; ++r) EXPECT_EQ(Line(*buf, r), std::string(80, 'z')) << r;
  EXPECT_EQ(Line(*buf, 24), Blank());
  EXPECT_EQ(buf->column, 0);
  EXPECT_EQ(buf->row, 24);
}

TEST_F(ScreenBufferTest, Backspaces) {
  struct Case {
    int c, r;          // cursor before
    int want_c, want_r;
  } cases[] = {{5, 3, 4, 3}, {0, 3, 0, 2}, {0, 0, 0, 0}};
  for (const auto& k : cases) {
    ScreenBufferClear(buf.get());
    std::memset(buf->cells, '#', sizeof buf->cells);
    At(k.c, k.r);
    ScreenBufferAppend(buf.get(), "\b");
    EXPECT_EQ(buf->column, k.want_c);
    EXPECT_EQ(buf->row, k.want_r);
    EXPECT_EQ(buf->cell(k.want_c, k.want_r), ' ');
    EXPECT_EQ(buf->cell(k.want_c + 1, k.want_r), '#');
  }
}

TEST_F(ScreenBufferTest, TabAndOtherBytesTakeOneCell) {
  ScreenBufferAppend(buf.get(), "\t\a\x1b\xff");
  EXPECT_EQ(buf->cell(0, 0), '\t');
  EXPECT_EQ(buf->cell(1, 0), '\a');
  EXPECT_EQ(buf->cell(2, 0), '\x1b');
  EXPECT_EQ(buf->cell(3, 0), '\xff');
  EXPECT_EQ(buf->column, 4);
}

TEST_F(ScreenBufferTest, EmptyTextAndBytesAfterNulChangeNothing) {
  ScreenBufferAppend(buf.get(), "");
  const char text[] = "a\0b";
  ScreenBufferAppend(buf.get(), text);
  EXPECT_EQ(buf->column, 1);
  EXPECT_EQ(buf->cell(1, 0), ' ');
}

TEST_F(ScreenBufferTest, LoadClampsACursorOutsideTheScreen) {
  ScreenBuffer image;
  std::memset(image.cells, 'q', sizeof image.cells);
  image.column = 500;
  image.row = -7;
  EXPECT_FALSE(ScreenBufferLoad(buf.get(), &image, sizeof image - 1));
  EXPECT_EQ(buf->cell(0, 0), ' ');
  ASSERT_TRUE(ScreenBufferLoad(buf.get(), &image, sizeof image));
  EXPECT_EQ(buf->column, 79);
  EXPECT_EQ(buf->row, 0);
  ScreenBufferAppend(buf.get(), "\b\bAB");  // stays inside the cells
  EXPECT_EQ(buf->cell(77, 0), 'A');
  EXPECT_EQ(buf->cell(78, 0), 'B');
}

}  // namespace
