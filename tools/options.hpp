// Reading a tool's command line with getopt_long, word after word in the order given, so that
// every option and file is handled (and the first bad one reported) where it stands.
#pragma once

#include <getopt.h>

#include <string>

namespace k4g_tools {

class option_reader {
 public:
  // What next() reads: an option (its code from longopts or shortopts), a file, an unknown
  // word, or the end.
  enum : int { file = 1, unknown = '?', end = -1 };
  struct word {
    int code = end;
    const char *text = nullptr;   // the word as given
    std::string name;             // the option as named (the word up to an '=')
    const char *value = nullptr;  // the option's value, or the file
    bool missing = false;         // the option takes a value and none is left
  };

  // shortopts as getopt_long takes them, without an ordering or ':' prefix.
  option_reader(int argc, char **argv, const char *shortopts, const ::option *longopts);

  // The next word. Every word after "--" is a file. A long option must be named in full and
  // takes its value after '=' or as the next word; a short option stands alone in its word
  // ("-o VALUE"). An abbreviation, a word of several short options or of one with its value,
  // and a value given with '=' to an option that takes none, are unknown.
  word next();
  // The next word taken as one more value of the option just read; null when none is left.
  const char *take_value();

 private:
  int argc_;
  char **argv_;
  std::string shortopts_;
  const ::option *longopts_;
  bool options_ended_ = false;
};

}  // namespace k4g_tools
