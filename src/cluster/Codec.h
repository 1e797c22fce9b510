#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace kel::cluster {

/// What nodes write into the shared buckets: numbers, and texts prefixed by their length, since
/// a text that came from a client may hold any byte.
class Writer {
 public:
  Writer& Number(std::uint64_t value) {
    out_ += std::to_string(value);
    out_ += ' ';
    return *this;
  }
  Writer& Text(std::string_view text) {
    out_ += std::to_string(text.size());
    out_ += ':';
    out_.append(text);
    return *this;
  }
  const std::string& Result() const { return out_; }

 private:
  std::string out_;
};

/// Reads what a Writer wrote; every read fails (false) on a malformed or short value, which a
/// node then ignores.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  bool Number(std::uint64_t& value) {
    const auto r = std::from_chars(data_.data(), data_.data() + data_.size(), value);
    if (r.ec != std::errc() || r.ptr == data_.data() + data_.size() || *r.ptr != ' ') return false;
    data_.remove_prefix(static_cast<std::size_t>(r.ptr + 1 - data_.data()));
    return true;
  }
  bool Text(std::string& text) {
    std::size_t length = 0;
    const auto r = std::from_chars(data_.data(), data_.data() + data_.size(), length);
    if (r.ec != std::errc() || r.ptr == data_.data() + data_.size() || *r.ptr != ':') return false;
    const auto at = static_cast<std::size_t>(r.ptr + 1 - data_.data());
    if (data_.size() - at < length) return false;
    text.assign(data_.substr(at, length));
    data_.remove_prefix(at + length);
    return true;
  }
  bool AtEnd() const { return data_.empty(); }

 private:
  std::string_view data_;
};

}  // namespace kel::cluster
