// Any bytes as server.ini: no crash, and what is read is bounded by the value limit.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kel::IniFile ini = kel::IniFile::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const char* key : {"client", "admin", "meteo", "port", "avion"}) {
    for (const char* section : {"password", "connect", "inactiv", "PASSWORD"}) {
      const auto value = ini.Read(section, key);
      if (value && value->size() > 2047) std::abort();
    }
  }
  return 0;
}
