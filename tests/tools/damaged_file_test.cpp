// The tools on damaged and unusual datasets: a header that lacks an item every dataset has, or
// that fails the library's validation, is refused naming the damage; texts that are not UTF-8
// are shown as Latin-1; and what the tools write never goes through a link planted at its names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "k4g/k4g.h"
#include "k4g/utf8.hpp"
#include "tests/cli/run_program.hpp"
#include "tests/k4g/dataset_fixture.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using k4g_fixture::bytes;

std::string text_of(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A sound dataset of two variables (T, 1 level; QV, 2 levels) and two steps, 2 rows x 3 columns,
// with the given units for T.
std::string sound_file(const k4g_test::scratch_dir &dir, const char *t_units = "K") {
  const std::string path = dir.file("sound.k4g");
  k4gstruct v = k4g_fixture::record(2, 2, 2, 3, 1, 4);
  v.Nl[1] = 2;
  k4g_fixture::set_text(v.VarName[0], sizeof v.VarName[0], "T");
  k4g_fixture::set_text(v.VarName[1], sizeof v.VarName[1], "QV");
  k4g_fixture::set_text(v.Units[0], sizeof v.Units[0], t_units);
  k4g_test::capture_stdout([&] {
    EXPECT_EQ(k4gCreateFile(path.c_str(), &v), 1);
    const std::vector<float> grid(12, 1.5f);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(k4gWriteGrid(&v, i / 2, i % 2, grid.data()), 1);
    EXPECT_EQ(k4gCloseFile(&v), 1);
  });
  return path;
}

// The byte position of the n-th item (from 0) with the given tag, walking the header.
size_t item_at(const bytes &b, int tag, int n = 0) {
  size_t at = 8;
  while (at + 8 <= b.size()) {
    const int t = k4g_fixture::be32(b, at);
    if (t == 9999) break;
    if (t == tag && n-- == 0) return at;
    at += 8 + static_cast<size_t>(k4g_fixture::be32(b, at + 4));
  }
  ADD_FAILURE() << "no item " << tag;
  return 0;
}

struct damage {
  const char *what;
  int tag, n;     // the item changed
  size_t offset;  // the byte of it changed: 2 or 3 in the tag, 8 or more in the payload
  unsigned char to;
  std::string said;  // what the tools say after "damaged header: "
};

const damage damages[] = {
    {"the number of variables' tag", 1002, 0, 3, 0x1A, "no item 1002 (the number of variables)"},
    {"the number of steps' tag", 1001, 0, 2, 0x07, "no item 1001 (the number of time steps)"},
    {"the rows' tag", 1004, 0, 3, 0x00, "no item 1004 (the number of rows)"},
    {"the first name's tag", 1003, 0, 3, 0x30, "no item 1003 (the name of variable 1)"},
    {"the levels' tag of QV", 1007, 1, 3, 0x70, "no item 1007 (the levels of variable 2)"},
    {"the time of the second step's tag", 1010, 1, 3, 0x51,
     "no item 1010 (the time of day of time step 2)"},
    {"the rows, now 1", 1004, 0, 11, 0x01,
     "the library's validation fails: Too few rows: 1 (2 is minimum)"},
    {"the compression mode, now 3", 1014, 0, 11, 0x03,
     "the library's validation fails: Bad CompressMode: 3 (must be 1, 2 or 4)"},
};

// Writes a damaged copy of the sound file for each case; seeds of the tools' fuzzer are made
// the same way.
std::string damaged_file(const k4g_test::scratch_dir &dir, const std::string &sound,
                         const damage &d) {
  bytes b = k4g_fixture::read_file(sound);
  b[item_at(b, d.tag, d.n) + d.offset] = d.to;
  const std::string path = dir.file("damaged.k4g");
  k4g_fixture::write_file(path, b);
  return path;
}

TEST(DamagedHeader, IsRefusedByEveryToolNamingTheDamage) {
  k4g_test::scratch_dir dir;
  const std::string sound = sound_file(dir);
  const cli_test::program_run fine =
      cli_test::run_program(K4GINFO_PATH, dir.path(), "", {"--grids", sound});
  ASSERT_EQ(fine.status, 0) << fine.err;
  ASSERT_EQ(fine.err, "");
  for (const damage &d : damages) {
    SCOPED_TRACE(d.what);
    const std::string path = damaged_file(dir, sound, d);
    const cli_test::program_run info =
        cli_test::run_program(K4GINFO_PATH, dir.path(), "", {"--grids", path});
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.err, "k4ginfo: " + path + ": damaged header: " + d.said + "\n");
#ifdef K4GPLOT_PATH
    const cli_test::program_run plot =
        cli_test::run_program(K4GPLOT_PATH, dir.path(), "", {path, "--var", "T", "-o", "out.png"});
    EXPECT_EQ(plot.status, 1);
    EXPECT_EQ(plot.err, "k4gplot: " + path + ": damaged header: " + d.said + "\n");
    EXPECT_FALSE(fs::exists(dir.path() / "out.png"));
#endif
  }
}

