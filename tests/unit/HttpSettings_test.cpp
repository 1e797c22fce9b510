/*
 * Tests reading the optional HTTP section of the INI settings, and the Windows-1252 to UTF-8
 * conversion. Section and key names match in any case, and without the section HTTP is off.
 */
#include <gtest/gtest.h>

#include "core/Errors.h"
#include "http/Cp1252.h"
#include "http/HttpSettings.h"

namespace kel::test {
namespace {

TEST(HttpSettings, OffWithoutTheSectionAndReadWithIt) {
  EXPECT_FALSE(ReadHttpSettings(IniFile::Parse("[connect]\nport=1\n")).enabled);
  const HttpSettings on = ReadHttpSettings(IniFile::Parse("[HTTP]\nPort=08080\n"));
  EXPECT_TRUE(on.enabled);
  EXPECT_EQ(on.port, 8080);
  EXPECT_EQ(on.bind, "127.0.0.1");
  EXPECT_TRUE(on.tiles.empty());
  const HttpSettings full = ReadHttpSettings(
      IniFile::Parse("[http]\nport=0\nbind=::1\ntiles=https://tiles.example/{z}/{x}/{y}.png\nmax_connections=3\n"));
  EXPECT_EQ(full.port, 0);
  EXPECT_EQ(full.bind, "::1");
  EXPECT_EQ(full.tiles, "https://tiles.example/{z}/{x}/{y}.png");
  EXPECT_EQ(full.limits.maxConnections, 3u);
}

TEST(HttpSettings, BadValuesAreErrors) {
  // Each text breaks one rule: the port is missing, empty, not all digits or outside 0 to 65535;
  // bind is a host name or empty; tiles is a file URL; or max_connections is zero. Every one of
  // them throws ConversionError.
  for (const char* text : {"[http]\nbind=127.0.0.1\n", "[http]\nport=\n", "[http]\nport=80x\n", "[http]\nport=-1\n",
                           "[http]\nport=65536\n", "[http]\nport=0\nbind=localhost\n", "[http]\nport=0\nbind=\n",
                           "[http]\nport=0\ntiles=file:///etc\n", "[http]\nport=0\nmax_connections=0\n"}) {
    EXPECT_THROW(ReadHttpSettings(IniFile::Parse(text)), ConversionError) << text;
  }
}

TEST(Cp1252, BecomesUtf8) {
  struct Case {
    std::string in, out;
  };
  // Bytes below 0x80 pass unchanged, NUL included, and every other byte becomes a multi-byte UTF-8
  // sequence.
  const Case cases[] = {
      {"plain ASCII:1", "plain ASCII:1"},
      {"connexion accept\xE9" "e", "connexion accept\xC3\xA9" "e"},
      {"48\xB0" "N", "48\xC2\xB0N"},
      {"\x80 \x9F \xFF", "\xE2\x82\xAC \xC5\xB8 \xC3\xBF"},
      {"\x81\x8D", "\xC2\x81\xC2\x8D"},  // undefined in Windows-1252: the C1 control of that number
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp1252ToUtf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kel::test
