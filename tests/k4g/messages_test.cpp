/*
 * Tests the library's message hook: a function and context set with k4gSetMessageFunction receive
 * each message in place of standard output, and the setting belongs to the calling thread.
 * collector installs a function that appends each message to its vector and removes it on
 * destruction, so printing resumes. The first test runs each failing call twice, once printing and
 * once collecting, and requires the collected text to equal the printed text. The second shows
 * another thread sees no function and still prints.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "k4g/k4g.h"
#include "tests/k4g/dataset_fixture.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/scratch.hpp"

namespace {

using k4g_test::capture_stdout;

// The context is the vector given when the function was set; each message becomes one element.
void collect(void *context, const char *text) {
  static_cast<std::vector<std::string> *>(context)->emplace_back(text);
}

// Sets a collecting message function for the life of the object and restores printing after.
struct collector {
  std::vector<std::string> lines;
  collector() { k4gSetMessageFunction(collect, &lines); }
  ~collector() { k4gSetMessageFunction(nullptr, nullptr); }
};

// Calls that fail with messages from different parts of the library: each message reaches the
// function whole, exactly as it is printed without one, and nothing is printed.
TEST(Messages, FunctionReceivesWhatWouldBePrinted) {
  const k4g_test::scratch_dir dir;
  const std::string missing = dir.file("missing/x.k4g");
  struct call {
    const char *name;
    std::function<void()> run;
  };
  k4gstruct bad = k4g_fixture::record(1, 1, 0, 3, 1, 1);
  // A 600-character directory name makes the failure message that names the path longer than 600
  // characters.
  const std::string long_name = dir.file(std::string(600, 'n') + "/x.k4g");
  const std::vector<call> calls = {
      {"invalid record", [&] { k4gVerifyStruct(&bad); }},
      {"simple interface", [] { k4gWrite(1, 1, nullptr); }},
      {"close of no file", [&] { k4gCloseFile(&bad); }},
      {"message longer than a line buffer",
       [&] {
         k4gstruct v = k4g_fixture::record(1, 1, 3, 3, 1, 1);
         k4gCreate(long_name.c_str(), 1, 1, 3, 3, v.Nl, v.VarName, v.TimeStamp, v.DateStamp, 9, 1,
                   v.ProjArgs, 1, v.VertArgs);
         k4gClose();
       }},
  };
  for (const call &c : calls) {
    SCOPED_TRACE(c.name);
    const std::string printed = capture_stdout(c.run);
    // A call that printed nothing would make the comparison below prove nothing.
    ASSERT_FALSE(printed.empty());
    std::string received;
    const std::string printed_with_function = capture_stdout([&] {
      collector col;
      c.run();
      for (const std::string &line : col.lines) {
        // Each received piece ends with a newline, so messages arrive as whole lines, not
        // fragments.
        EXPECT_EQ(line.back(), '\n');
        received += line;
      }
    });
    EXPECT_EQ(printed_with_function, "");
    EXPECT_EQ(received, printed);
  }
}

TEST(Messages, FunctionBelongsToTheThreadThatSetIt) {
  k4gstruct bad = k4g_fixture::record(1, 1, 3, 3, 1, 1);
  collector col;
  k4gMessageFunction f = nullptr;
  void *context = nullptr;
  k4gGetMessageFunction(&f, &context);
  EXPECT_EQ(f, &collect);
  EXPECT_EQ(context, &col.lines);
  std::string other_thread;
  std::thread([&] {
    k4gGetMessageFunction(&f, &context);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(context, nullptr);
    other_thread = capture_stdout([&] { k4gCloseFile(&bad); });
  }).join();
  EXPECT_EQ(other_thread, "Error in k4gCloseFile: bad k4gstruct argument\n");
  // The other thread's message went to standard output, not to this thread's collector.
  EXPECT_TRUE(col.lines.empty());
  k4gCloseFile(&bad);
  EXPECT_EQ(col.lines, std::vector<std::string>{"Error in k4gCloseFile: bad k4gstruct argument\n"});
}

}  // namespace
