/*
 * Keeps a run's page growing as new files appear beside the run's files. follow_run catches the
 * signals, then looks once a second: follower::look reports files whose size and time held steady
 * since the previous look, add checks each against the first grid and the run's time order, and
 * every file accepted makes the page be written again. The follower holds references to the run,
 * the first grid and the settings, so these must outlive it. A file marked done is never looked at
 * again, whether it was added or left out.
 */
#include "tools/page/follow.hpp"

#include <signal.h>
#include <time.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "tools/dataset.hpp"

namespace k4g_tools {

namespace {

namespace fs = std::filesystem;

// Set only by on_signal. It is checked before each file and once a second, so a signal ends the
// loop after the current step.
volatile std::sig_atomic_t interrupted = 0;
void on_signal(int) { interrupted = 1; }

// SIGINT and SIGTERM end the waiting, not the program: the page being written is finished.
void catch_signals() {
  struct sigaction a = {};
  a.sa_handler = on_signal;
  sigemptyset(&a.sa_mask);
  ::sigaction(SIGINT, &a, nullptr);
  ::sigaction(SIGTERM, &a, nullptr);
}

// What a look at the folders found of one file: its size and time, to tell a file still growing.
struct seen_file {
  // A file is ready once a look finds the size and time recorded at the look before; at its first
  // look the record holds these defaults.
  std::uintmax_t size = 0;
  fs::file_time_type time;
  bool done = false;  // added, or left out with a message
};

class follower {
 public:
  follower(run_files &run, const k4gstruct &first, const page_settings &settings, bool terminal)
      : run_(run), first_(first), settings_(settings), terminal_(terminal) {
    // run.files must not be empty: the extension and the error messages come from its first file.
    extension_ = fs::path(run.files.front()).extension().string();
    for (const std::string &file : run.files) {
      folders_.insert(fs::path(file).parent_path().string());
      // Normalised the same way as the paths built in look, so the run's own files are never added
      // again.
      seen_[fs::path(file).lexically_normal().string()].done = true;
    }
  }

  // The files found complete since the last look, in name order.
  std::set<std::string> look() {
    std::set<std::string> ready;
    for (const std::string &folder : folders_) {
      std::error_code ec;
      for (const fs::directory_entry &e :
           fs::directory_iterator(folder.empty() ? "." : folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(".") || e.path().extension().string() != extension_) continue;
        const std::string path = (fs::path(folder) / name).lexically_normal().string();
        std::error_code ignored;
        if (!e.is_regular_file(ignored)) continue;
        seen_file now{e.file_size(ignored), e.last_write_time(ignored)};
        seen_file &before = seen_[path];
        if (before.done) continue;
        // For example, 1000 bytes at one look and 1000 bytes with the same time at the next makes
        // the file ready; growing to 2000 bytes keeps it waiting.
        if (before.size == now.size && before.time == now.time) ready.insert(path);
        before = now;
      }
    }
    return ready;
  }

  // Adds the file to the run when it belongs to it; false after a message when it does not.
  bool add(const std::string &path) {
    // Marked before opening, so a file that fails is not tried again at later looks.
    seen_[path].done = true;
    const dataset v = open_dataset("k4gplot", path.c_str());
    if (v == nullptr) return false;
    std::string why = grid_difference(first_, *v);
    if (!why.empty()) why = "not the grid of " + run_.files.front() + ": " + why;
    // A copy, so any refusal below restores the run exactly.
    const run_files before = run_;
    run_.files.push_back(path);
    add_times(*v, run_.files.size() - 1, run_.times);
    // Stops at the first new time earlier than the last time the run had before this file.
    for (size_t i = before.times.size(); i < run_.times.size() && why.empty(); ++i) {
      if (!before.times.empty() && run_.times[i].key < before.times.back().key) {
        why = "its time " + run_.times[i].stamp + " falls before the page's last (" +
              before.times.back().stamp + ")";
      }
    }
    if (why.empty()) why = order_times(run_);
    if (why.empty()) return true;
    run_ = before;
    // The leading newline ends a progress line still open on the terminal.
    std::fprintf(stderr, "%sk4gplot: %s: %s: left out\n", terminal() ? "\n" : "", path.c_str(),
                 why.c_str());
    return false;
  }

  void report(const page_result &r, const std::string &added) const {
    const std::string last = run_.times.empty() ? "" : ", the last " + run_.times.back().stamp;
    if (terminal()) {
      // The carriage return and the erase-to-end escape rewrite a single line in place.
      std::fprintf(stderr, "\rk4gplot: %s: %d times%s; waiting for new files\033[K",
                   settings_.dir.c_str(), r.times, last.c_str());
    } else if (!added.empty()) {
      std::fprintf(stderr, "k4gplot: %s: added %s: %d times%s\n", settings_.dir.c_str(),
                   added.c_str(), r.times, last.c_str());
    }
    std::fflush(stderr);
  }

  bool terminal() const { return terminal_; }

 private:
  run_files &run_;
  const k4gstruct &first_;
  const page_settings &settings_;
  std::string extension_;
  std::set<std::string> folders_;
  std::map<std::string, seen_file> seen_;
  bool terminal_;
};

}  // namespace

int follow_run(run_files &run, const k4gstruct &first, const page_settings &settings) {
  catch_signals();
  // Copied so the page writes print no progress of their own; the original flag decides the
  // follower's single line.
  page_settings quiet = settings;
  quiet.progress = false;  // one line of its own instead of the grids'
  follower f(run, first, quiet, settings.progress);
  f.report({{}, 0, static_cast<int>(run.times.size())}, "");
  while (!interrupted) {
    for (const std::string &path : f.look()) {
      // After a signal, no new page write is started.
      if (interrupted || !f.add(path)) continue;
      const page_result r = write_page(run, first, quiet);
      if (!r.error.empty()) {
        std::fprintf(stderr, "%sk4gplot: %s\n", f.terminal() ? "\n" : "", r.error.c_str());
        return 1;
      }
      f.report(r, path);
    }
    const timespec second{1, 0};
    ::nanosleep(&second, nullptr);
  }
  if (f.terminal()) std::fputc('\n', stderr);
  return 0;
}

}  // namespace k4g_tools
