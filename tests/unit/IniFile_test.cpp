/*
 * Tests the INI reader. Parse takes text, Load reads a file, and Read returns an optional that is
 * empty when the section or key is absent. Section and key names match in any case and with the
 * surrounding spaces ignored. Values are trimmed of surrounding spaces but otherwise kept byte for
 * byte.
 */
#include "core/IniFile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/TempDir.h"

namespace {

// Port appears twice in [Server] and the first one, 8888, is the one read. Every line ends in CR
// LF, and neither the CR nor the comment line may leak into a value.
const char kConfig[] =
    "; server settings\r\n"
    "[Server]\r\n"
    "Port=8888\r\n"
    "  Name  =  Aix Approach  \r\n"
    "List=a,b,\"c d\";e\r\n"
    "Expr=x=1=2\r\n"
    "Accent=Pr\xE9vision \xE0 l'a\xE9roport\r\n"
    "Empty=\r\n"
    "Blank=   \r\n"
    "Port=9999\r\n"
    "\r\n"
    "[ Other ]\r\n"
    "Port=1234\r\n";

struct ReadCase {
  std::string section;
  std::string key;
  std::optional<std::string> value;
};

TEST(IniFile, ReadsValuesByteForByteWithNamesInAnyCase) {
  // Only the first '=' splits the key from the value, so Expr reads x=1=2. Quotes, commas and
  // semicolons stay inside the value.
  const ReadCase cases[] = {
      {"Server", "Port", "8888"},
      {"SERVER", "port", "8888"},
      {"server", "PORT", "8888"},
      {"Server", "Name", "Aix Approach"},
      {"Server", "List", "a,b,\"c d\";e"},
      {"Server", "Expr", "x=1=2"},
      {"Server", "Accent", "Pr\xE9vision \xE0 l'a\xE9roport"},
      {"Server", "Empty", ""},
      {"Server", "Blank", ""},
      {"other", "port", "1234"},
      {"Server", "Missing", std::nullopt},
      {"Missing", "Port", std::nullopt},
      {"Other", "Name", std::nullopt},
      {"", "Port", std::nullopt},
  };
  const kel::IniFile ini = kel::IniFile::Parse(kConfig);
  for (const ReadCase& c : cases) {
    SCOPED_TRACE("[" + c.section + "] " + c.key);
    EXPECT_EQ(ini.Read(c.section, c.key), c.value);
  }
}

TEST(IniFile, HandlesBareLineFeedsAndAMissingFinalNewline) {
  const kel::IniFile ini = kel::IniFile::Parse("[A]\nk=1\nlast=end");
  EXPECT_EQ(ini.Read("A", "k"), "1");
  EXPECT_EQ(ini.Read("A", "last"), "end");
}

TEST(IniFile, CutsLongValuesAt2047Bytes) {
  const std::string exact(2047, 'v');
  // A value longer than 2047 bytes is cut to its first 2047, which drops the XYZ.
  const std::string longer = std::string(2047, 'w') + "XYZ";
  const kel::IniFile ini = kel::IniFile::Parse("[S]\r\nexact=" + exact + "\r\nlonger=" + longer + "\r\n");
  EXPECT_EQ(ini.Read("S", "exact"), exact);
  EXPECT_EQ(ini.Read("S", "longer"), std::string(2047, 'w'));
}

TEST(IniFile, LoadsAFileAndTreatsAMissingOneAsEmpty) {
  kel::test::TempDir dir;
  dir.Write("kel.ini", std::string("[Server]\r\nPort=8888\r\nName=T\xEAte\r\n"));
  const kel::IniFile loaded = kel::IniFile::Load(dir.File("kel.ini"));
  EXPECT_EQ(loaded.Read("server", "port"), "8888");
  EXPECT_EQ(loaded.Read("Server", "Name"), "T\xEAte");

  // A missing file loads as empty instead of failing.
  const kel::IniFile missing = kel::IniFile::Load(dir.File("absent.ini"));
  EXPECT_EQ(missing.Read("Server", "Port"), std::nullopt);
  EXPECT_EQ(missing.Read("", ""), std::nullopt);
}

}  // namespace
