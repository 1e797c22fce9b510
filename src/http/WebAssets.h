#pragma once

#include <string_view>

namespace kel {

/// A file of the map page, built into the binary.
struct WebAsset {
  std::string_view contentType;
  std::string_view body;
};

/// The page's file served at `path` ("/index.html", "/map.js" ...), or nullptr.
const WebAsset* FindWebAsset(std::string_view path);

}  // namespace kel
