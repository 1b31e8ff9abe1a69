// make_zelrun: writes a small, realistic zel model run (descriptor and binary data) for the demo,
// the tests and the benchmarks of the converter. Run it with --help for its options.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "zelrun.hpp"

namespace {

using zelrun::settings;

// Deleter that lets unique_ptr close the stream; unique_ptr calls it only for a non-null pointer,
// so a failed open is never passed to fclose.
struct file_closer {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Mode "wb" creates the file or truncates an existing one; failure throws with the path so main
// can report it.
file_ptr open_for_writing(const std::filesystem::path &path) {
  file_ptr f(std::fopen(path.c_str(), "wb"));
  if (!f) throw std::runtime_error("cannot create " + path.string());
  return f;
}

// The model writes the floats of its host, little-endian; so does this run on any host.
void write_record(std::FILE *f, std::vector<float> &record, const std::filesystem::path &path) {
  // On big-endian hosts each float is byte-swapped in place before writing, which is why the
  // record is taken by non-const reference.
  if constexpr (std::endian::native == std::endian::big) {
    for (float &x : record) {
      std::uint32_t bits;
      std::memcpy(&bits, &x, sizeof bits);
      bits = __builtin_bswap32(bits);
      std::memcpy(&x, &bits, sizeof bits);
    }
  }
  // A short count from fwrite, for example a full disk, becomes an exception naming the data file.
  if (std::fwrite(record.data(), sizeof(float), record.size(), f) != record.size()) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::filesystem::path data_file(const settings &s, int time) {
  // Layout 1 puts every time into NAME_s.dat; layout 2 numbers files from 1 in six digits, so time
  // 0 writes NAME_000001_s.dat, and the --times limit of 999999 keeps the index within six digits.
  if (s.layout == 1) return s.dir / (s.name + "_s.dat");
  char index[16];
  std::snprintf(index, sizeof index, "_%06d", time + 1);
  return s.dir / (s.name + index + "_s.dat");
}

// One output time: a record for each 2-D variable, then nz records (bottom up) for each 3-D one.
void write_time(std::FILE *f, const settings &s, const zelrun::grid &g,
                const std::vector<zelrun::variable> &vars, int time,
                const std::filesystem::path &path) {
  std::vector<float> record;
  for (const zelrun::variable &v : vars) {
    // A 2-D variable gives one record, a 3-D one gives nz records, levels written from 0 upwards.
    const int levels = v.levels ? s.nz : 1;
    for (int level = 0; level < levels; ++level) {
      zelrun::fill_record(v, g, level, time, record);
      write_record(f, record, path);
    }
  }
}

void make_run(const settings &s) {
  std::filesystem::create_directories(s.dir);
  const zelrun::grid g = zelrun::make_grid(s);
  const std::vector<zelrun::variable> vars = zelrun::variables_of(s);
  {
    const std::filesystem::path ctl = s.dir / (s.name + "_s.ctl");
    std::ofstream out(ctl);
    zelrun::write_descriptor(out, s, g, vars);
    // The block closes the stream at its end; an open failure also leaves it failed, so the flush
    // check catches both before any data is written.
    if (!out.flush()) throw std::runtime_error("cannot write " + ctl.string());
  }
  file_ptr f;
  for (int time = 0; time < s.times; ++time) {
    const std::filesystem::path path = data_file(s, time);
    // Layout 1 opens its single file only at time 0 and keeps it for every later time; layout 2
    // opens a new file each time.
    if (s.layout == 2 || time == 0) f = open_for_writing(path);
    write_time(f.get(), s, g, vars, time, path);
    if (s.layout == 2 || time == s.times - 1) {
      // release() hands the stream to fclose so the deleter does not close it twice; fclose
      // flushes buffered data, so a write error can surface here.
      if (std::fclose(f.release()) != 0) throw std::runtime_error("cannot write " + path.string());
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  // --version is recognised only as the sole argument.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << "make_zelrun " << K4G_VERSION << "\n";
    return 0;
  }
  if (zelrun::wants_help(argc, argv)) {
    zelrun::print_usage(std::cout);
    return 0;
  }
  const std::optional<settings> s = zelrun::parse_options(argc, argv);
  // Exit status 2 means bad options (parse_options already printed why); 1 means the run failed
  // while writing.
  if (!s) return 2;
  try {
    make_run(*s);
  } catch (const std::exception &e) {
    std::cerr << "make_zelrun: " << e.what() << "\n";
    return 1;
  }
  std::cout << "make_zelrun: " << s->name << " in " << s->dir.string() << ": " << s->nx << " x "
            << s->ny << " x " << s->nz << " points, " << s->times << " times, layout " << s->layout
            << ", " << s->vars3d << " 3-D variables\n";
  return 0;
}
