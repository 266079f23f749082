// The save prompt, against views whose File > Save saves or does not.
#include "zn/core/save_prompt.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/fixed_text.h"
#include "zn/core/command_ids.h"
#include "zn/core/scripted_ui.h"

using namespace common;
using namespace zn::core;

namespace {

// Answers the prompt as told and reports File > Save as the main window would.
class PromptUi : public SilentUi {
 public:
  MsgAnswer answer = MsgAnswer::kYes;
  int save_result = 1;
  std::vector<int> sent;

  MsgAnswer MessageBox(const std::string&, const std::string&, MsgIcon, MsgButtons) override {
    return answer;
  }
  int SendCommand(int command) override {
    sent.push_back(command);
    return save_result;
  }
};

TEST(SavePrompt, YesIsFileSaveSentToTheMainWindowAndItsResultDecides) {
  struct Case {
    MsgAnswer answer;
    int save_result;
    MsgAnswer expected;
    bool saves;
  };
  const Case cases[] = {
      {MsgAnswer::kYes, 1, MsgAnswer::kYes, true},
      {MsgAnswer::kYes, 0, MsgAnswer::kCancel, true},  // not saved: the changes must not go
      {MsgAnswer::kNo, 1, MsgAnswer::kNo, false},
      {MsgAnswer::kCancel, 1, MsgAnswer::kCancel, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.answer) * 10 + k.save_result);
    PromptUi ui;
    Console c{ui};
    CopyField(c.project.file_title, "p.txt");
    ui.answer = k.answer;
    ui.save_result = k.save_result;
    EXPECT_EQ(SaveChangesPrompt(c), k.expected);
    EXPECT_EQ(ui.sent, k.saves ? std::vector<int>{IDM_FILE_SAVE} : std::vector<int>{});
  }
}

}  // namespace
