/*
 * Tests for opening dataset files to read (k4gOpenFile) and to update (k4gUpdateFile). Each test
 * builds a header item by item, writes it to a scratch file and opens it with stdout captured. It
 * then checks the returned record, the fields read and every message printed. Several tests count
 * open descriptors before and after, so that a refused open must also leave no descriptor behind.
 * Where a test passes its own record, it also checks what an open or a failure leaves in that
 * record.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"
#include "tests/k4g/dataset_fixture.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/scratch.hpp"

namespace {

using namespace k4g_fixture;
using k4g_test::capture_stdout;
using build_fn = std::function<void(header_builder &)>;

// The items of a small valid dataset (1 variable, 1 step, 3 x 2 points of 2 levels), with a
// hook to put extra items in front of the end item.
bytes header(const build_fn &extra = nullptr, int filler = 16) {
  // Items are laid down in call order, and the reader keeps the last value it meets for a tag. So
  // extra items placed after these defaults replace them.
  header_builder h;
  // The version item is 10 bytes of text. WarnsOfNewerVersions replaces this "4.3" by appending a
  // second 1000 item through the hook.
  h.id().tag(1000, 10).text("4.3", 10);
  h.int_item(1001, 1).int_item(1002, 1);
  // A name item is 14 bytes: a 4-byte variable index, then a 10-byte text field.
  h.tag(1003, 14).int4(0).text("QR", 10);
  // A units item is 24 bytes: a 4-byte index, then 20 bytes of text.
  h.tag(1015, 24).int4(0).text("kg/kg", 20);
  // The time and the date of step 0; ReadsAValidHeader expects them back as TimeStamp[0] and
  // DateStamp[0].
  h.pair(1010, 0, 123456).pair(1011, 0, 99123);
  h.int_item(1004, 3).int_item(1005, 2);
  h.pair(1007, 0, 2).pair(1008, 0, 0);
  // The 1014 value becomes CompressMode and enters the grid size as bytes per value.
  h.int_item(1014, 2).int_item(2000, 1);
  // The length is 4 for the count plus 4 per float: 4 + 2 * 4 = 12. RefusesMalformedHeaders shows
  // that a length that disagrees with the count is refused.
  h.tag(2100, 12).int4(2).float4(0.0f).float4(0.5f);
  h.int_item(3000, 1);
  // Four projection floats after the count: 4 + 4 * 4 = 20 bytes.
  h.tag(3100, 20).int4(4).float4(40.0f).float4(-90.0f).float4(0.5f).float4(0.5f);
  if (extra) extra(h);
  // The filler is not in the returned bytes. The reader places the first grid that many bytes past
  // the header, so FirstGridPos is b.size() + filler.
  h.end(filler);
  return h.get();
}

// rec stays null when the open is refused; out holds whatever the call printed.
struct opened {
  k4gstruct *rec = nullptr;
  std::string out;
};

// Every call writes the same file name in dir, so a later call replaces the bytes of an earlier
// one. A null v makes the library return a record that must later go through k4gFreeStruct.
opened open_bytes(const k4g_test::scratch_dir &dir, const bytes &b, k4gstruct *v = nullptr,
                  bool update = false) {
  const std::string path = dir.file("h.k4g");
  write_file(path, b);
  opened r;
  r.out = capture_stdout(
      [&] { r.rec = update ? k4gUpdateFile(path.c_str(), v) : k4gOpenFile(path.c_str(), v); });
  return r;
}

// Closes before freeing, and discards whatever the close prints.
void close_and_free(k4gstruct *v) {
  capture_stdout([&] { k4gCloseFile(v); });
  k4gFreeStruct(v);
}

TEST(HeaderRead, ReadsAValidHeader) {
  k4g_test::scratch_dir dir;
  const bytes b = header();
  const opened r = open_bytes(dir, b);
  ASSERT_NE(r.rec, nullptr) << r.out;
  EXPECT_EQ(r.out, "");
  const k4gstruct &v = *r.rec;
  EXPECT_EQ(v.FileFormat, 0u);
  EXPECT_STREQ(v.FileVersion, "4.3");
  EXPECT_EQ(v.NumVars, 1);
  EXPECT_STREQ(v.VarName[0], "QR");
  EXPECT_STREQ(v.Units[0], "kg/kg");
  EXPECT_EQ(v.TimeStamp[0], 123456);
  EXPECT_EQ(v.DateStamp[0], 99123);
  EXPECT_EQ(v.Nl[0], 2);
  EXPECT_EQ(v.CompressMode, 2);
  EXPECT_EQ(v.VertArgs[1], 0.5f);
  EXPECT_EQ(v.ProjArgs[1], -90.0f);
  EXPECT_EQ(v.Mode, 'r');
  // With the default filler of 16, the first grid starts 16 bytes past the end of the header
  // bytes.
  EXPECT_EQ(v.FirstGridPos, static_cast<int>(b.size()) + 16);
  // Worked: 3 x 2 points, 2 levels and 2 bytes per value give 24, plus 16, so 40 bytes per grid.
  EXPECT_EQ(v.GridSize[0], 16 + 3 * 2 * 2 * 2);
  // One variable and one step, so the sum is that single grid.
  EXPECT_EQ(v.SumGridSizes, v.GridSize[0]);
  close_and_free(r.rec);
}

TEST(HeaderRead, RefusesWhatIsNotADatasetFile) {
  // Inputs of various lengths, from empty to 11 bytes, none of which the reader takes as a dataset
  // file; each must print the same single line.
  const bytes cases[] = {
      {},
      {0x4B, 0x34, 0x47, 0x0A, 0, 0, 0},
      {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'},
      {0x4B, 0x34, 0x47, 0x0A, 0, 0, 0, 1},
      {0x80, 0x80, 0x80, 0x84, 0, 0, 0, 0},
  };
  // Taken once before the loop, so a descriptor left open by any refusal shows at the end.
  const int fds = open_descriptors();
  for (const bytes &b : cases) {
    SCOPED_TRACE(b.size());
    k4g_test::scratch_dir dir;
    const opened r = open_bytes(dir, b);
    EXPECT_EQ(r.rec, nullptr);
    EXPECT_EQ(r.out, "Error: not a k4g file\n");
  }
  // Every refusal must have closed what it opened.
  EXPECT_EQ(open_descriptors(), fds);
}

TEST(HeaderRead, MissingFileFailsSilently) {
  opened r;
  // A path that cannot be opened returns null and prints nothing.
  r.out = capture_stdout([&] { r.rec = k4gOpenFile("/nonexistent/x.k4g", nullptr); });
  EXPECT_EQ(r.rec, nullptr);
  EXPECT_EQ(r.out, "");
  // A record of the caller's is reset only once the file is open.
  k4gstruct v = record(2, 3, 4, 4, 1, 2);
  const k4gstruct before = v;
  r.out = capture_stdout([&] { r.rec = k4gOpenFile("/nonexistent/x.k4g", &v); });
  EXPECT_EQ(r.rec, nullptr);
  EXPECT_EQ(r.out, "");
  // Compares the whole record byte for byte, padding included, because any write at all would be a
  // change.
  EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0);
}

// The test accepts either outcome of the legacy reader. What it checks is that the file never
// reaches the not-a-file message, and that a successful open reports the legacy format.
TEST(HeaderRead, LegacyFilesGoToTheLegacyReader) {
  k4g_test::scratch_dir dir;
  const int fds = open_descriptors();
  // 4000 zero bytes behind a 4-byte head that differs from the last refused case only in its final
  // byte.
  bytes b(4000, 0);
  b[0] = b[1] = b[2] = 0x80;
  b[3] = 0x81;
  const opened r = open_bytes(dir, b);
  EXPECT_EQ(r.out.find("not a k4g file"), std::string::npos);
  if (r.rec != nullptr) {
    EXPECT_EQ(r.rec->FileFormat, K4G_NIMPAK_ID2);
    close_and_free(r.rec);
  }
  // Whatever the legacy reader decided, no descriptor may remain open.
  EXPECT_EQ(open_descriptors(), fds);
}

TEST(HeaderRead, WarnsOfNewerVersions) {
  struct version_case {
    std::string text;  // 10 bytes as stored
    const char *warning;
    const char *stored;
  };
  const version_case cases[] = {
      {std::string("5.0"),
       "Warning: Trying to read a version 5.0 file, you should upgrade Nimbrix.\n", "5.0"},
      {std::string("4.3.1"),
       "Warning: Trying to read a version 4.3.1 file, you should upgrade Nimbrix.\n", "4.3.1"},
      {std::string("4.2"), "", "4.2"},
      {std::string(""), "", ""},
      {std::string("4.3"), "", "4.3"},
      {std::string("\xC3\xA9"),  // bytes compare unsigned: above every ASCII version
       "Warning: Trying to read a version \xC3\xA9 file, you should upgrade Nimbrix.\n",
       "\xC3\xA9"},
      {std::string("4.3\0"
                   "9",
                   5),
       "", "4.3"},                 // only the text up to the NUL counts
      {std::string("4.30000000"),  // fills the field: compared whole, kept cut at the last byte
       "Warning: Trying to read a version 4.30000000 file, you should upgrade Nimbrix.\n",
       "4.3000000"},
  };
  // Each case gets its own scratch directory and a fresh header.
  for (const version_case &c : cases) {
    SCOPED_TRACE(c.text);
    k4g_test::scratch_dir dir;
    const opened r =
        open_bytes(dir, header([&](header_builder &h) { h.tag(1000, 10).text(c.text, 10); }));
    ASSERT_NE(r.rec, nullptr);
    EXPECT_EQ(r.out, c.warning);
    EXPECT_STREQ(r.rec->FileVersion, c.stored);
    close_and_free(r.rec);
  }
}

TEST(HeaderRead, SkipsUnknownItemsWithAMessage) {
  k4g_test::scratch_dir dir;
  const opened r = open_bytes(dir, header([](header_builder &h) {
                                // The length of an unknown item says how far to skip: 12 bytes
                                // here, none for tag 4242.
                                h.tag(1009, 12).int4(1).int4(2).int4(3);
                                h.tag(4242, 0);
                                h.int_item(1004, 4);
                              }));
  ASSERT_NE(r.rec, nullptr);
  // Each unknown item prints one line with its tag and length, and reading goes on past it.
  EXPECT_EQ(r.out, "Unknown tag: 1009  length=12\nUnknown tag: 4242  length=0\n");
  // The 1004 item that follows both unknown items is still read, so Nr is 4 and not the default 3.
  EXPECT_EQ(r.rec->Nr, 4);
  close_and_free(r.rec);
}

TEST(HeaderRead, ProjectionAndVerticalSystemOutOfRange) {
  k4g_test::scratch_dir dir;
  // A projection of 6 refuses the whole open.
  opened r = open_bytes(dir, header([](header_builder &h) { h.int_item(3000, 6); }));
  EXPECT_EQ(r.rec, nullptr);
  EXPECT_EQ(r.out, "Error while reading header, bad projection (6)\n");

  // A vertical system of 7 prints two lines but still returns a record.
  r = open_bytes(dir, header([](header_builder &h) { h.int_item(2000, 7); }));
  ASSERT_NE(r.rec, nullptr);
  EXPECT_EQ(r.out,
            "Error: bad vertical coordinate system: 7\n"
            "VerticalSystem = 7, must be in 0..3\n");
  close_and_free(r.rec);
}

TEST(HeaderRead, EveryCutOfTheHeaderEndsEarly) {
  const bytes whole = header();
  const int fds = open_descriptors();
  // Every prefix from 8 bytes up to one byte short of the whole header is tried. A cut inside an
  // item and a cut between items must both end as premature EOF.
  for (size_t n = 8; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    k4g_test::scratch_dir dir;
    const opened r = open_bytes(dir, bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
    EXPECT_EQ(r.rec, nullptr);
    EXPECT_EQ(r.out, "Error while reading header, premature EOF\n");
  }
  EXPECT_EQ(open_descriptors(), fds);
}

// Headers longer than the blocks the reader takes at a time, with items that straddle a block's
// end: read whole, the variable's name found beyond the first block by the check for missing
// items too, the file's offset left at the first grid for an update; cut short, refused.
TEST(HeaderRead, LongHeadersAreReadAcrossBlocks) {
  // Three sizes of the unknown item, so the name and units items after it land at different
  // offsets in the file.
  for (int pad : {16300, 16341, 40000}) {
    SCOPED_TRACE(pad);
    header_builder h;
    h.id().tag(1000, 10).text("4.3", 10);
    h.int_item(1001, 1).int_item(1002, 1).pair(1010, 0, 10000).pair(1011, 0, 99123);
    h.int_item(1004, 3).int_item(1005, 2).pair(1007, 0, 2).int_item(1014, 4).int_item(2000, 1);
    h.tag(2100, 12).int4(2).float4(0.0f).float4(0.5f).int_item(3000, 1);
    h.tag(3100, 20).int4(4).float4(40.0f).float4(-90.0f).float4(0.5f).float4(0.5f);
    // An unknown tag whose length is the pad, so the reader must skip pad bytes to find the items
    // after it.
    h.tag(5000, pad).text("", static_cast<size_t>(pad));
    h.tag(1003, 14).int4(0).text("FAR", 10).tag(1015, 24).int4(0).text("m/s", 20);
    const bytes whole = h.end(16).get();
    k4g_test::scratch_dir dir;
    k4gstruct v;
    // The record passed for update must be initialised; the call then returns this same pointer.
    k4gInitStruct(&v);
    const opened r = open_bytes(dir, whole, &v, true);
    ASSERT_EQ(r.rec, &v) << r.out;
    EXPECT_EQ(r.out, "Unknown tag: 5000  length=" + std::to_string(pad) + "\n");
    EXPECT_STREQ(v.VarName[0], "FAR");
    EXPECT_STREQ(v.Units[0], "m/s");
    EXPECT_EQ(v.CompressMode, 4);
    EXPECT_EQ(v.FirstGridPos, static_cast<int>(whole.size()) + 16);
    // After an update the file offset must already stand at the first grid, so a grid written next
    // lands in place.
    EXPECT_EQ(::lseek(v.FileDesc, 0, SEEK_CUR), v.FirstGridPos);
    char missing[64];
    EXPECT_EQ(k4gMissingItems(&v, missing, sizeof missing), 0) << missing;
    capture_stdout([&] { k4gCloseFile(&v); });
    // Cutting 30 bytes removes the 8-byte end item and 22 bytes of the 32-byte units item, so
    // reading stops inside that item.
    const opened cut = open_bytes(dir, bytes(whole.begin(), whole.end() - 30));
    EXPECT_EQ(cut.rec, nullptr);
    EXPECT_EQ(cut.out, "Unknown tag: 5000  length=" + std::to_string(pad) +
                           "\nError while reading header, premature EOF\n");
  }
}

// Damaged headers from anywhere: each must fail the open with its message, store nothing
// outside the record and leak nothing.
TEST(HeaderRead, RefusesMalformedHeaders) {
  struct bad_case {
    const char *what;
    build_fn items;
    const char *last_line;
  };
  // Each case's items are appended to the valid default header, so the fault they carry is the
  // only one in the file.
  const bad_case cases[] = {
      {"count item of 8 bytes", [](header_builder &h) { h.tag(1001, 8).int4(1).int4(1); },
       "Error while reading header, bad length 8 for tag 1001\n"},
      {"name item of 10 bytes", [](header_builder &h) { h.tag(1003, 10).int4(0).text("ab", 6); },
       "Error while reading header, bad length 10 for tag 1003\n"},
      {"version of 20 bytes", [](header_builder &h) { h.tag(1000, 20).text("4.3", 20); },
       "Error while reading header, bad length 20 for tag 1000\n"},
      {"old item of 8 bytes", [](header_builder &h) { h.tag(3004, 8).float4(1).float4(2); },
       "Error while reading header, bad length 8 for tag 3004\n"},
      {"name index 100", [](header_builder &h) { h.tag(1003, 14).int4(100).text("X", 10); },
       "Error while reading header, bad index 100 in tag 1003\n"},
      {"units index -1", [](header_builder &h) { h.tag(1015, 24).int4(-1).text("X", 20); },
       "Error while reading header, bad index -1 in tag 1015\n"},
      {"levels index 100", [](header_builder &h) { h.pair(1007, 100, 1); },
       "Error while reading header, bad index 100 in tag 1007\n"},
      {"low level index", [](header_builder &h) { h.pair(1008, 12345678, 1); },
       "Error while reading header, bad index 12345678 in tag 1008\n"},
      {"time index 400", [](header_builder &h) { h.pair(1010, 400, 1); },
       "Error while reading header, bad index 400 in tag 1010\n"},
      {"date index -5", [](header_builder &h) { h.pair(1011, -5, 1); },
       "Error while reading header, bad index -5 in tag 1011\n"},
      {"minimum index", [](header_builder &h) { h.tag(1012, 8).int4(100).float4(1); },
       "Error while reading header, bad index 100 in tag 1012\n"},
      {"maximum index", [](header_builder &h) { h.tag(1013, 8).int4(-100).float4(1); },
       "Error while reading header, bad index -100 in tag 1013\n"},
      {"level index 101", [](header_builder &h) { h.tag(2003, 8).int4(101).float4(1); },
       "Error while reading header, bad index 101 in tag 2003\n"},
      {"401 steps", [](header_builder &h) { h.int_item(1001, 401); },
       "Error while reading header, too many timesteps (401)\n"},
      {"101 variables", [](header_builder &h) { h.int_item(1002, 101); },
       "Error while reading header, too many variables (101)\n"},
      {"102 vertical arguments", [](header_builder &h) { h.tag(2100, 412).int4(102); },
       "Error while reading header, bad count 102 in tag 2100\n"},
      {"negative vertical count", [](header_builder &h) { h.tag(2100, 4).int4(-1); },
       "Error while reading header, bad count -1 in tag 2100\n"},
      {"101 projection arguments", [](header_builder &h) { h.tag(3100, 408).int4(101); },
       "Error while reading header, bad count 101 in tag 3100\n"},
      {"count and length disagree",
       [](header_builder &h) { h.tag(3100, 16).int4(4).float4(1).float4(2).float4(3); },
       "Error while reading header, bad length 16 for tag 3100\n"},
      {"unknown item of negative length", [](header_builder &h) { h.tag(1009, -4); },
       "Error while reading header, bad length -4 for tag 1009\n"},
      {"end item of negative length", [](header_builder &h) { h.tag(9999, -8); },
       "Error while reading header, bad length -8 for tag 9999\n"},
      {"grid size overflows",
       [](header_builder &h) { h.int_item(1004, 100000).int_item(1005, 100000); },
       "Error while reading header, grids lie beyond 2^31 bytes or have bad sizes\n"},
      {"grid area beyond 2^31",
       [](header_builder &h) {
         // 400 x 400 points, 100 levels and 4 bytes make 64,000,000 bytes per grid, which fits in
         // 32 bits. Over 400 steps that is 25,600,000,000 bytes, which does not.
         h.int_item(1001, 400).int_item(1004, 400).int_item(1005, 400).pair(1007, 0, 100);
         h.int_item(1014, 4);
       },
       "Error while reading header, grids lie beyond 2^31 bytes or have bad sizes\n"},
      {"negative grid size", [](header_builder &h) { h.pair(1007, 0, -5); },
       "Error while reading header, grids lie beyond 2^31 bytes or have bad sizes\n"},
      {"filler beyond 2^31", [](header_builder &h) { h.end(INT32_MAX); },
       "Error while reading header, grids lie beyond 2^31 bytes or have bad sizes\n"},
  };
  const int fds = open_descriptors();
  for (const bad_case &c : cases) {
    SCOPED_TRACE(c.what);
    k4g_test::scratch_dir dir;
    opened r = open_bytes(dir, header(c.items));
    EXPECT_EQ(r.rec, nullptr);
    // Without this, the subtraction below would wrap around when the output is shorter than the
    // expected line, and substr would throw.
    ASSERT_GE(r.out.size(), std::strlen(c.last_line));
    // Only the tail is compared, so any lines printed before the error do not matter.
    EXPECT_EQ(r.out.substr(r.out.size() - std::strlen(c.last_line)), c.last_line) << r.out;

    // The same with a record of the caller's, for update: no file is left attached to it.
    k4gstruct v;
    // The record must be initialised before an update, as every use here does.
    k4gInitStruct(&v);
    r = open_bytes(dir, header(c.items), &v, true);
    EXPECT_EQ(r.rec, nullptr);
    // After the refusal the record holds no descriptor and no mode, so a later close cannot touch
    // the file.
    EXPECT_EQ(v.FileDesc, -1);
    EXPECT_EQ(v.Mode, 0);
  }
  EXPECT_EQ(open_descriptors(), fds);
}

// What is not a regular file is refused as a missing file is, without a message, and without
// waiting: a FIFO with no writer would block a plain open, and reading one opened for update
// would block for ever. Each call runs in a child process that an alarm ends after 10 s, so
// that a call that blocks fails the test instead of hanging it.
TEST(HeaderReadDeathTest, NonRegularFilesAreRefusedWithoutWaiting) {
  k4g_test::scratch_dir dir;
  const std::string fifo = dir.file("fifo.k4g");
  // The FIFO gets no writer, so any call that waits on it would block until the alarm.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO, the scratch directory itself and a character device: none of them is a regular file.
  const std::string paths[] = {fifo, dir.path().string(), "/dev/null"};
  enum class call { open, open_new_record, update };
  for (const std::string &path : paths) {
    for (const call c : {call::open, call::open_new_record, call::update}) {
      SCOPED_TRACE(path + " " + std::to_string(static_cast<int>(c)));
      // The block runs in a child process. Its checks are folded into the exit code, which is all
      // the parent judges.
      EXPECT_EXIT(
          {
            ::alarm(10);
            k4gstruct v = record(1, 1, 2, 2, 1, 1);
            const k4gstruct before = v;
            const int fds = open_descriptors();
            bool refused = false;
            const std::string out = capture_stdout([&] {
              // The same path is tried three ways: open into the caller's record, open into a new
              // record, and update of the caller's record.
              if (c == call::open) refused = k4gOpenFile(path.c_str(), &v) == nullptr;
              if (c == call::open_new_record)
                refused = k4gOpenFile(path.c_str(), nullptr) == nullptr;
              if (c == call::update) refused = k4gUpdateFile(path.c_str(), &v) == nullptr;
            });
            const bool same_record = std::memcmp(&v, &before, sizeof v) == 0;
            std::_Exit(refused && out.empty() && same_record && open_descriptors() == fds ? 0 : 1);
          },
          ::testing::ExitedWithCode(0), "");
    }
  }
}

// A failed update must not leave the caller's record able to write a header over the file.
TEST(HeaderRead, FailedUpdateLeavesNoFileAttached) {
  k4g_test::scratch_dir dir;
  // A projection of 9 makes the update fail after the file was opened.
  const bytes b = header([](header_builder &h) { h.int_item(3000, 9); });
  k4gstruct v;
  k4gInitStruct(&v);
  const opened r = open_bytes(dir, b, &v, true);
  EXPECT_EQ(r.rec, nullptr);
  // The close finds no file attached, prints its argument error and returns 0.
  std::string out = capture_stdout([&] { EXPECT_EQ(k4gCloseFile(&v), 0); });
  EXPECT_EQ(out, "Error in k4gCloseFile: bad k4gstruct argument\n");
  // The failed update must not have written to the file.
  EXPECT_EQ(read_file(dir.file("h.k4g")), b);
}

TEST(HeaderRead, TextsFillingTheirFieldsAreCutAtTheLastByte) {
  k4g_test::scratch_dir dir;
  const opened r = open_bytes(dir, header([](header_builder &h) {
                                // Ten characters fill the 10-byte name field, so only nine survive
                                // next to the terminator.
                                h.tag(1003, 14).int4(0).text("ABCDEFGHIJ", 10);
                                // The same rule in the 20-byte units field keeps nineteen
                                // characters.
                                h.tag(1015, 24).int4(0).text("abcdefghijklmnopqrst", 20);
                                h.tag(1003, 14).int4(1).text(std::string("A\0BC", 4),
                                                             10);  // bytes after the NUL kept
                              }));
  ASSERT_NE(r.rec, nullptr);
  EXPECT_STREQ(r.rec->VarName[0], "ABCDEFGHI");
  EXPECT_STREQ(r.rec->Units[0], "abcdefghijklmnopqrs");
  // All 10 bytes are compared, because STREQ would stop at the embedded NUL.
  EXPECT_EQ(std::memcmp(r.rec->VarName[1], "A\0BC\0\0\0\0\0\0", 10), 0);
  close_and_free(r.rec);
}

TEST(HeaderRead, OlderItemsDependOnTheProjectionReadBefore) {
  struct old_case {
    int projection, tag, arg;  // arg -1: nothing stored
  };
  // Each older tag stores its value into a projection argument picked by the projection read
  // before it. For example, 3004 goes to argument 3 under projection 1, to 5 under 2, to 4 under
  // 3, and nowhere under 5.
  const old_case cases[] = {
      {0, 3001, 0},  {1, 3002, 1},  {4, 3003, 2}, {1, 3004, 3},  {2, 3004, 5}, {3, 3004, 4},
      {5, 3004, -1}, {2, 3005, 0},  {2, 3006, 1}, {2, 3007, 2},  {2, 3008, 3}, {2, 3009, 4},
      {3, 3009, 1},  {5, 3009, 1},  {4, 3009, 5}, {0, 3009, -1}, {3, 3010, 0}, {5, 3010, 0},
      {4, 3010, 4},  {3, 3011, 2},  {3, 3012, 3}, {4, 3013, 6},  {5, 3014, 2}, {5, 3015, 3},
      {1, 3015, -1}, {3, 3001, -1},
  };
  for (const old_case &c : cases) {
    SCOPED_TRACE(std::to_string(c.tag) + " under projection " + std::to_string(c.projection));
    k4g_test::scratch_dir dir;
    header_builder h;
    h.id().float_item(c.tag, 77.0f);  // no projection read yet: no effect
    h.int_item(3000, c.projection).float_item(c.tag, 12.5f).end();
    const opened r = open_bytes(dir, h.get());
    ASSERT_NE(r.rec, nullptr);
    // Every argument other than the chosen one must stay 0, including the 77 sent before any
    // projection was read.
    for (int i = 0; i < K4G_MAX_PROJ_ARGS; ++i) {
      EXPECT_EQ(r.rec->ProjArgs[i], i == c.arg ? 12.5f : 0.0f) << i;
    }
    close_and_free(r.rec);
  }
}

TEST(HeaderRead, OlderLevelItems) {
  k4g_test::scratch_dir dir;
  const opened r =
      open_bytes(dir, header([](header_builder &h) {
                   // Three variables are declared first, so the 1006 item below covers indices 0
                   // to 2.
                   h.int_item(1002, 3);
                   h.pair(1007, 3, 9);  // beyond the variables read so far: kept as it is
                   // 1006 sets the levels of every variable declared so far. Index 3, set by 1007,
                   // lies beyond them and keeps its 9.
                   h.int_item(1006, 4);
                   // 2001 and 2002 fill vertical arguments 0 and 1, and the indexed 2003 reaches
                   // argument 100.
                   h.float_item(2001, -1.0f).float_item(2002, 2.0f);
                   h.tag(2003, 8).int4(100).float4(6.5f);
                   h.tag(1003, 14).int4(1).text("B", 10).tag(1003, 14).int4(2).text("C", 10);
                 }));
  ASSERT_NE(r.rec, nullptr);
  EXPECT_EQ(r.rec->Nl[0], 4);
  EXPECT_EQ(r.rec->Nl[2], 4);
  EXPECT_EQ(r.rec->Nl[3], 9);
  EXPECT_EQ(r.rec->VertArgs[0], -1.0f);
  EXPECT_EQ(r.rec->VertArgs[1], 2.0f);
  EXPECT_EQ(r.rec->VertArgs[100], 6.5f);
  // Worked: each of the 3 variables has 32 + 3 * 2 * 4 * 2 = 80 bytes, so 240 in all.
  EXPECT_EQ(r.rec->SumGridSizes, 3 * (32 + 3 * 2 * 4 * 2));
  close_and_free(r.rec);
}

// Open resets the record; update keeps whatever no item sets, past the short arrays included.
TEST(HeaderRead, OpenResetsTheRecordAndUpdateKeepsIt) {
  k4g_test::scratch_dir dir;
  k4gstruct v;
  k4gInitStruct(&v);
  const auto fill = [&v] {
    v.VertArgs[2] = 9.0f;
    v.ProjArgs[6] = 3.0f;
    v.TimeStamp[5] = 42;
  };
  // Values no header item sets; update must keep them and open must clear them.
  fill();
  const bytes b = header(nullptr, 10000);
  opened r = open_bytes(dir, b, &v, true);
  ASSERT_EQ(r.rec, &v);
  EXPECT_EQ(v.VertArgs[2], 9.0f);
  EXPECT_EQ(v.ProjArgs[6], 3.0f);
  EXPECT_EQ(v.TimeStamp[5], 42);
  // An update leaves the record in mode 'w', and an open in mode 'r'.
  EXPECT_EQ(v.Mode, 'w');
  // Closing after an update prints nothing and returns 1.
  EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(k4gCloseFile(&v), 1); }), "");
  fill();
  r = open_bytes(dir, b, &v);
  ASSERT_EQ(r.rec, &v);
  EXPECT_EQ(v.VertArgs[2], 0.0f);
  EXPECT_EQ(v.ProjArgs[6], 0.0f);
  EXPECT_EQ(v.TimeStamp[5], 0);
  EXPECT_EQ(v.Mode, 'r');
  capture_stdout([&] { k4gCloseFile(&v); });
}

TEST(HeaderRead, MissingCompressionItemMeansOneByte) {
  k4g_test::scratch_dir dir;
  header_builder h;
  // No 1014 item is present.
  h.id().int_item(1001, 0).int_item(1002, 0).int_item(1004, 2).int_item(1005, 2).end();
  k4gstruct v;
  k4gInitStruct(&v);
  v.CompressMode = 4;
  const opened r = open_bytes(dir, h.get(), &v, true);
  ASSERT_EQ(r.rec, &v);
  // The 4 left by the caller is replaced by 1, even under update.
  EXPECT_EQ(v.CompressMode, 1);
  capture_stdout([&] { k4gCloseFile(&v); });
}

TEST(HeaderRead, ItemsInAnyOrderTheLaterWins) {
  k4g_test::scratch_dir dir;
  header_builder h;
  // The levels and the row count come before the projection and the variable count. Order does not
  // matter, because nothing here depends on items read earlier.
  h.id().int_item(3000, 1).pair(1007, 0, 1).int_item(1004, 5).int_item(1002, 2);
  // The variable count goes from 2 to 1. The name for index 0 was read while the count was 2, and
  // it still fits.
  h.tag(1003, 14).int4(0).text("A", 10).int_item(1005, 3).int_item(1002, 1).int_item(1001, 0);
  h.end();
  const opened r = open_bytes(dir, h.get());
  ASSERT_NE(r.rec, nullptr);
  EXPECT_EQ(r.rec->NumVars, 1);
  EXPECT_EQ(r.rec->Nr, 5);
  EXPECT_EQ(r.rec->Nc, 3);
  // end() without a filler leaves no gap, so the first grid starts right after the header.
  EXPECT_EQ(r.rec->FirstGridPos, static_cast<int>(h.size()));
  close_and_free(r.rec);
}

// A record of the caller's may hold counts beyond the record that no item replaces.
TEST(HeaderRead, UpdateRefusesCountsBeyondTheRecordLeftByTheCaller) {
  k4g_test::scratch_dir dir;
  header_builder h;
  // No 1002 item, so the variable count left in the record is the one checked.
  h.id().int_item(1004, 2).int_item(1005, 2).end();
  k4gstruct v;
  k4gInitStruct(&v);
  // 150 is past the limit of 100 variables shown by RefusesMalformedHeaders.
  v.NumVars = 150;
  const opened r = open_bytes(dir, h.get(), &v, true);
  EXPECT_EQ(r.rec, nullptr);
  EXPECT_EQ(r.out, "Error while reading header, too many variables (150)\n");
  // The refusal also detaches the file from the caller's record.
  EXPECT_EQ(v.FileDesc, -1);
}

// Update, write one grid and close: the header is written again in place with the new range,
// the end item keeps its length and no other grid changes.
TEST(HeaderRead, UpdateWritesGridsAndHeaderInPlace) {
  k4g_test::scratch_dir dir;
  const std::string path = dir.file("a.k4g");
  k4gstruct v = record(2, 2, 2, 2, 1, 1);
  ASSERT_EQ(capture_stdout([&] { k4gCreateFile(path.c_str(), &v); }), "");
  const float g1[4] = {1, 2, 3, 4}, g2[4] = {-5, 0, 5, 10};
  ASSERT_EQ(k4gWriteGrid(&v, 0, 0, g1), 1);
  ASSERT_EQ(k4gWriteGrid(&v, 1, 1, g1), 1);
  ASSERT_EQ(k4gCloseFile(&v), 1);
  const bytes before = read_file(path);

  k4gstruct *u = nullptr;
  ASSERT_EQ(capture_stdout([&] { u = k4gUpdateFile(path.c_str(), nullptr); }), "");
  ASSERT_NE(u, nullptr);
  // Taken before the write, to leave exactly this grid's bytes out of the comparison below.
  const int pos = k4g::detail::grid_position(u, 1, 0);
  ASSERT_EQ(k4gWriteGrid(u, 1, 0, g2), 1);
  ASSERT_EQ(k4gCloseFile(u), 1);
  k4gFreeStruct(u);

  const bytes after = read_file(path);
  ASSERT_EQ(after.size(), before.size());
  // The end item must still sit at the same offset after the header is rewritten.
  const size_t end = 938 + 2 * 118 + 2 * 32;
  EXPECT_EQ(be32(after, end), 9999);
  // Its length of 10000 is kept as written at creation.
  EXPECT_EQ(be32(after, end + 4), 10000);
  // 1012/1013 items of variable 0 sit at 310 and 326: min(1, -5), max(4, 10).
  EXPECT_EQ(be_float(after, 310 + 12), -5.0f);
  EXPECT_EQ(be_float(after, 326 + 12), 10.0f);
  const size_t grid_bytes = 12;
  // Every byte past the 8-byte end item is compared, except the grid that was rewritten.
  for (size_t i = end + 8; i < after.size(); ++i) {
    if (i >= static_cast<size_t>(pos) && i < static_cast<size_t>(pos) + grid_bytes) continue;
    ASSERT_EQ(after[i], before[i]) << "byte " << i;
  }
}

}  // namespace
