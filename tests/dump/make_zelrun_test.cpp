// The example run must look exactly like the zel model's output: the descriptor's fixed columns,
// the order of the records and their little-endian floats, in both data layouts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch.hpp"

namespace {

// Runs the tool through the shell with all output discarded and gives its exit status, or -1 when
// the shell could not start or the child did not exit normally. Only the tool's path is quoted
// here, so callers quote any directory they put in args.
int make_zelrun(const std::string &args) {
  const std::string command = "'" MAKE_ZELRUN "' " + args + " > /dev/null 2>&1";
  const int raw = std::system(command.c_str());
  return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::vector<std::string> lines_of(const std::string &file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string bytes_of(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Columns first to last (counted from 1) of a line, blanks included.
std::string cols(const std::string &line, std::size_t first, std::size_t last) {
  // A line shorter than first gives an empty field, and substr clips a field that runs past the
  // end; resize then pads with blanks to the exact width. For example, cols("xdef", 6, 11) gives
  // six blanks.
  std::string field = line.size() >= first ? line.substr(first - 1, last - first + 1) : "";
  field.resize(last - first + 1, ' ');
  return field;
}

// The float at a position of the data, decoded as little-endian whatever the host.
float little_endian_float(const std::string &data, std::size_t position) {
  std::uint32_t bits = 0;
  // Byte 3 goes in first and is shifted up, so byte 0 ends in the low 8 bits on any host. Position
  // counts floats, not bytes.
  for (int b = 3; b >= 0; --b) {
    bits = (bits << 8) | static_cast<unsigned char>(data.at(position * 4 + static_cast<size_t>(b)));
  }
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(ExampleRun, DescriptorKeepsTheModelsColumns) {
  k4g_test::scratch_dir dir;
  ASSERT_EQ(make_zelrun("--dir '" + dir.path().string() +
                        "' --name run1 --nx 5 --ny 4 --nz 3 "
                        "--times 2 --vars3d 2"),
            0);
  const std::vector<std::string> lines = lines_of(dir.file("run1_s.ctl"));
  std::size_t k = 0;
  while (k < lines.size() && cols(lines[k], 1, 4) != "xdef") ++k;
  ASSERT_LT(k + 9, lines.size());

  const std::string &xdef = lines[k];
  EXPECT_EQ(cols(xdef, 6, 11), "     5");
  EXPECT_EQ(cols(xdef, 13, 18), "linear");
  EXPECT_EQ(std::stod(cols(xdef, 20, 32)), -2.0);
  EXPECT_EQ(std::stod(cols(xdef, 34, 46)), 1.0);
  // Columns 5, 12, 19 and 33 lie between the fields and must be blank.
  EXPECT_EQ(cols(xdef, 5, 5) + cols(xdef, 12, 12) + cols(xdef, 19, 19) + cols(xdef, 33, 33),
            "    ");
  const std::string &ydef = lines[k + 1];
  EXPECT_EQ(cols(ydef, 1, 4), "ydef");
  EXPECT_EQ(cols(ydef, 6, 11), "     4");
  EXPECT_EQ(std::stod(cols(ydef, 20, 32)), -1.5);
  const std::string &zdef = lines[k + 2];
  EXPECT_EQ(cols(zdef, 1, 4), "zdef");
  EXPECT_EQ(cols(zdef, 6, 11), "     3");
  EXPECT_EQ(cols(zdef, 13, 18), "levels");
  double below = 0.0;
  // The three level lines follow zdef, each value in columns 3 to 15; they must rise strictly and
  // be written with a decimal point.
  for (std::size_t l = 0; l < 3; ++l) {
    const std::string &level = lines[k + 3 + l];
    EXPECT_EQ(cols(level, 1, 2), "  ");
    const double height = std::stod(cols(level, 3, 15));
    EXPECT_GT(height, below) << level;
    EXPECT_NE(cols(level, 3, 15).find('.'), std::string::npos) << level;
    below = height;
  }
  // One line after the levels, then the variable list: 2-D variables first.
  EXPECT_EQ(lines[k + 7], "vars 5");
  const char *names[] = {"rain", "psfc", "tsk", "th", "w"};
  // Zero levels marks a 2-D variable; --vars3d 2 adds th and w with nz = 3 levels each.
  const int levels[] = {0, 0, 0, 3, 3};
  for (std::size_t v = 0; v < 5; ++v) {
    std::istringstream item(lines[k + 8 + v]);
    std::string name;
    int count = -1;
    item >> name >> count;
    EXPECT_EQ(name, names[v]);
    EXPECT_EQ(count, levels[v]) << name;
  }
}

TEST(ExampleRun, BothLayoutsHoldTheSameRecords) {
  const int nx = 6, ny = 5, nz = 4, times = 3;
  // With nz = 4 this gives 15 records per step, each 6 * 5 * 4 = 120 bytes, so the single layout-1
  // file holds 15 * 120 * 3 = 5400 bytes.
  const std::size_t per_time = 3 + 3 * nz;  // 3 2-D variables, 3 3-D variables
  const std::size_t record_bytes = nx * ny * 4;
  k4g_test::scratch_dir one, per;
  const std::string sizes = " --nx 6 --ny 5 --nz 4 --times 3 --vars3d 3";
  ASSERT_EQ(make_zelrun("--dir '" + one.path().string() + "' --layout 1" + sizes), 0);
  ASSERT_EQ(make_zelrun("--dir '" + per.path().string() + "' --layout 2" + sizes), 0);

  const std::string all = bytes_of(one.file("zelrun_s.dat"));
  ASSERT_EQ(all.size(), record_bytes * per_time * times);
  for (int t = 1; t <= times; ++t) {
    const std::string file = per.file("zelrun_00000" + std::to_string(t) + "_s.dat");
    // Step t of layout 2 must equal slice t of the single file: for t = 2, 1800 bytes from offset
    // 1800.
    EXPECT_EQ(bytes_of(file), all.substr(static_cast<std::size_t>(t - 1) * per_time * record_bytes,
                                         per_time * record_bytes))
        << file;
  }
  // Layout 2 must not also write the single file.
  EXPECT_FALSE(std::filesystem::exists(per.file("zelrun_s.dat")));

  // Potential temperature follows the three 2-D records, its levels bottom up: a stable
  // atmosphere near 300 K, warmer with height.
  const std::size_t th_first = 3 * nx * ny;
  const float bottom = little_endian_float(all, th_first);
  const float top = little_endian_float(all, th_first + (nz - 1) * nx * ny);
  EXPECT_GT(bottom, 295.0f);
  EXPECT_LT(bottom, 305.0f);
  EXPECT_GT(top, bottom);
}

TEST(ExampleRun, BadOptionsAreRefused) {
  k4g_test::scratch_dir dir;
  const std::string at = "--dir '" + dir.path().string() + "' ";
  for (const char *bad :
       {"--nx 0", "--layout 3", "--vars3d 99", "--nz", "--colour red", "--ny 12x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(make_zelrun(at + bad), 2);
  }
  // Each refusal must come before anything is written.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