TEST(Texts, ThatAreNotUtf8AreShownAsLatin1) {
  k4g_test::scratch_dir dir;
  // The degree sign of Latin-1, as older writers and descriptors give it.
  const std::string path = sound_file(dir,
                                      "\xB0"
                                      "C");
  const cli_test::program_run info =
      cli_test::run_program(K4GINFO_PATH, dir.path(), "", {"--grids", "--csv", path});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find(",T,\xC2\xB0"
                          "C,"),
            std::string::npos)
      << info.out;
  const cli_test::program_run listing = cli_test::run_program(K4GINFO_PATH, dir.path(), "", {path});
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_TRUE(k4g::is_utf8(listing.out));
  EXPECT_NE(listing.out.find("\xC2\xB0"
                             "C"),
            std::string::npos)
      << listing.out;
  // UTF-8 stays as it is.
  EXPECT_EQ(k4g::readable_text("\xC2\xB0"
                               "C"),
            "\xC2\xB0"
            "C");
#ifdef K4GPLOT_PATH
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{path, "--var", "T", "-o", "t.png"},
        std::vector<std::string>{path, "--html", "page"}}) {
    SCOPED_TRACE(args.back());
    const cli_test::program_run plot = cli_test::run_program(K4GPLOT_PATH, dir.path(), "", args);
    EXPECT_EQ(plot.status, 0) << plot.err;
    EXPECT_EQ(plot.err, "");
  }
  EXPECT_TRUE(k4g::is_utf8(text_of(dir.path() / "page" / "index.html")));
  EXPECT_NE(text_of(dir.path() / "page" / "data.js")
                .find("\xC2\xB0"
                      "C"),
            std::string::npos);
#endif
}

#ifdef K4GPLOT_PATH
TEST(PlantedLinks, AreReplacedAndWhatTheyPointToIsKept) {
  k4g_test::scratch_dir dir;
  const std::string path = sound_file(dir);
  const fs::path victim = dir.path() / "victim";
  std::ofstream(victim) << "precious";
  fs::create_directory(dir.path() / "page");
  // The image and page names, and the fixed temporary name the page once used.
  for (const char *name :
       {"out.png", "page/index.html", "page/.index.html.tmp", "page/v001_t001_l001.png"}) {
    fs::create_symlink(victim, dir.path() / name);
  }
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{path, "--var", "T", "-o", "out.png"},
        std::vector<std::string>{path, "--html", "page"}}) {
    SCOPED_TRACE(args.back());
    const cli_test::program_run plot = cli_test::run_program(K4GPLOT_PATH, dir.path(), "", args);
    EXPECT_EQ(plot.status, 0) << plot.err;
  }
  EXPECT_EQ(text_of(victim), "precious");
  for (const char *name : {"out.png", "page/index.html", "page/data.js", "page/v001_t001.js"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::is_symlink(dir.path() / name));
    EXPECT_TRUE(fs::is_regular_file(dir.path() / name));
  }
  // Not the page's own: it stays, and nothing else is left beside the page.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "page/.index.html.tmp"));
  for (const auto &e : fs::directory_iterator(dir.path() / "page")) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(!name.starts_with(".") || name == ".index.html.tmp") << name;
  }
}
#endif

}  // namespace
