#pragma once

#include <functional>
#include <memory>
#include <string>

namespace kel {

/// What the server shows its operator. Headless, it is stdout and stderr.
class Window {
 public:
  virtual ~Window() = default;
  virtual void SetCaption(const std::string& text) = 0;
  /// The listening port label; headless, printed on stdout.
  virtual void SetListenText(const std::string& text) = 0;
  virtual void SetZuluText(const std::string& text) = 0;
  /// A failure that escaped a handler; never stops the server.
  virtual void ShowError(const std::string& text) = 0;
  /// Lets the window toolkit handle its pending events.
  virtual void ProcessEvents() = 0;
  /// Whether this is a real window (its events must be pumped).
  virtual bool HasWindow() const = 0;
};

/// stdout and stderr in place of a window.
std::unique_ptr<Window> MakeHeadlessWindow();

/// The desktop window when a display (or QT_QPA_PLATFORM) is available, else nothing.
/// `formClose` runs when the operator closes it.
std::unique_ptr<Window> MakeDesktopWindow(std::function<void()> formClose);

}  // namespace kel
