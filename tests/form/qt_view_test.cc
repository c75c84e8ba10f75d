// The Qt form under the offscreen platform: geometry, tab order, masking and
// Enter in the password box.
#include "views/qt/qt_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "program_state.h"
#include "security_ap.h"

// Counts the presses of one key that reach a widget.
class KeyCounter : public QObject {
 public:
  KeyCounter(int key, int* count) : key_(key), count_(count) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == key_) {
      ++*count_;
    }
    return false;
  }

 private:
  int key_;
  int* count_;
};

class QtViewTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    lockpad::ResetProgramState();
    view_ = new lockpad::QtView;
    form_ = new lockpad::SecurityAP(*view_);
    view_->Attach(form_);
    view_->window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&view_->window()));
  }
  void cleanup() {
    delete form_;
    delete view_;
  }

  void ControlsSitAtTheirPlaces() {
    auto& w = view_->window();
    QCOMPARE(w.windowTitle(), QString("USB Disk"));
    QCOMPARE(w.size(), QSize(243, 131));
    QCOMPARE(w.label2->geometry(), QRect(8, 24, 89, 17));
    QCOMPARE(w.label2->text(), QString("User Name"));
    QCOMPARE(w.label1->geometry(), QRect(8, 56, 89, 17));
    QCOMPARE(w.label1->text(), QString("Password"));
    QCOMPARE(w.user_txt->geometry(), QRect(108, 24, 113, 25));
    QCOMPARE(w.password_txt->geometry(), QRect(108, 56, 113, 25));
    QCOMPARE(w.ok_cmd->geometry(), QRect(64, 96, 73, 25));
    QCOMPARE(w.ok_cmd->text(), QString("OK"));
    QCOMPARE(w.cancel_cmd->geometry(), QRect(152, 96, 73, 25));
    QCOMPARE(w.cancel_cmd->text(), QString("Cancel"));
    QCOMPARE(w.user_txt->palette().color(QPalette::Base), QColor(224, 224, 224));
    QVERIFY(w.user_txt->isReadOnly());
    QCOMPARE(w.label2->font().pointSizeF(), 9.75);
    QVERIFY(!w.windowIcon().isNull());
  }

  void TabOrderSkipsTheUserBox() {
    auto& w = view_->window();
    QCOMPARE(QApplication::focusWidget(), w.cancel_cmd);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.password_txt);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.ok_cmd);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.cancel_cmd);
  }

  void TypingMasksWithStars() {
    auto& w = view_->window();
    QCOMPARE(w.password_txt->echoMode(), QLineEdit::Normal);  // nothing typed yet
    w.password_txt->setFocus();
    QTest::keyClicks(w.password_txt, "secret");
    QCOMPARE(w.password_txt->echoMode(), QLineEdit::Password);
    QVERIFY(w.password_txt->styleSheet().contains("lineedit-password-character: 42"));
    QCOMPARE(view_->PasswordText(), std::string("secret"));
  }

  void EnterInThePasswordBoxPressesOk() {
    auto& w = view_->window();
    QSignalSpy ok_pressed(w.ok_cmd, &QPushButton::clicked);
    QSignalSpy cancel_pressed(w.cancel_cmd, &QPushButton::clicked);
    w.password_txt->setFocus();
    QTest::keyClicks(w.password_txt, "pw");
    QTest::keyClick(w.password_txt, Qt::Key_Return);
    // The Tab and the Enter are queued, not sent: nothing has happened yet.
    QCOMPARE(ok_pressed.count(), 0);
    QTRY_COMPARE(ok_pressed.count(), 1);
    QCOMPARE(cancel_pressed.count(), 0);
    QCOMPARE(QApplication::focusWidget(), w.ok_cmd);
    QCOMPARE(view_->PasswordText(), std::string("pw"));  // other keys went to the box
  }

  void EnterWithBothButtonsDisabledIsTakenOnce() {
    // While a login runs, the password box is the only tab stop left: the
    // queued Tab stays there, and the queued Enter must not start it all over.
    auto& w = view_->window();
    view_->SetOkEnabled(false);
    view_->SetCancelEnabled(false);
    w.password_txt->setFocus();
    int enters = 0;
    KeyCounter counter(Qt::Key_Return, &enters);
    w.password_txt->installEventFilter(&counter);
    QTest::keyClick(w.password_txt, Qt::Key_Return);
    QTest::qWait(50);  // lets the queued keys, and any they would queue, arrive
    w.password_txt->removeEventFilter(&counter);
    QCOMPARE(enters, 2);  // the user's and the form's own
    QCOMPARE(QApplication::focusWidget(), w.password_txt);
  }

  void ButtonsFollowTheForm() {
    view_->SetOkEnabled(false);
    view_->SetCancelEnabled(false);
    QVERIFY(!view_->window().ok_cmd->isEnabled());
    QVERIFY(!view_->window().cancel_cmd->isEnabled());
    view_->SetUserText("alice");
    QCOMPARE(view_->UserText(), std::string("alice"));
  }

  // Each box the form shows: its icon, title and text, and modal to the form.
  void MessageBoxesCarryTheirIconAndTitle() {
    struct Case {
      std::uint32_t style;
      QMessageBox::Icon icon;
    };
    for (const Case& c :
         {Case{lockpad::kMbIconHand, QMessageBox::Critical},
          Case{lockpad::kMbIconAsterisk, QMessageBox::Information}, Case{0, QMessageBox::NoIcon}}) {
      QMessageBox::Icon shown_icon{};
      QString shown_title, shown_text;
      bool modal = false;
      // The box runs its own loop; read it from there and press its OK.
      QTimer::singleShot(0, [&] {
        QMessageBox* box = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
          if (auto* candidate = qobject_cast<QMessageBox*>(widget);
              candidate && candidate->isVisible()) {
            box = candidate;
          }
        }
        QVERIFY(box != nullptr);
        modal = box->isModal() && box->parentWidget() == &view_->window();
        shown_icon = box->icon();
        shown_title = box->windowTitle();
        shown_text = box->text();
        box->button(QMessageBox::Ok)->click();
      });
      view_->ShowMessage("Password error ???", c.style, "Lockpad");
      QCOMPARE(shown_icon, c.icon);
      QCOMPARE(shown_title, QString("Lockpad"));
      QCOMPARE(shown_text, QString("Password error ???"));
      QVERIFY(modal);
    }
  }

  // The line that explains a refusal sits under the unchanged message, in
  // the same box; a plain message has none.
  void ExplainedMessageAddsTheLineUnderTheText() {
    struct Case {
      bool explained;
      QString why;
    };
    for (const Case& c :
         {Case{true, "No access to /dev/sg1: install the lockpad package."}, Case{false, ""}}) {
      QString shown_text, shown_why = "not read";
      QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
          if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            shown_text = box->text();
            shown_why = box->informativeText();
            box->button(QMessageBox::Ok)->click();
          }
        }
      });
      if (c.explained) {
        view_->ShowExplainedMessage("No USB Disk ?", lockpad::kMbIconHand, "USB DISK APPLICATION",
                                    c.why.toStdString());
      } else {
        view_->ShowMessage("No USB Disk ?", lockpad::kMbIconHand, "USB DISK APPLICATION");
      }
      QCOMPARE(shown_text, QString("No USB Disk ?"));
      QCOMPARE(shown_why, c.why);
    }
  }

 private:
  lockpad::QtView* view_ = nullptr;
  lockpad::SecurityAP* form_ = nullptr;
};

QTEST_MAIN(QtViewTest)
#include "qt_view_test.moc"
