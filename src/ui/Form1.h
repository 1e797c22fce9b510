#pragma once

#include <functional>
#include <string>

#include <QWidget>

class QLabel;
class QPushButton;

namespace kel {

/// The server's small window: zulu time, listening port, and a button that minimises it.
/// Its title bar offers minimise only; closing it some other way runs the shutdown.
class Form1 final : public QWidget {
 public:
  explicit Form1(std::function<void()> formClose);

  void SetCaption(const std::string& text);
  void SetListenText(const std::string& text);
  void SetZuluText(const std::string& text);

  QLabel* Label2;
  QLabel* Label_zulu;
  QLabel* Label1;
  QPushButton* Button1;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Button1Click();

  std::function<void()> formClose_;
};

/// Shows a failure without stopping the server: the box is not modal.
void ShowErrorBox(QWidget* parent, const std::string& text);

/// Server texts are single bytes (Windows-1252); Qt wants Unicode.
QString FromServerText(const std::string& text);

}  // namespace kel
