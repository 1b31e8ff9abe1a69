// Runs a program as a separate process in a given directory, with a text on its standard input.
#pragma once

#include <sys/types.h>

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

// The same in two steps, for a test that acts on the process while it runs: its standard output
// and error go to files in dir that the test may read meanwhile.
pid_t start_program(const std::string &program, const std::filesystem::path &dir,
                    const std::string &input, const std::vector<std::string> &args = {});
// Waits for the process started in dir and collects what it wrote.
program_run finish_program(pid_t pid, const std::filesystem::path &dir);
// The file that receives the standard output of a program started in dir.
std::filesystem::path stdout_path(const std::filesystem::path &dir);
// The dataset files (regular files named *.k4g) of a directory, by name, with their bytes.
std::map<std::string, std::string> dataset_files(const std::filesystem::path &dir);

}  // namespace cli_test
