#include "tools/page/page.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "publish/publish.hpp"
#include "tools/dataset.hpp"
#include "tools/page/grid_codec.hpp"
#include "tools/page/page_state.hpp"
#include "tools/page/page_text.hpp"

namespace k4g_tools {

std::string page_data_name(int var, int time) {
  char name[48];
  std::snprintf(name, sizeof name, "v%03d_t%03d.js", var + 1, time + 1);
  return name;
}

namespace {

// Writes content under dir/name through the publishing helper's temporary file.
std::string publish(const std::string &dir, const std::string &name, std::string_view content) {
  return publish::publish_bytes(dir + "/" + name, content);
}

// The files one call writes, removed again (and the folder, when it made it) unless kept.
class written_files {
 public:
  explicit written_files(const std::string &dir) : dir_(dir) {}
  ~written_files() {
    if (kept_) return;
    for (const std::string &name : names_) ::unlink((dir_ + "/" + name).c_str());
    if (made_folder_) ::rmdir(dir_.c_str());
  }
  written_files(const written_files &) = delete;
  written_files &operator=(const written_files &) = delete;

  // The folder made when it is missing; the reason it cannot be, or an empty text.
  std::string make_folder() {
    std::error_code ec;
    made_folder_ = std::filesystem::create_directories(dir_, ec);
    return ec ? "cannot make " + dir_ + ": " + ec.message() : std::string();
  }
  // Publishes dir/name, removed again on failure when `removed` (a file an earlier page had is
  // replaced, never removed).
  std::string publish(const std::string &name, std::string_view content, bool removed = true) {
    const std::string error = k4g_tools::publish(dir_, name, content);
    if (error.empty() && removed) names_.push_back(name);
    return error;
  }
  void keep() { kept_ = true; }

