// Publishing a dataset file under its name only once it is complete: temporary names of their own
// for every writer, the final name untouched until the rename, leftovers of dead writers removed.
#include "publish/publish.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using publish::staged_file;
using names = std::vector<std::string>;

void write_text(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(StagedFile, EveryWriterGetsATemporaryNameOfItsOwnBesideTheFinalName) {
  k4g_test::scratch_dir dir;
  const std::string final_name = dir.file("000060.k4g");
  const std::string own = ".000060.k4g." + std::to_string(::getpid()) + ".";
  // Threads reserving for the same name at once, each several times.
  std::vector<std::vector<std::string>> paths(4);
  {
    std::vector<std::thread> threads;
    for (auto &p : paths) {
      threads.emplace_back([&p, &final_name] {
        std::vector<std::unique_ptr<staged_file>> held;
        for (int k = 0; k < 25; ++k) {
          held.push_back(std::make_unique<staged_file>(final_name, 4096));
          p.push_back(held.back()->reserved() ? held.back()->temporary_name() : "not reserved");
        }
      });
    }
    for (std::thread &t : threads) t.join();
  }
  std::set<std::string> distinct;
  for (const auto &p : paths) {
    for (const std::string &path : p) {
      SCOPED_TRACE(path);
      distinct.insert(path);
      const fs::path temp(path);
      EXPECT_EQ(temp.parent_path(), dir.path());
      EXPECT_TRUE(temp.filename().string().starts_with(own));
      EXPECT_TRUE(path.ends_with(".tmp"));
    }
  }
  EXPECT_EQ(distinct.size(), 100u);
  // Every one was removed with its writer, none published.
  EXPECT_EQ(k4g_test::entries(dir.path()), names{});
}

TEST(StagedFile, OnlyAPublishedFileReachesTheName) {
  k4g_test::scratch_dir dir;
  const std::string final_name = dir.file("000060.k4g");
  write_text(final_name, "earlier");
  ASSERT_EQ(::chmod(final_name.c_str(), 0640), 0);
  {
    staged_file failed(final_name, 4096);
    ASSERT_TRUE(failed.reserved());
    write_text(failed.path(), "failed");
    EXPECT_EQ(k4g_test::entries(dir.path()).size(), 2u);
  }
  EXPECT_EQ(k4g_test::file_bytes(final_name), "earlier");
  EXPECT_EQ(k4g_test::entries(dir.path()), names{"000060.k4g"});
  {
    staged_file done(final_name, 4096);
    ASSERT_TRUE(done.reserved());
    write_text(done.path(), "complete");
    EXPECT_EQ(k4g_test::file_bytes(final_name), "earlier");
    ASSERT_TRUE(done.publish());
    EXPECT_EQ(k4g_test::file_bytes(final_name), "complete");
  }
  EXPECT_EQ(k4g_test::entries(dir.path()), names{"000060.k4g"});
  // The new file keeps the permissions the earlier one had.
  struct stat st {};
  ASSERT_EQ(::stat(final_name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A writer's lock: fcntl's, on its own descriptor of the file.
int lock_as_writer(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  return ::fcntl(fd, F_OFD_SETLK, &whole);
}

TEST(StagedFile, LeftoversOfDeadWritersGoWhenTheNameIsPublishedAgain) {
  k4g_test::scratch_dir dir;
  const names kept = {".000060.k4g.4243.1.tmp",  // its writer still holds its lock
                      ".000060.k4g.4244.1.tmp",  // one of an earlier version holds a flock
                      ".000060.k4g.9.tmp",      ".000060.k4g.notes.tmp",
                      ".000120.k4g.4242.7.tmp", "000060.k4g"};
  for (const char *leftover : {".000060.k4g.4242.7.tmp", ".000060.k4g.1.2.tmp"}) {
    write_text(dir.file(leftover), "dead writer");
  }
  for (const std::string &name : kept) write_text(dir.file(name), "kept");
  const int live = ::open(dir.file(".000060.k4g.4243.1.tmp").c_str(), O_RDWR | O_CLOEXEC);
  const int earlier = ::open(dir.file(".000060.k4g.4244.1.tmp").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_GE(earlier, 0);
  ASSERT_EQ(lock_as_writer(live), 0);
  ASSERT_EQ(::flock(earlier, LOCK_EX), 0);
  {
    staged_file again(dir.file("000060.k4g"), 4096);
    ASSERT_TRUE(again.reserved());
    write_text(again.path(), "complete");
    ASSERT_TRUE(again.publish());
  }
  ::close(live);
  ::close(earlier);
  EXPECT_EQ(k4g_test::entries(dir.path()), kept);
  EXPECT_EQ(k4g_test::file_bytes(dir.file("000060.k4g")), "complete");
}

// What HDF5 does with the file it writes: a descriptor of its own, locked with flock, closed at
// the end. The staged file's lock stays meanwhile, so that a writer of the same name publishing
// then leaves the file alone.
TEST(StagedFile, TheWriterOfTheContentsMayLockAndCloseItsOwnDescriptor) {
  k4g_test::scratch_dir dir;
  const std::string final_name = dir.file("000060.k4g");
  staged_file live(final_name, 4096);
  ASSERT_TRUE(live.reserved());
  const int own = ::open(live.path().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  ASSERT_GE(own, 0);
  EXPECT_EQ(::flock(own, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
  ASSERT_EQ(::write(own, "live", 4), 4);
  ::flock(own, LOCK_UN);
  ::close(own);
  {
    staged_file other(final_name, 4096);
    ASSERT_TRUE(other.reserved());
    write_text(other.path(), "other");
    ASSERT_TRUE(other.publish());
  }
  EXPECT_EQ(k4g_test::entries(dir.path()).size(), 2u);
  ASSERT_TRUE(live.publish());
  EXPECT_EQ(k4g_test::file_bytes(final_name), "live");
  EXPECT_EQ(k4g_test::entries(dir.path()), names{"000060.k4g"});
}

TEST(StagedFile, RefusesWhatWritingInPlaceCouldNotHaveReplaced) {
  k4g_test::scratch_dir dir;
  fs::create_directory(dir.path() / "taken.k4g");
  write_text(dir.file("plain"), "not a directory");
  const struct {
    std::string name;
    int error;
  } cases[] = {
      {dir.file("missing/000060.k4g"), ENOENT},
      {dir.file("taken.k4g"), EISDIR},
      {dir.file("plain/000060.k4g"), ENOTDIR},
      {dir.file("taken.k4g/"), EISDIR},
      {"", ENOENT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const staged_file f(c.name, 4096);
    EXPECT_FALSE(f.reserved());
    EXPECT_EQ(f.error(), c.error);
    EXPECT_EQ(f.path(), "");
  }
  if (::geteuid() != 0) {
    // Writing in place would have been refused; so is the replacement.
    write_text(dir.file("kept.k4g"), "earlier");
    ASSERT_EQ(::chmod(dir.file("kept.k4g").c_str(), 0444), 0);
    const staged_file f(dir.file("kept.k4g"), 4096);
    EXPECT_FALSE(f.reserved());
    EXPECT_EQ(f.error(), EACCES);
  }
  EXPECT_EQ(k4g_test::entries(dir.path()), (names{"plain", "taken.k4g"}));
}

TEST(StagedFile, ADirectoryTooLongToNameIsReachedThroughItsDescriptor) {
  k4g_test::scratch_dir dir;
  // The final name just fits 99 characters; beside it the temporary name would not.
  std::string sub = "d";
  const std::size_t room = 99 - dir.path().string().size() - std::string("/0.k4g").size() - 1;
  sub.resize(room, 'd');
  fs::create_directory(dir.path() / sub);
  const std::string final_name = (dir.path() / sub / "0.k4g").string();
  ASSERT_EQ(final_name.size(), 99u);
  {
    staged_file f(final_name, 99);
    ASSERT_TRUE(f.reserved());
    EXPECT_LE(f.path().size(), 99u);
    EXPECT_TRUE(f.path().starts_with("/proc/self/fd/")) << f.path();
    write_text(f.path(), "complete");
    ASSERT_TRUE(f.publish());
  }
  EXPECT_EQ(k4g_test::file_bytes(final_name), "complete");
  EXPECT_EQ(k4g_test::entries(dir.path() / sub), names{"0.k4g"});
  const staged_file too_short(final_name, 10);
  EXPECT_FALSE(too_short.reserved());
  EXPECT_EQ(too_short.error(), ENAMETOOLONG);
  EXPECT_EQ(k4g_test::entries(dir.path() / sub), names{"0.k4g"});
}

// A link planted at a temporary name the writer will come to, and one at the final name: the
// files they point to stay as they were; the final name ends as the published file itself.
TEST(StagedFile, NeverWritesThroughALinkPlantedAtItsNames) {
  k4g_test::scratch_dir dir;
  const std::string victim = dir.file("victim");
  write_text(victim, "precious");
  const std::string final_name = dir.file("000060.k4g");
  std::string first;
  {
    const staged_file probe(final_name, 4096);
    ASSERT_TRUE(probe.reserved());
    first = fs::path(probe.temporary_name()).filename().string();
  }
  // The names the next writers of this process take: the counter after the probe's.
  const std::string prefix = ".000060.k4g." + std::to_string(::getpid()) + ".";
  const unsigned long n = std::stoul(first.substr(prefix.size()));
  for (unsigned long k = n + 1; k <= n + 3; ++k) {
    ASSERT_EQ(::symlink(victim.c_str(), dir.file(prefix + std::to_string(k) + ".tmp").c_str()), 0);
  }
  ASSERT_EQ(::symlink(victim.c_str(), final_name.c_str()), 0);
  {
    staged_file f(final_name, 4096);
    ASSERT_TRUE(f.reserved());
    EXPECT_EQ(fs::path(f.temporary_name()).filename(), prefix + std::to_string(n + 4) + ".tmp");
    write_text(f.path(), "complete");
    ASSERT_TRUE(f.publish());
  }
  EXPECT_EQ(k4g_test::file_bytes(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(final_name));
  EXPECT_EQ(k4g_test::file_bytes(final_name), "complete");
  // The planted links are not the writer's: they stay.
  EXPECT_EQ(k4g_test::entries(dir.path()).size(), 5u);
  // The shared helper of the tools takes the same way.
  ASSERT_EQ(::symlink(victim.c_str(), dir.file("index.html").c_str()), 0);
  EXPECT_EQ(publish::publish_bytes(dir.file("index.html"), "<html>"), "");
  EXPECT_EQ(k4g_test::file_bytes(victim), "precious");
  EXPECT_EQ(k4g_test::file_bytes(dir.file("index.html")), "<html>");
}

TEST(StagedFile, ALongNameIsWrittenThroughTheDescriptor) {
  k4g_test::scratch_dir dir;
  // 99 characters, the longest name the binding takes: the temporary name beside it is longer.
  const std::string final_name = std::string(99, 'n');
  const fs::path saved = fs::current_path();
  fs::current_path(dir.path());
  {
    staged_file f(final_name, 99);
    ASSERT_TRUE(f.reserved()) << std::strerror(f.error());
    EXPECT_LE(f.path().size(), 99u);
    write_text(f.path(), "complete");
    ASSERT_TRUE(f.publish());
  }
  fs::current_path(saved);
  EXPECT_EQ(k4g_test::file_bytes(dir.file(final_name)), "complete");
  EXPECT_EQ(k4g_test::entries(dir.path()), names{final_name});
}

TEST(StagedFile, TemporariesGoAtOnceWhenTheProgramEnds) {
  k4g_test::scratch_dir dir;
  {
    staged_file a(dir.file("000060.k4g"), 4096), b(dir.file("000120.k4g"), 4096);
    staged_file done(dir.file("000000.k4g"), 4096);
    ASSERT_TRUE(a.reserved() && b.reserved() && done.reserved());
    ASSERT_TRUE(done.publish());
    EXPECT_EQ(k4g_test::entries(dir.path()).size(), 3u);
    // What a signal handler calls: only the unpublished ones go.
    publish::remove_temporaries();
    EXPECT_EQ(k4g_test::entries(dir.path()), names{"000000.k4g"});
    // A file of the name made meanwhile by someone else is not the writer's to remove.
    write_text(a.temporary_name(), "another writer's");
  }
  EXPECT_EQ(k4g_test::entries(dir.path()).size(), 2u);
}

}  // namespace
