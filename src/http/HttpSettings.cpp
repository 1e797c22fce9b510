/*
 * Builds HttpSettings from the [http] section. An absent section leaves the defaults with HTTP
 * off; a present one turns it on and requires a port. Each value given is checked, and a bad one
 * throws ConversionError naming the key and its text; max_connections is the only limit read from
 * the file.
 */
#include "http/HttpSettings.h"

#include <boost/asio/ip/address.hpp>

#include "core/Errors.h"
#include "core/StrictInt.h"

namespace kel {
namespace {

constexpr const char* kSection = "http";

// An absent key yields fallback unchecked. A present one also accepts StrictInt's hex forms, so
// port=$1F90 is 8080.
std::int32_t ReadNumber(const IniFile& ini, const char* key, std::int32_t fallback, std::int32_t low,
                        std::int32_t high) {
  const auto text = ini.Read(kSection, key);
  if (!text) return fallback;
  std::int32_t value = 0;
  try {
    value = StrToIntStrict(*text);
  } catch (const ConversionError&) {
    throw ConversionError("[http] " + std::string(key) + "='" + *text + "' is not a whole number");
  }
  if (value < low || value > high) {
    throw ConversionError("[http] " + std::string(key) + "='" + *text + "' is out of range");
  }
  return value;
}

}  // namespace

HttpSettings ReadHttpSettings(const IniFile& ini) {
  HttpSettings settings;
  if (!ini.HasSection(kSection)) return settings;
  settings.enabled = true;
  // Checked here because ReadNumber would otherwise quietly fall back to 0.
  if (!ini.Read(kSection, "port")) throw ConversionError("[http] has no port");
  settings.port = static_cast<std::uint16_t>(ReadNumber(ini, "port", 0, 0, 65535));
  settings.bind = ini.Read(kSection, "bind").value_or(settings.bind);
  boost::system::error_code ec;
  boost::asio::ip::make_address(settings.bind, ec);
  if (ec) throw ConversionError("[http] bind='" + settings.bind + "' is not an IP address");
  settings.tiles = ini.Read(kSection, "tiles").value_or("");
  if (!settings.tiles.empty() && settings.tiles.rfind("http://", 0) != 0 && settings.tiles.rfind("https://", 0) != 0) {
    throw ConversionError("[http] tiles='" + settings.tiles + "' is not an http(s) URL");
  }
  settings.limits.maxConnections =
      static_cast<std::size_t>(ReadNumber(ini, "max_connections", static_cast<std::int32_t>(settings.limits.maxConnections), 1, 100000));
  return settings;
}

}  // namespace kel
