/*
 * Stands in for a window when there is no display: the listen text goes to stdout, errors go to
 * stderr, and every other call does nothing.
 */
#include <iostream>

#include "app/Window.h"

namespace kel {
namespace {

class HeadlessWindow final : public Window {
 public:
  void SetCaption(const std::string&) override {}
  // std::endl flushes, so the port label shows at once even when stdout is a pipe.
  void SetListenText(const std::string& text) override { std::cout << text << std::endl; }
  void SetZuluText(const std::string&) override {}
  void ShowError(const std::string& text) override { std::cerr << text << std::endl; }
  void ProcessEvents() override {}
  bool HasWindow() const override { return false; }
};

}  // namespace

std::unique_ptr<Window> MakeHeadlessWindow() { return std::make_unique<HeadlessWindow>(); }

}  // namespace kel
