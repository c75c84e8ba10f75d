#include "views/qt/qt_view.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "platform/platform.h"

namespace lockpad {
namespace {

constexpr int kTwipsPerPixel = 15;

QRect Twips(int left, int top, int width, int height) {
  return QRect(left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel,
               height / kTwipsPerPixel);
}

QFont FormFont(const QStringList& families) {
  QFont font;
  font.setFamilies(families);
  font.setPointSizeF(9.75);
  return font;
}

// A padlock: the program's own icon.
QIcon MakeIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size / 16.0;
    QPen shackle(QColor(90, 90, 100), 1.6 * s);
    painter.setPen(shackle);
    painter.drawArc(QRectF(4.5 * s, 1.5 * s, 7 * s, 9 * s), 0, 180 * 16);
    painter.drawLine(QPointF(4.5 * s, 6 * s), QPointF(4.5 * s, 8 * s));
    painter.drawLine(QPointF(11.5 * s, 6 * s), QPointF(11.5 * s, 8 * s));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(214, 160, 40));
    painter.drawRoundedRect(QRectF(2.5 * s, 7 * s, 11 * s, 8 * s), 1.5 * s, 1.5 * s);
    painter.setBrush(QColor(60, 40, 10));
    painter.drawEllipse(QPointF(8 * s, 10.5 * s), 1.2 * s, 1.2 * s);
    painter.drawRect(QRectF(7.5 * s, 10.5 * s, 1 * s, 2.6 * s));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

QMessageBox::Icon IconOf(std::uint32_t style) {
  switch (style & 0xF0) {
    case kMbIconHand:
      return QMessageBox::Critical;
    case kMbIconAsterisk:
      return QMessageBox::Information;
    case 0x20:
      return QMessageBox::Question;
    case 0x30:
      return QMessageBox::Warning;
    default:
      return QMessageBox::NoIcon;
  }
}

// Wipes a string that held a password once nothing else shares its buffer,
// before the buffer goes back to the heap. A buffer still shared (with the
// box, say) is left alone: it is not this code's to clear.
void WipeUnshared(QString& text) {
  if (!text.isDetached()) return;
  // Sole owner: data() writes in place, without a copy.
  auto* p = reinterpret_cast<volatile char16_t*>(text.data());
  for (qsizetype i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

}  // namespace

QtFormWindow::QtFormWindow(QtView& view) : view_(view) {
  setWindowTitle("USB Disk");
  setWindowIcon(MakeIcon());
  setFixedSize(3645 / kTwipsPerPixel, 1965 / kTwipsPerPixel);

  const QFont label_font = FormFont({"MS Sans Serif", "Microsoft Sans Serif", "DejaVu Sans"});
  label2 = new QLabel("User Name", this);
  label2->setGeometry(Twips(120, 360, 1335, 255));
  label2->setFont(label_font);
  label1 = new QLabel("Password", this);
  label1->setGeometry(Twips(120, 840, 1335, 255));
  label1->setFont(label_font);

  // A display field: read-only and out of the tab order, so that Enter in
  // the password box moves on to OK.
  user_txt = new QLineEdit(this);
  user_txt->setObjectName("UserTxt");
  user_txt->setGeometry(Twips(1620, 360, 1695, 375));
  user_txt->setReadOnly(true);
  user_txt->setFocusPolicy(Qt::ClickFocus);
  QPalette gray = user_txt->palette();
  gray.setColor(QPalette::Base, QColor(224, 224, 224));
  user_txt->setPalette(gray);

  password_txt = new QLineEdit(this);
  password_txt->setObjectName("PasswordTxt");
  password_txt->setGeometry(Twips(1620, 840, 1695, 375));
  password_txt->setFont(FormFont({"Symbol", "DejaVu Sans"}));
  QPalette light = password_txt->palette();
  light.setColor(QPalette::Base, light.color(QPalette::Light));
  password_txt->setPalette(light);
  password_txt->installEventFilter(this);

  // Neither button is the form's default; Enter presses whichever has focus,
  // as a focused button does on Windows.
  ok_cmd = new QPushButton("OK", this);
  ok_cmd->setObjectName("OKCmd");
  ok_cmd->setGeometry(Twips(960, 1440, 1095, 375));
  ok_cmd->setAutoDefault(true);
  cancel_cmd = new QPushButton("Cancel", this);
  cancel_cmd->setObjectName("CancelCmd");
  cancel_cmd->setGeometry(Twips(2280, 1440, 1095, 375));
  cancel_cmd->setAutoDefault(true);

  // Tab indexes: CancelCmd 0, PasswordTxt 1, (UserTxt 2, out of the order), OKCmd 3.
  setTabOrder(cancel_cmd, password_txt);
  setTabOrder(password_txt, ok_cmd);
  setTabOrder(ok_cmd, cancel_cmd);
  cancel_cmd->setFocus();

  QObject::connect(ok_cmd, &QPushButton::clicked, this, [this] {
    if (form != nullptr) form->OKCmd_Click();
  });
  QObject::connect(cancel_cmd, &QPushButton::clicked, this, [this] {
    if (form != nullptr) form->CancelCmd_Click();
  });
  QObject::connect(password_txt, &QLineEdit::textChanged, this, [this] {
    if (form != nullptr) form->PasswordTxt_Change();
  });
}

bool QtFormWindow::eventFilter(QObject* watched, QEvent* event) {
  // The Enter that the form itself queued is no new key of the user's: with
  // both buttons disabled its Tab finds no other stop, and it would land
  // here again and again.
  if (watched == password_txt && event->type() == QEvent::KeyPress && form != nullptr &&
      !replaying_keys) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      std::int16_t shift = 0;
      if (key->modifiers() & Qt::ShiftModifier) shift |= 1;
      if (key->modifiers() & Qt::ControlModifier) shift |= 2;
      if (key->modifiers() & Qt::AltModifier) shift |= 4;
      form->PasswordTxt_KeyDown(13, shift);
    }
  }
  return QWidget::eventFilter(watched, event);  // every key reaches the box
}

