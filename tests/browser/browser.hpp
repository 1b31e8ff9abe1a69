// Headless Chromium driven over its DevTools protocol through a pipe (--remote-debugging-pipe:
// commands on descriptor 3, replies and events on descriptor 4, each message ending with a NUL),
// so a test can load a page, act on it as a user would, take screenshots and see every request
// the page made.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plot_test {

// The text of a string field of a JSON message (the first one of that name), unescaped.
std::optional<std::string> json_string(const std::string &message, const std::string &key);
std::string base64_decode(const std::string &text);
// A JSON string literal of text.
std::string json_quote(const std::string &text);

class browser {
 public:
  // The browser program, or nothing when none is installed.
  static std::optional<std::string> find();

  // Starts the browser with a fresh profile in profile_dir and opens one page to work on.
  browser(const std::string &program, const std::filesystem::path &profile_dir);
  ~browser();
  browser(const browser &) = delete;
  browser &operator=(const browser &) = delete;

  bool ok() const { return !session_.empty(); }
  const std::string &failure() const { return failure_; }

  // Sends a command to the page (params a JSON object) and returns the reply, or an empty text
  // after failure() is set.
  std::string page_call(const std::string &method, const std::string &params = "{}");
  // Waits for an event of the page; false when it does not come in time.
  bool wait_for(const std::string &method);
  // The value of a script expression, awaited when it is a promise, as JSON.
  std::string evaluate(const std::string &expression);
  // A screenshot of the page as PNG bytes.
  std::string screenshot();
  // Every event received so far.
  const std::vector<std::string> &events() const { return events_; }

 private:
  std::string call(const std::string &method, const std::string &params,
                   const std::string &session);
  std::optional<std::string> next_message(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int to_browser_ = -1, from_browser_ = -1;
  int next_id_ = 1;
  std::string buffer_, session_, failure_;
  std::vector<std::string> events_;
};

}  // namespace plot_test
