/*
 * Runs a program as a child process inside a directory, feeding its standard input from a file and
 * capturing its output and error in files there. start_program writes stdin.txt and forks;
 * finish_program must then be given the same pid and directory to wait, read stdout.txt and
 * stderr.txt, and delete all three files. run_program chains the two.
 */
#include "tests/cli/run_program.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace cli_test {
namespace {

std::string slurp(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::filesystem::path stdout_path(const std::filesystem::path &dir) { return dir / "stdout.txt"; }

pid_t start_program(const std::string &program, const std::filesystem::path &dir,
                    const std::string &input, const std::vector<std::string> &args) {
  // The streams live in the directory under names no case looks for.
  const auto in_path = dir / "stdin.txt", out_path = stdout_path(dir),
             err_path = dir / "stderr.txt";
  std::ofstream(in_path, std::ios::binary) << input;
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // argv points into words, which stays alive until execv because the forked child has its own
  // copy of this memory.
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = ::open(in_path.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The files are opened before chdir, so a relative dir still names the right place; 127 marks
    // a failed start.
    if (in < 0 || out < 0 || err < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

program_run finish_program(pid_t pid, const std::filesystem::path &dir) {
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  const auto out_path = stdout_path(dir), err_path = dir / "stderr.txt";
  // A process ended by a signal gives -1 here, so a status of 128 + signal means the program
  // exited with that code itself.
  program_run r{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, slurp(out_path), slurp(err_path)};
  std::filesystem::remove(dir / "stdin.txt");
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return r;
}

program_run run_program(const std::string &program, const std::filesystem::path &dir,
                        const std::string &input, const std::vector<std::string> &args) {
  return finish_program(start_program(program, dir, input, args), dir);
}

std::map<std::string, std::string> dataset_files(const std::filesystem::path &dir) {
  std::map<std::string, std::string> files;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    // None of the three stream files ends in .k4g, so they never appear among the datasets.
    if (e.path().extension() == ".k4g" && e.is_regular_file()) {
      files[e.path().filename().string()] = slurp(e.path());
    }
  }
  return files;
}

}  // namespace cli_test
