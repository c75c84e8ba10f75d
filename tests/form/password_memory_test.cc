// The typed password on its way from the form to the disk: no block that
// goes back to the heap on the way still holds it, in the terminal view or
// in the Qt view. Each login runs on the simulated machine under a watch of
// every freed block (freed_memory.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "freed_memory.h"
#include "program_state.h"
#include "security_ap.h"
#include "support/sim_fixture.h"
#include "views/text/text_view.h"

#if defined(LOCKPAD_HAVE_QT)
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "views/qt/qt_view.h"
#endif

namespace {

// Long enough for the heap (no short-string buffer keeps it), and unlike
// anything else the program frees.
constexpr char kTyped[] = "Quokka-plover-7391-mellow-Zq!xyzzy-42-dune";
constexpr char kOther[] = "an-entirely-different-stored-password";
// A copy of the first 16 bytes or more is a leak, even of a line that was
// still growing; the same in UTF-16, as Qt keeps text.
constexpr std::size_t kTell = 16;

std::vector<std::string> Needles() {
  std::string latin1(kTyped, kTell);
  std::string utf16;
  for (char c : latin1) utf16 += std::string{c, '\0'};
  return {latin1, utf16};
}

nlohmann::json World(bool right_password) {
  auto world = testing_support::ThreeDiskWorld();
  world["disks"]["flash"] = {
      {"kind", "flash"},
      {"blocks", 2048},
      {"credential", {{"user", "owner"}, {"password", right_password ? kTyped : kOther}}}};
  world["version"] = {{"platform", 2}, {"major", 5}, {"minor", 1}, {"build", 2600}};
  return world;
}

class PasswordMemoryTest : public ::testing::TestWithParam<bool> {
 protected:
  // Made before a watch and freed after it: the needles are the password too.
  const std::vector<std::string> needles_ = Needles();

  void SetUp() override {
    if (!freed_memory::Available()) GTEST_SKIP() << "this build cannot watch its heap";
    lockpad::ResetProgramState();
    world_.emplace(World(GetParam()));
  }
  void TearDown() override {
    world_.reset();
    lockpad::ResetProgramState();
  }
  // The disk's last verdict byte, as the bus trace shows it: the login ran.
  std::string LastVerdictRead() {
    auto trace = world_->Trace();
    EXPECT_FALSE(trace.empty());
    return trace.empty() ? "" : std::string(trace.back()["cdb"]).substr(0, 2);
  }

  std::optional<testing_support::SimWorld> world_;
};

// The watch itself: a copy that is freed unwiped is seen.
TEST(FreedMemoryTest, SeesACopyThatIsFreedUnwiped) {
  if (!freed_memory::Available()) GTEST_SKIP() << "this build cannot watch its heap";
  const std::vector<std::string> needles = Needles();
  freed_memory::Watch(needles);
  {
    auto* copy = new std::string(kTyped);
    delete copy;
  }
  freed_memory::Seen seen = freed_memory::Stop();
  EXPECT_EQ(seen.holding, 1u);
}

TEST_P(PasswordMemoryTest, TheTerminalViewLeavesNoCopyInFreedMemory) {
  // The line as typed at a terminal that is not one: standard input.
  std::string input = std::string(kTyped) + "\n";
  std::FILE* in = ::fmemopen(input.data(), input.size(), "r");
  std::FILE* out = std::tmpfile();
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  {
    lockpad::TextView view(in, out);
    lockpad::SecurityAP form(view);
    form.Form_Load();
    ASSERT_FALSE(form.ended());

    freed_memory::Watch(needles_);
    view.Run(form);
    freed_memory::Seen seen = freed_memory::Stop();

    EXPECT_GT(seen.blocks, 0u);
    EXPECT_EQ(seen.holding, 0u) << "freed blocks that still held the password";
    EXPECT_EQ(LastVerdictRead(), GetParam() ? "97" : "75");
  }
  // The stream's own buffer is the C library's, freed here, after the watch.
  std::fclose(in);
  std::fclose(out);
}

#if defined(LOCKPAD_HAVE_QT)

QApplication& Application() {
  static int argc = 1;
  static char name[] = "password_memory_test";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *application;
}

TEST_P(PasswordMemoryTest, TheQtViewLeavesNoCopyInFreedMemory) {
  Application();
  lockpad::QtView view;
  lockpad::SecurityAP form(view);
  form.Form_Load();
  ASSERT_FALSE(form.ended());
  view.Attach(&form);
  view.window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view.window()));
  form.Form_Activate();
  QLineEdit* box = view.window().password_txt;
  box->setFocus();
  // What the box does with each key is the toolkit's own business: typed
  // before the watch.
  QTest::keyClicks(box, kTyped);
  ASSERT_EQ(box->text(), QString::fromLatin1(kTyped));

  // Each message box the login shows is answered at once.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
        box->button(QMessageBox::Ok)->click();
      }
    }
  });
  answer.start(10);

  freed_memory::Watch(needles_);
  view.window().ok_cmd->click();
  freed_memory::Seen seen = freed_memory::Stop();
  answer.stop();

  EXPECT_GT(seen.blocks, 0u);
  EXPECT_EQ(seen.holding, 0u) << "freed blocks that still held the password";
  EXPECT_EQ(LastVerdictRead(), GetParam() ? "97" : "75");
  EXPECT_TRUE(box->text().isEmpty());
  view.Attach(nullptr);
}

#endif

INSTANTIATE_TEST_SUITE_P(Verdicts, PasswordMemoryTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Accepted" : "Rejected"; });

}  // namespace
