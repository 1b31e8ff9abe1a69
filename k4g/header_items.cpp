// Which items a header of the current format lacks among those every dataset has. The reader
// fills what the header carries and leaves the rest of the record at its initial state, so a
// lost item (one flipped tag bit) would otherwise open as a dataset of no variables or no
// times. The header is walked again through the record's descriptor, its offset left alone.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "k4g/k4g.h"

namespace {

constexpr int end_tag = 9999;
constexpr int max_items = 1000000;  // a damaged header cannot make the walk endless

// The items of a header: which appear once, and which indexes the indexed ones carry.
struct header_items {
  bool once[4] = {};           // 1001, 1002, 1004, 1005
  bool common_levels = false;  // 1006: levels given once for every variable
  bool name[K4G_MAX_VARIABLES] = {};
  bool levels[K4G_MAX_VARIABLES] = {};
  bool time[K4G_MAX_TIMES] = {};
  bool date[K4G_MAX_TIMES] = {};
};

struct once_item {
  int tag;
  const char *what;
};
constexpr once_item once_items[] = {{1001, "the number of time steps"},
                                    {1002, "the number of variables"},
                                    {1004, "the number of rows"},
                                    {1005, "the number of columns"}};

// The header's first bytes, read in one call; a number beyond them is read on its own.
struct header_bytes {
  int fd;
  unsigned char head[16384];
  size_t have = 0;

  explicit header_bytes(int f) : fd(f) {
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    have = got > 0 ? static_cast<size_t>(got) : 0;
  }
  bool be4(off_t at, int &x) const {
    unsigned char b[4];
    const unsigned char *p = b;
    if (at >= 0 && static_cast<size_t>(at) + 4 <= have) {
      p = head + at;
    } else if (::pread(fd, b, 4, at) != 4) {
      return false;
    }
    x = static_cast<int>((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                         (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]});
    return true;
  }
};

void mark(bool *seen, int capacity, int index) {
  if (index >= 0 && index < capacity) seen[index] = true;
}

void note(header_items &h, const header_bytes &file, off_t at, int tag, int length) {
  for (int k = 0; k < 4; ++k) h.once[k] = h.once[k] || tag == once_items[k].tag;
  if (tag == 1006) h.common_levels = true;
  int index = -1;
  if (length < 4 || !file.be4(at + 8, index)) return;
  if (tag == 1003) mark(h.name, K4G_MAX_VARIABLES, index);
  if (tag == 1007) mark(h.levels, K4G_MAX_VARIABLES, index);
  if (tag == 1010) mark(h.time, K4G_MAX_TIMES, index);
  if (tag == 1011) mark(h.date, K4G_MAX_TIMES, index);
}

// False when the identification cannot be read again; a damaged length ends the walk, as the
// reader has refused such a header already.
bool scan(int fd, header_items &h) {
  const header_bytes file(fd);
  int id = 0;
  if (!file.be4(0, id)) return false;
  off_t at = 8;
  for (int n = 0; n < max_items; ++n) {
    int tag = 0, length = 0;
    if (!file.be4(at, tag) || !file.be4(at + 4, length) || length < 0) break;
    if (tag == end_tag) break;
    note(h, file, at, tag, length);
    at += 8 + static_cast<off_t>(length);
  }
  return true;
}

// Counts one missing item; the first is written into text.
struct missing_list {
  char *text;
  std::size_t size;
  int count = 0;
  void add(int tag, const char *what, const char *which, int number) {
    if (count++ > 0 || size == 0) return;
    if (which == nullptr) {
      std::snprintf(text, size, "no item %d (%s)", tag, what);
    } else {
      std::snprintf(text, size, "no item %d (%s %s %d)", tag, what, which, number);
    }
  }
};

void list_missing(const k4gstruct &v, const header_items &h, missing_list &m) {
  for (int k = 0; k < 4; ++k) {
    if (!h.once[k]) m.add(once_items[k].tag, once_items[k].what, nullptr, 0);
  }
  for (int var = 0; var < std::clamp(v.NumVars, 0, K4G_MAX_VARIABLES); ++var) {
    if (!h.name[var]) m.add(1003, "the name of", "variable", var + 1);
    if (!h.levels[var] && !h.common_levels) m.add(1007, "the levels of", "variable", var + 1);
  }
  for (int t = 0; t < std::clamp(v.NumTimes, 0, K4G_MAX_TIMES); ++t) {
    if (!h.time[t]) m.add(1010, "the time of day of", "time step", t + 1);
    if (!h.date[t]) m.add(1011, "the date of", "time step", t + 1);
  }
}

}  // namespace

extern "C" {

int k4gMissingItems(const k4gstruct *v, char *text, size_t size) noexcept {
  if (text != nullptr && size > 0) text[0] = '\0';
  if (v == nullptr || v->Mode == 0 || v->FileDesc < 0) return -1;
  if (v->FileFormat != 0) return 0;
  header_items h;
  if (!scan(v->FileDesc, h)) return -1;
  missing_list m{text, text == nullptr ? 0 : size};
  list_missing(*v, h, m);
  return m.count;
}

}  // extern "C"