void QtFormWindow::closeEvent(QCloseEvent* event) {
  // The close box, Cancel and the end of a login all unload the form once.
  if (!unloading) {
    unloading = true;
    if (form != nullptr) form->Form_Unload();
  }
  event->accept();
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

QtView::QtView() : window_(new QtFormWindow(*this)) {
  previous_hook_ = platform::Current().message_pump().SetUiHook(this);
}

QtView::~QtView() {
  platform::Current().message_pump().SetUiHook(previous_hook_);
  delete window_;
}

void QtView::Attach(SecurityAP* form) { window_->form = form; }

void QtView::Run(SecurityAP& form) {
  Attach(&form);
  window_->show();
  form.Form_Activate();
  if (!form.unloaded()) QApplication::exec();
  Attach(nullptr);
}

void QtView::SetUserText(const std::string& text) {
  window_->user_txt->setText(QString::fromLatin1(text.data(), static_cast<int>(text.size())));
}

std::string QtView::UserText() const { return window_->user_txt->text().toLatin1().toStdString(); }

void QtView::SetPasswordText(const std::string& text) {
  // What the box held until now is kept here, so that once the box lets go
  // of it, it is wiped before its memory is freed.
  QString previous = window_->password_txt->text();
  window_->password_txt->setText(QString::fromLatin1(text.data(), static_cast<int>(text.size())));
  WipeUnshared(previous);
}

std::string QtView::PasswordText() const {
  // Converted straight from the box's own text, without the intermediate
  // copies of toLatin1().toStdString(); a character outside Latin-1 is '?',
  // as toLatin1 makes it.
  QString text = window_->password_txt->text();
  std::string latin1(static_cast<std::size_t>(text.size()), '\0');
  for (qsizetype i = 0; i < text.size(); ++i) {
    char16_t code = text.at(i).unicode();
    latin1[static_cast<std::size_t>(i)] = code <= 0xFF ? static_cast<char>(code) : '?';
  }
  WipeUnshared(text);  // when the box handed out a copy of its own
  return latin1;
}

void QtView::SetPasswordMask(char mask) {
  if (window_->password_txt->echoMode() == QLineEdit::Password) return;
  window_->password_txt->setStyleSheet(
      QString("lineedit-password-character: %1").arg(static_cast<int>(mask)));
  window_->password_txt->setEchoMode(QLineEdit::Password);
}

void QtView::SetOkEnabled(bool enabled) { window_->ok_cmd->setEnabled(enabled); }
void QtView::SetCancelEnabled(bool enabled) { window_->cancel_cmd->setEnabled(enabled); }
void QtView::Hide() { window_->hide(); }

void QtView::Unload() {
  if (window_->unloading) return;
  window_->close();
}

void QtView::ShowMessage(const std::string& text, std::uint32_t style, const std::string& title) {
  ShowExplainedMessage(text, style, title, "");
}

void QtView::ShowExplainedMessage(const std::string& text, std::uint32_t style,
                                  const std::string& title, const std::string& why) {
  QMessageBox box(IconOf(style), QString::fromLatin1(title.c_str()),
                  QString::fromLatin1(text.c_str()), QMessageBox::Ok,
                  window_->isVisible() ? window_ : nullptr);
  box.setWindowIcon(window_->windowIcon());
  // Under the message, in the box's smaller type; the system's own text.
  if (!why.empty()) box.setInformativeText(QString::fromUtf8(why.c_str()));
  box.exec();
}

void QtView::SendKeys(const std::string& keys) {
  const int key = keys == "{Tab}" ? Qt::Key_Tab : keys == "{ENTER}" ? Qt::Key_Return : 0;
  if (key == 0) return;
  // Queued, not sent: each keystroke reaches whichever control has the
  // focus when its turn comes, after the ones before it have moved it.
  QMetaObject::invokeMethod(
      window_,
      [this, key] {
        QWidget* target = QApplication::focusWidget();
        if (target == nullptr || target->window() != window_) target = window_;
        window_->replaying_keys = true;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
        window_->replaying_keys = false;
      },
      Qt::QueuedConnection);
}

void QtView::ProcessPendingEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

bool QtView::WaitForEvents(std::uint32_t milliseconds) {
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.start(static_cast<int>(std::min<std::uint32_t>(milliseconds, 0x7FFFFFFF)));
  auto* dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher == nullptr) return false;
  dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  return deadline.isActive();
}

}  // namespace lockpad
