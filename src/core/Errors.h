#pragma once

#include <stdexcept>
#include <string>

namespace kel {

/// A text that should be a number, date or time and is not; caught by the packet pump.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A packet that cannot be handled (a field its handler reads is missing).
class PacketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A file that could not be read or written.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kel
