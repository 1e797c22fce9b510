/*
 * Builds the server's fixed-size window by hand: a zulu label, a listen label and a button that
 * minimises. The server pushes text into the labels through the Set methods. Each of these
 * converts the single-byte server text to a QString first. Closing the window calls the shutdown
 * function given at construction. ShowErrorBox reports failures in a box that does not block the
 * server.
 */
#include "ui/Form1.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace kel {

// Each byte becomes the Unicode character with the same number; the accented letters the texts use
// (é, à, °) come out correctly this way.
QString FromServerText(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The custom hint with only title and minimise hints leaves out the close button.
Form1::Form1(std::function<void()> formClose)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint),
      formClose_(std::move(formClose)) {
  move(192, 114);
  // The window is fixed in size, so the label geometry below is absolute.
  setFixedSize(227, 82);
  Label2 = new QLabel(QStringLiteral("Time Simu:"), this);
  Label2->setGeometry(8, 8, 60, 13);
  Label_zulu = new QLabel(QStringLiteral("zulu"), this);
  Label_zulu->setGeometry(72, 8, 150, 13);
  Label1 = new QLabel(QStringLiteral("Label1"), this);
  Label1->setGeometry(56, 32, 100, 13);
  Button1 = new QPushButton(QStringLiteral("X"), this);
  Button1->setGeometry(160, 40, 20, 20);
  QFont bold = Button1->font();
  bold.setBold(true);
  Button1->setFont(bold);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void Form1::SetCaption(const std::string& text) { setWindowTitle(FromServerText(text)); }
void Form1::SetListenText(const std::string& text) { Label1->setText(FromServerText(text)); }
void Form1::SetZuluText(const std::string& text) { Label_zulu->setText(FromServerText(text)); }

// The button only minimises; the window stays open and the server keeps running.
void Form1::Button1Click() { showMinimized(); }

// The close is accepted before the shutdown runs. An empty shutdown function is skipped.
void Form1::closeEvent(QCloseEvent* event) {
  event->accept();
  if (formClose_) formClose_();
}

void ShowErrorBox(QWidget* parent, const std::string& text) {
  auto* box = new QMessageBox(QMessageBox::Critical, parent ? parent->windowTitle() : QString(),
                              FromServerText(text), QMessageBox::Ok, parent);
  // The box is not modal and deletes itself when closed, so the caller neither waits for it nor
  // frees it.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

}  // namespace kel
