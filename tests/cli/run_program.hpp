// Runs a program as a separate process in a given directory, with a text on its standard input.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace cli_test {

struct program_run {
  int status;       // exit status as the shell sees it (0..255), or -1 when killed by a signal
  std::string out;  // standard output
  std::string err;  // standard error
};

program_run run_program(const std::string &program, const std::filesystem::path &dir,
                        const std::string &input, const std::vector<std::string> &args = {});

// The dataset files (regular files named *.k4g) of a directory, by name, with their bytes.
std::map<std::string, std::string> dataset_files(const std::filesystem::path &dir);

}  // namespace cli_test
