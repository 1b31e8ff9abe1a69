#include "tools/options.hpp"

#include <algorithm>
#include <string_view>

namespace k4g_tools {

option_reader::option_reader(int argc, char **argv, const char *shortopts, const ::option *longopts)
    : argc_(argc), argv_(argv), shortopts_(std::string("-:") + shortopts), longopts_(longopts) {
  ::opterr = 0;
  ::optind = 0;  // glibc's getopt starts afresh, from argv[1]
}

option_reader::word option_reader::next() {
  word w;
  if (options_ended_) {
    if (::optind >= argc_) return w;
    w.code = file;
    w.text = w.value = argv_[::optind++];
    return w;
  }
  const int at = std::max(::optind, 1);
  w.code = ::getopt_long(argc_, argv_, shortopts_.c_str(), longopts_, nullptr);
  if (w.code == end) {
    // "--", or the last word read: what follows are files.
    options_ended_ = true;
    return next();
  }
  w.text = argv_[at < argc_ ? at : argc_ - 1];
  w.value = ::optarg;
  if (w.code == file) return w;
  const std::string_view text(w.text);
  w.name = text.starts_with("--") ? text.substr(0, text.find('=')) : text;
  if (w.code == ':') {
    w.code = ::optopt;
    w.missing = true;
  }
  if (!text.starts_with("--") && text.size() > 2) {
    // getopt_long takes -oVALUE and several short options in one word; this command line
    // takes a short option as a word of its own.
    w.code = unknown;
  } else if (w.code != unknown && text.starts_with("--")) {
    // getopt_long takes an unambiguous abbreviation; this command line does not.
    bool named = false;
    for (const ::option *o = longopts_; o->name != nullptr; ++o) {
      named = named || w.name.substr(2) == o->name;
    }
    if (!named) w.code = unknown;
  }
  return w;
}

const char *option_reader::take_value() { return ::optind < argc_ ? argv_[::optind++] : nullptr; }

}  // namespace k4g_tools