 private:
  std::string dir_;
  std::vector<std::string> names_;
  bool made_folder_ = false, kept_ = false;
};

// "grid N of TOTAL" on standard error as the grids are written, when it is a terminal.
struct page_progress {
  const page_settings &settings;
  int total = 0;
  int done = 0;
  void report() const {
    if (!settings.progress) return;
    std::fprintf(stderr, "\rk4gplot: %s: grid %d of %d (%d%%)", settings.dir.c_str(), done, total,
                 total > 0 ? 100 * done / total : 100);
    std::fflush(stderr);
  }
  void end() const {
    if (settings.progress) std::fputc('\n', stderr);
  }
};

// Bytes a point of a new page: as asked (2 by default), no finer than the file's own codes (a
// grid stored in one byte gains nothing from two).
int page_bytes(const k4gstruct &first, const page_settings &settings) {
  const int asked = settings.bytes > 0 ? settings.bytes : 2;
  const int mode = first.CompressMode;
  return mode == 1 || mode == 2 ? std::min(asked, mode) : asked;
}

std::string variable_list(const k4gstruct &v, const std::vector<int> &vars) {
  std::string out;
  for (const int var : vars) {
    out += (out.empty() ? "" : ", ") + field_text(v.VarName[var], sizeof v.VarName[var]);
  }
  return out;
}

// The state the page starts from: the folder's, checked against the run, or a new one.
std::string start_state(const k4gstruct &first, const page_settings &settings, page_state &s,
                        bool &grows) {
  const std::optional<page_state> old = read_page_state(settings.dir + "/data.js");
  const int bytes = page_bytes(first, settings);
  if (!old) {
    s = page_state{grid_fingerprint(first), bytes, settings.vars, {}, {}, {}};
    for (const int var : settings.vars) {
      s.low.emplace_back(static_cast<size_t>(first.Nl[var]), NAN);
      s.high.emplace_back(static_cast<size_t>(first.Nl[var]), NAN);
    }
    return {};
  }
  if (old->grid != grid_fingerprint(first)) {
    return settings.dir +
           " holds the page of another run (another grid): write this one into "
           "another folder";
  }
  if (old->vars != settings.vars) {
    return settings.dir + " holds the page of other variables (" + variable_list(first, old->vars) +
           "): give those or another folder";
  }
  if (settings.bytes > 0 && bytes != old->bytes) {
    return settings.dir + " holds a page of " + std::to_string(old->bytes) +
           " bytes a point: give --bytes " + std::to_string(old->bytes) + " or another folder";
  }
  s = *old;
  grows = true;
  return {};
}

// The run's times that the page lacks, in order; a message when one falls before the page's
// last time (the page's times are never renumbered).
std::string new_times(const run_files &run, const page_state &s,
                      std::vector<const run_time *> &out) {
  for (const run_time &t : run.times) {
    const auto same = [&](const page_time &p) { return p.key == t.key; };
    if (std::any_of(s.times.begin(), s.times.end(), same)) continue;
    if (!s.times.empty() && t.key < s.times.back().key) {
      return run.files[t.file] + ": its time " + t.stamp + " falls before the page's last (" +
             s.times.back().stamp + "), which lacks it: write the page into another folder";
    }
    out.push_back(&t);
  }
  return {};
}

// What one grid after another is read, packed and written with.
struct grid_buffers {
  std::vector<float> values;
  packed_grid grid;
  script_buffer script;
  dataset file;  // the file of the time being written
  size_t file_index = 0;
};

// The record of the run's file `index`, open in b.file; the reason it cannot be, or empty.
std::string open_file(const run_files &run, size_t index, grid_buffers &b) {
  if (b.file != nullptr && b.file_index == index) return {};
  b.file.reset(k4gNewStruct());
  if (b.file == nullptr) throw std::bad_alloc();
  if (k4gOpenFile(run.files[index].c_str(), b.file.get()) != b.file.get()) {
    b.file.reset();
    std::fflush(stdout);
    return run.files[index] + ": not a readable dataset file";
  }
  b.file_index = index;
  return {};
}

// Publishes the scripts of every variable drawn at time t (the page's time `time`) and gathers
// each level's range into s; the reason it failed, or an empty text.
std::string write_time(const run_files &run, const run_time &t, int time, page_state &s,
                       written_files &out, page_progress &progress, grid_buffers &b) {
  std::string error = open_file(run, t.file, b);
  k4gstruct &v = *b.file;
  for (size_t i = 0; i < s.vars.size() && error.empty(); ++i) {
    const int var = s.vars[i];
    if (!pack_grid(v, t.index, var, s.bytes, b.values, b.grid)) {
      std::fflush(stdout);
      return run.files[t.file] + ": cannot read the grid of step " + std::to_string(t.index + 1) +
             ", variable " + std::to_string(var + 1);
    }
    data_script(static_cast<int>(i), time, b.grid, s.bytes, v.Nr, v.Nc, v.Nl[var], b.script);
    error = out.publish(page_data_name(var, time), b.script.text());
    // Each level's range over the times so far (fmin and fmax pass over NaN).
    for (size_t l = 0; l < b.grid.low.size() && l < s.low[i].size(); ++l) {
      s.low[i][l] = std::fmin(s.low[i][l], b.grid.low[l]);
      s.high[i][l] = std::fmax(s.high[i][l], b.grid.high[l]);
    }
    ++progress.done;
    progress.report();
  }
  return error;
}

// The page's own files, then its description and index.html; the reason it failed, or empty.
// A page that grows keeps its new grids once its new description is out.
std::string write_texts(const k4gstruct &first, const page_state &s, bool grows,
                        const page_settings &settings, written_files &out) {
  for (size_t i = 0; i < page_asset_count; ++i) {
    const page_asset &a = page_assets[i];
    const std::string error =
        out.publish(a.name, {reinterpret_cast<const char *>(a.bytes), *a.size}, !grows);
    if (!error.empty()) return error;
  }
  const std::string error = out.publish("data.js", data_js(first, s, settings), !grows);
  if (!error.empty()) return error;
  if (grows) out.keep();
  return out.publish("index.html", index_html(settings), !grows);
}

}  // namespace

page_result write_page(const run_files &run, const k4gstruct &first,
                       const page_settings &settings) {
  written_files out(settings.dir);
  page_state s;
  std::vector<const run_time *> adding;
  page_result r;
  r.error = out.make_folder();
  bool grows = false;
  if (r.error.empty()) r.error = start_state(first, settings, s, grows);
  if (r.error.empty()) r.error = new_times(run, s, adding);
  if (!r.error.empty()) return r;
  page_progress progress{settings, static_cast<int>(s.vars.size() * adding.size())};
  progress.report();
  grid_buffers buffers;
  for (const run_time *t : adding) {
    r.error = write_time(run, *t, static_cast<int>(s.times.size()), s, out, progress, buffers);
    if (!r.error.empty()) break;
    s.times.push_back({t->key, t->stamp});
  }
  progress.end();
  if (r.error.empty()) r.error = write_texts(first, s, grows, settings, out);
  if (r.error.empty()) out.keep();
  r.added = static_cast<int>(adding.size());
  r.times = static_cast<int>(s.times.size());
  return r;
}

}  // namespace k4g_tools
