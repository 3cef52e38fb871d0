// The module's boxes in OBS Studio's own Qt: queued from the host thread onto
// the UI thread of the process's Qt application, never waiting for it; and
// never a Qt loaded into a process without one (BridgeUnitTest).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "QtDialog.h"

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "qt_dialog_tests";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static auto* app = new QApplication(argc, argv);
  return *app;
}

QMessageBox* ShownBox() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w);
        box && box->objectName() == "VelnorMusicMessageBox" && box->isVisible()) {
      return box;
    }
  }
  return nullptr;
}

QMessageBox* WaitForBox() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (QMessageBox* box = ShownBox()) return box;
  }
  return nullptr;
}

TEST(QtDialog, BoxFromTheHostThreadShowsOnTheUiThreadAsPlainText) {
  QApplication& app = App();
  ASSERT_TRUE(QtWidgetsInProcess());
  SetQtDialogFolder(VELNOR_STAGE_LIB);

  const struct {
    const char* text;
    const char* details;
  } cases[] = {
      // Markup and entities stay literal text: the texts come from outside.
      {"CLR初始化失败 <b>not bold</b> &amp;",
       "Cause: the Mono runtime is missing.\nFix: install mono-runtime."},
      {"Only the box's text", ""},
  };
  for (const auto& c : cases) {
    bool shown = false;
    std::thread host([&] { shown = ShowQtDialog("VelnorMusic", c.text, c.details); });
    host.join();  // returned while the UI thread processed nothing
    ASSERT_TRUE(shown) << c.text;
    EXPECT_EQ(ShownBox(), nullptr) << "the box must be made on the UI thread, not the caller's";

    QMessageBox* box = WaitForBox();
    ASSERT_NE(box, nullptr) << c.text;
    EXPECT_EQ(box->thread(), app.thread());
    EXPECT_EQ(box->windowTitle().toStdString(), "VelnorMusic");
    EXPECT_EQ(box->text().toStdString(), c.text);
    EXPECT_EQ(box->informativeText().toStdString(), c.details);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_FALSE(box->isModal()) << "a modal box would stop OBS Studio's UI";
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    box->close();  // deletes itself
    QApplication::processEvents();
  }
}

}  // namespace
