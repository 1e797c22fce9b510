/*
 * In builds without desktop support, MakeDesktopWindow ignores its close callback and returns
 * null.
 */
#include "app/Window.h"

namespace kel {

std::unique_ptr<Window> MakeDesktopWindow(std::function<void()>) { return nullptr; }

}  // namespace kel
