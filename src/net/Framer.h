#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kel {

/// Cuts a connection's byte stream into lines. A line ends at CR; an LF right after a CR is
/// dropped even when it comes in the next read; nothing else is ever skipped. A line split over
/// several reads is joined.
class Framer {
 public:
  /// 64 KiB: a client whose unfinished line grows past this is misbehaving.
  static constexpr std::size_t kDefaultMaxLine = 64 * 1024;

  explicit Framer(std::size_t maxLine = kDefaultMaxLine) : maxLine_(maxLine) {}

  /// Feeds received bytes, calling onLine(std::string_view) for each complete line in order.
  /// Returns false once the unfinished line has grown past the limit (lines before it are given).
  template <typename OnLine>
  bool Feed(std::string_view data, OnLine&& onLine);

  /// Bytes held for the unfinished line.
  std::size_t Pending() const { return partial_.size(); }

 private:
  std::size_t maxLine_;
  std::string partial_;
  bool afterCr_ = false;
};

template <typename OnLine>
bool Framer::Feed(std::string_view data, OnLine&& onLine) {
  if (afterCr_ && !data.empty()) {
    afterCr_ = false;
    if (data.front() == '\n') data.remove_prefix(1);
  }
  while (!data.empty()) {
    const std::size_t cr = data.find('\r');
    if (cr == std::string_view::npos) {
      if (partial_.size() + data.size() > maxLine_) return false;
      partial_.append(data);
      return true;
    }
    // The common case, a whole line inside one read, is handed out without a copy.
    if (partial_.empty()) {
      onLine(data.substr(0, cr));
    } else {
      partial_.append(data.substr(0, cr));
      const std::string line = std::move(partial_);
      partial_.clear();
      onLine(std::string_view(line));
    }
    data.remove_prefix(cr + 1);
    if (data.empty()) {
      afterCr_ = true;
    } else if (data.front() == '\n') {
      data.remove_prefix(1);
    }
  }
  return true;
}

}  // namespace kel
