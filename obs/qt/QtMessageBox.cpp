// The module's message boxes drawn with OBS Studio's own toolkit. This
// library links Qt 5, the Qt that Debian's OBS Studio 29 links: the module
// opens it only when that Qt is in the process already (QtDialog.cpp), so no
// Qt is ever loaded into a process that has none, or a second major version.
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <obs/obs-frontend-api.h>

#include <exception>

namespace {

// On the UI thread: a box that does not block OBS Studio (no modal loop, the
// stream keeps running behind it), over its main window, deleted when closed.
void ShowBox(QWidget* parent, const QString& title, const QString& text, const QString& details) {
  auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
  // The texts come from the plugin and its engine: shown as they are, never
  // read as markup.
  box->setTextFormat(Qt::PlainText);
  if (!details.isEmpty()) box->setInformativeText(details);
  box->setWindowModality(Qt::NonModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("VelnorMusicMessageBox"));
  box->show();
  box->raise();
}

// The plugin's load boxes come while OBS Studio starts, before its main
// window shows: a box shown then ends up under that window. It waits for the
// window (checked on the UI thread's timer, never blocking): for a minute at
// most while the window is there but hidden, for two seconds while there is
// none (a process without OBS Studio's frontend has none ever), then shows on
// its own.
constexpr int kWaitStepMs = 200;
constexpr int kHiddenSteps = 300;
constexpr int kMissingSteps = 10;

void ShowWhenReady(const QString& title, const QString& text, const QString& details, int step) {
  auto* main = static_cast<QWidget*>(obs_frontend_get_main_window());
  const bool ready = main && main->isVisible();
  if (!ready && step < (main ? kHiddenSteps : kMissingSteps)) {
    QTimer::singleShot(kWaitStepMs, qApp, [title, text, details, step] {
      ShowWhenReady(title, text, details, step + 1);
    });
    return;
  }
  ShowBox(ready ? main : nullptr, title, text, details);
}

}  // namespace

// Queues the box onto the application's UI thread and returns at once; the
// caller never waits for the UI. 1 when queued, 0 when no Qt widget
// application runs in this process. Texts are UTF-8; details may be null.
extern "C" __attribute__((visibility("default"))) int velnor_qt_message_box(const char* title,
                                                                            const char* text,
                                                                            const char* details) {
  try {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || !text) return 0;
    const QString t = QString::fromUtf8(title ? title : "");
    const QString x = QString::fromUtf8(text);
    const QString d = QString::fromUtf8(details ? details : "");
    const QPointer<QApplication> target(app);
    const bool queued = QMetaObject::invokeMethod(
        app,
        [target, t, x, d] {
          if (target) ShowWhenReady(t, x, d, 0);
        },
        Qt::QueuedConnection);
    return queued ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  } catch (...) {
    return 0;
  }
}
