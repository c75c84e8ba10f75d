// Renders the login form, as it stands after start-up on a world, to a PNG
// without a display (Qt's offscreen platform): the picture in the README.
//
// usage: form-snapshot WORLD OUT.png [TYPED]
// TYPED is put into the password box, to show its mask.
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <cstdio>
#include <exception>

#include "security_ap.h"
#include "sim/world.h"
#include "views/qt/qt_view.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fputs("usage: form-snapshot WORLD OUT.png [TYPED]\n", stderr);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  try {
    sim::Install(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "form-snapshot: %s\n", e.what());
    return 2;
  }
  QApplication app(argc, argv);
  lockpad::QtView view;
  lockpad::SecurityAP form(view);
  form.Form_Load();
  if (form.ended()) {
    std::fputs("form-snapshot: start-up ended the program; no form to show\n", stderr);
    return 1;
  }
  view.Attach(&form);
  view.window().show();
  form.Form_Activate();
  if (argc == 4) view.window().password_txt->setText(QString::fromLocal8Bit(argv[3]));
  view.window().password_txt->setFocus();
  QApplication::processEvents();
  QImage picture = view.window().grab().toImage();
  view.Attach(nullptr);
  if (!picture.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "form-snapshot: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
