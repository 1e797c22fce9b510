#include <cstdlib>
#include <iostream>

#include <QApplication>

#include "app/Window.h"
#include "ui/Form1.h"

namespace kel {
namespace {

class DesktopWindow final : public Window {
 public:
  explicit DesktopWindow(std::function<void()> formClose) : application_(argc_, argv_), form_(std::move(formClose)) {
    form_.showMinimized();
  }

  void SetCaption(const std::string& text) override { form_.SetCaption(text); }
  // Printed as well, so scripts can learn the port whatever the mode.
  void SetListenText(const std::string& text) override {
    form_.SetListenText(text);
    std::cout << text << std::endl;
  }
  void SetZuluText(const std::string& text) override { form_.SetZuluText(text); }
  void ShowError(const std::string& text) override {
    std::cerr << text << std::endl;
    ShowErrorBox(&form_, text);
  }
  void ProcessEvents() override { QApplication::processEvents(); }
  bool HasWindow() const override { return true; }

 private:
  int argc_ = 1;
  char name_[10] = "kelmorant";
  char* argv_[2] = {name_, nullptr};
  QApplication application_;
  Form1 form_;
};

}  // namespace

std::unique_ptr<Window> MakeDesktopWindow(std::function<void()> formClose) {
  const bool platformChosen = std::getenv("QT_QPA_PLATFORM") != nullptr;
  const bool display = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
  if (!platformChosen && !display) return nullptr;
  // A display that cannot be opened must not abort the server: fall back to an invisible window.
  if (!platformChosen) ::setenv("QT_QPA_PLATFORM", "wayland;xcb;offscreen", 1);
  return std::make_unique<DesktopWindow>(std::move(formClose));
}

}  // namespace kel
