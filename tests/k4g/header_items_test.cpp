// k4gMissingItems: the items a header of the current format lacks, counted and the first named,
// on a header whose tags were damaged; nothing for a sound header or a legacy file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "tests/k4g/dataset_fixture.hpp"
#include "tests/support/scratch.hpp"

namespace {

using k4g_fixture::bytes;

// Two variables of 2 levels and three steps, written and closed.
bytes sound_bytes(const k4g_test::scratch_dir &dir) {
  const std::string path = dir.file("sound.k4g");
  k4gstruct v = k4g_fixture::record(2, 3, 2, 3, 2, 4);
  EXPECT_EQ(k4g_fixture::create(path, v), 1);
  const std::vector<float> grid(12, 1.0f);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(k4g_fixture::write_grid(v, i / 2, i % 2, grid), 1);
  EXPECT_EQ(k4g_fixture::close_file(v), 1);
  return k4g_fixture::read_file(path);
}

// Renames every item of the given tag (and, for an indexed one, the given index) to tag 1009,
// which no reader knows.
bytes without(bytes b, int tag, int index) {
  for (size_t at = 8; at + 8 <= b.size() && k4g_fixture::be32(b, at) != 9999;
       at += 8 + static_cast<size_t>(k4g_fixture::be32(b, at + 4))) {
    if (k4g_fixture::be32(b, at) != tag) continue;
    if (index >= 0 && k4g_fixture::be32(b, at + 8) != index) continue;
    b[at + 2] = 0x03;
    b[at + 3] = 0xF1;  // 1009
  }
  return b;
}

struct missing_case {
  const char *what;
  int tag, index;
  int count;
  const char *first;
};

const missing_case cases[] = {
    {"sound", 0, -1, 0, ""},
    {"variables", 1002, -1, 1, "no item 1002 (the number of variables)"},
    {"steps", 1001, -1, 1, "no item 1001 (the number of time steps)"},
    {"columns", 1005, -1, 1, "no item 1005 (the number of columns)"},
    {"every name", 1003, -1, 2, "no item 1003 (the name of variable 1)"},
    {"levels of the second", 1007, 1, 1, "no item 1007 (the levels of variable 2)"},
    {"dates", 1011, -1, 3, "no item 1011 (the date of time step 1)"},
    {"time of the third step", 1010, 2, 1, "no item 1010 (the time of day of time step 3)"},
};

TEST(HeaderItems, CountsMissingItemsAndNamesTheFirst) {
  const k4g_test::scratch_dir dir;
  const bytes sound = sound_bytes(dir);
  for (const missing_case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("damaged.k4g");
    k4g_fixture::write_file(path, c.tag == 0 ? sound : without(sound, c.tag, c.index));
    std::string printed;
    k4gstruct *v = k4g_fixture::open_file(path, nullptr, &printed);
    ASSERT_NE(v, nullptr) << printed;
    char text[64] = "left over";
    EXPECT_EQ(k4gMissingItems(v, text, sizeof text), c.count);
    EXPECT_STREQ(text, c.first);
    EXPECT_EQ(k4gMissingItems(v, nullptr, 0), c.count);
    // A short buffer holds the start of the text, terminated.
    char shorter[8];
    EXPECT_EQ(k4gMissingItems(v, shorter, sizeof shorter), c.count);
    EXPECT_EQ(std::string(shorter), std::string(c.first).substr(0, 7));
    k4g_fixture::close_file(*v);
    k4gFreeStruct(v);
  }
}

TEST(HeaderItems, NoOpenFileIsMinusOne) {
  k4gstruct v = k4g_fixture::record(1, 1, 2, 2, 1, 4);
  char text[8] = "x";
  EXPECT_EQ(k4gMissingItems(&v, text, sizeof text), -1);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(k4gMissingItems(nullptr, text, sizeof text), -1);
}

}  // namespace
