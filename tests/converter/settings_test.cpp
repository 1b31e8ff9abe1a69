/*
 * Checks the converter's settings helpers against fixed expectations. A comma list of variable
 * names is cut into ten-character names, and a list of more than twenty is refused. The descriptor
 * name is formed from trimmed texts, the settings are echoed, and numbers are laid out as
 * free-form lines or four-character fields.
 */
#include "converter/settings.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "converter/run_failure.hpp"
#include "converter/text_format.hpp"

namespace {

using zel2k4g::fixed_text;
using zel2k4g::run_failure;
using zel2k4g::run_settings;

// Pads the list to varstring_length first, as the settings field holds it, so each piece comes
// back as a ten-character name.
std::vector<std::string> split(const std::string &list) {
  return zel2k4g::split_varstring(fixed_text(list, zel2k4g::varstring_length));
}

// Gives n + 1 names, v0 to vn; commas(2) is "v0,v1,v2", so commas(19) makes exactly twenty.
std::string commas(int n) {
  std::string s = "v0";
  for (int i = 1; i <= n; ++i) s += ",v" + std::to_string(i);
  return s;
}

// Pieces keep their own blanks (" b" stays) and are cut at ten characters. An empty or trailing
// piece still counts as a blank name.
TEST(VariableList, SplitsAtCommasExactlyAsThePiecesStand) {
  const struct {
    const char *list;
    std::vector<std::string> names;
  } cases[] = {
      {"th,qv", {"th        ", "qv        "}},
      {"a, b", {"a         ", " b        "}},
      {"th,qv,", {"th        ", "qv        ", "          "}},
      {"", {"          "}},
      {"temperature,x", {"temperatur", "x         "}},
      {",", {"          ", "          "}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(split(c.list), c.names);
  }
}

TEST(VariableList, TakesTwentyNamesAndRefusesTheTwentyFirst) {
  const auto twenty = split(commas(19));
  ASSERT_EQ(twenty.size(), 20u);
  EXPECT_EQ(twenty.back(), "v19       ");

  // A comma in the very last column still makes a 21st (empty) piece.
  for (const std::string &list :
       {commas(20), commas(19) + std::string(256 - commas(19).size() - 1, ' ') + ","}) {
    try {
      split(list);
      // Reached only when split returns, that is when the list was accepted.
      ADD_FAILURE() << "accepted " << list;
    } catch (const run_failure &f) {
      EXPECT_EQ(std::string(f.what()),
                " Maximum number of variables that can be written to the nimbrix file is 20.");
      EXPECT_EQ(f.status(), zel2k4g::exit_error);
    }
  }
}

// Trailing blanks of both fields are dropped but inner ones kept, and an empty path leaves the
// bare name.
TEST(Settings, FormsTheDescriptorNameFromTrimmedTexts) {
  run_settings s;
  s.dsetpath = fixed_text("./", 128);
  s.dsetname = fixed_text("run1", 64);
  EXPECT_EQ(zel2k4g::ctl_file_name(s), "./run1_s.ctl");
  s.dsetpath = fixed_text("", 128);
  EXPECT_EQ(zel2k4g::ctl_file_name(s), "run1_s.ctl");
  s.dsetpath = fixed_text("/data/my run/", 128);
  EXPECT_EQ(zel2k4g::ctl_file_name(s), "/data/my run/run1_s.ctl");
}

TEST(Settings, EchoesTheSettingsWithNtMixingIndexAndSeconds) {
  run_settings s;
  s.dsetpath = fixed_text("./", 128);
  s.dsetname = fixed_text("run1", 64);
  s.dsettype = 2;
  s.zelti = 7;
  s.zeltf = 10;
  s.zelt0 = 0.0f;
  std::ostringstream out;
  zel2k4g::echo_settings(s, out);
  EXPECT_EQ(out.str(),
            " ctlfile..... ./run1_s.ctl\n"
            " dsettype.... 2\n"
            " first time.. 0.0\n"
            " last time... 10\n"
            " nt.......... 11\n");

  // The expected nt is zeltf - zelt0 + 1 cut toward zero: 10 - 0.5 + 1 = 10.5 gives 10, and 0 -
  // 30.5 + 1 = -29.5 gives -29. With zelt0 = -1e30 the sum is printed as the real 1e+30.
  const struct {
    int zeltf;
    float zelt0;
    const char *line;
  } nt_cases[] = {{10, 0.5f, " nt.......... 10\n"},
                  {0, 30.5f, " nt.......... -29\n"},
                  {5, -1e30f, " nt.......... 1e+30\n"}};
  for (const auto &c : nt_cases) {
    s.zeltf = c.zeltf;
    s.zelt0 = c.zelt0;
    std::ostringstream echo;
    zel2k4g::echo_settings(s, echo);
    EXPECT_TRUE(echo.str().ends_with(c.line)) << echo.str();
  }
}

// Free-form lines begin with one blank and put a blank only between neighbouring numbers; a call
// with no arguments gives an empty line.
TEST(TextFormat, WritesFreeFormLinesAndFourCharacterFields) {
  EXPECT_EQ(zel2k4g::free_text("  nx = ", 120), "   nx = 120");
  EXPECT_EQ(zel2k4g::free_text(3, 0.5f), " 3 0.5");
  EXPECT_EQ(zel2k4g::free_text("t= ", 7, ",zelt= ", 1, ". ", "run"), " t= 7,zelt= 1. run");
  EXPECT_EQ(zel2k4g::free_text("output =", "000060.k4g"), " output =000060.k4g");
  EXPECT_EQ(zel2k4g::free_text(), "");
  EXPECT_EQ(zel2k4g::format_real(120.0f), "120.0");
  EXPECT_EQ(zel2k4g::format_real(0.1f), "0.1");
  EXPECT_EQ(zel2k4g::format_real(-2.5e-5f), "-2.5e-05");
  // Four-character fields are right-aligned and become asterisks when the value needs more than
  // four characters, as 10000 and -1000 do.
  const struct {
    long long value;
    const char *field;
  } i4[] = {{1, "   1"},    {120, " 120"},   {9999, "9999"}, {10000, "****"},
            {-999, "-999"}, {-1000, "****"}, {0, "   0"}};
  for (const auto &c : i4) EXPECT_EQ(zel2k4g::format_i4(c.value), c.field) << c.value;
}

}  // namespace
