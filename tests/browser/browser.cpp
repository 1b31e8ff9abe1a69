/*
 * Drives a headless browser for plot tests over the DevTools protocol on a pipe. The constructor
 * forks it with commands on descriptor 3 and replies on descriptor 4, then creates and attaches to
 * a page target and keeps the session id. call() writes one NUL-terminated JSON message and reads
 * until the reply with its id, saving events on the way for wait_for(). evaluate() and
 * screenshot() cut their results out of the reply text with small string scanners rather than a
 * JSON parser. Failures set failure_ and return an empty result instead of throwing.
 */
#include "tests/browser/browser.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace plot_test {

namespace {

// Each call() and wait_for() sets its own deadline this far ahead.
constexpr auto reply_time = std::chrono::seconds(90);  // a loaded machine starts it slowly

}  // namespace

std::optional<std::string> json_string(const std::string &message, const std::string &key) {
  const std::string start = "\"" + key + "\":\"";
  size_t i = message.find(start);
  if (i == std::string::npos) return std::nullopt;
  std::string out;
  for (i += start.size(); i < message.size(); ++i) {
    const char c = message[i];
    if (c == '"') return out;
    // A backslash that is the message's last character is kept as it is.
    if (c != '\\' || i + 1 >= message.size()) {
      out += c;
      continue;
    }
    const char e = message[++i];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u':
        // The escape is taken only when four characters follow the u. Otherwise it is dropped and
        // scanning continues after the u.
        if (i + 4 < message.size()) {
          const unsigned long code = std::strtoul(message.substr(i + 1, 4).c_str(), nullptr, 16);
          out += code < 0x80 ? static_cast<char>(code) : '?';
          i += 4;
        }
        break;
      default:
        out += e;
    }
  }
  return std::nullopt;
}

// Skips every character outside the base64 alphabet, padding and line breaks included. Four
// characters give 24 bits, which make 3 bytes. Two characters give 12 bits, which make 1 byte, and
// the 4 leftover bits are discarded.
std::string base64_decode(const std::string &text) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z')
      d = c - 'A';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      d = c - '0' + 52;
    else if (c == '+')
      d = 62;
    else if (c == '/')
      d = 63;
    else
      continue;
    // value keeps shifting left and wraps as unsigned, which is harmless: only the low bits+8 bits
    // are ever read.
    value = (value << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return out;
}

// Escapes only quotes, backslashes and newlines. Other control characters pass through raw, so the
// text should not contain them.
std::string json_quote(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::optional<std::string> browser::find() {
  for (const char *path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(path, X_OK) == 0) return std::string(path);
  }
  return std::nullopt;
}

namespace {

// The browser's command line: headless, a fresh profile, the DevTools protocol
// on a pipe.
std::vector<std::string> browser_words(const std::string &program,
                                       const std::filesystem::path &profile_dir) {
  // SwiftShader draws WebGL2 on the processor, where there is no GPU.
  return {program,
          "--headless",
          "--no-sandbox",
          "--disable-gpu",
          "--use-angle=swiftshader",
          "--enable-unsafe-swiftshader",
          "--disable-quic",
          "--no-first-run",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--hide-scrollbars",
          "--window-size=1200,1000",
          "--remote-debugging-pipe",
          "--user-data-dir=" + profile_dir.string(),
          "about:blank"};
}

// In the child: standard output and error to the log, commands on descriptor 3
// and replies on descriptor 4, then the browser; never returns.
[[noreturn]] void exec_browser(const std::string &log, int commands_end, int replies_end,
                               std::vector<std::string> &words) {
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int null = ::open("/dev/null", O_RDONLY);
  if (out < 0 || null < 0) ::_exit(127);
  ::dup2(null, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);
  // Copies above the low numbers first, so neither end lands on the other's
  // place; dup2 then gives descriptors 3 and 4 without close-on-exec.
  const int commands = ::fcntl(commands_end, F_DUPFD, 10),
            replies = ::fcntl(replies_end, F_DUPFD, 10);
  if (commands < 0 || replies < 0) ::_exit(127);
  ::dup2(commands, 3);
  ::dup2(replies, 4);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

browser::browser(const std::string &program, const std::filesystem::path &profile_dir) {
  int down[2], up[2];
  // Both pipes are close-on-exec, so the browser inherits only the two ends that dup2 places at 3
  // and 4.
  if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) {
    failure_ = "no pipe";
    return;
  }
  const std::string log = (profile_dir / "browser.log").string();
  std::filesystem::create_directories(profile_dir);
  std::vector<std::string> words = browser_words(program, profile_dir);
  pid_ = ::fork();
  // The child never returns from exec_browser. Only the parent reaches the lines below.
  if (pid_ == 0) exec_browser(log, down[0], up[1], words);
  ::close(down[0]);
  ::close(up[1]);
  to_browser_ = down[1];
  from_browser_ = up[0];
  // The descriptors are stored before this check, so the destructor closes them even when fork
  // failed.
  if (pid_ < 0) {
    failure_ = "cannot start " + program;
    return;
  }
  // An empty session sends to the browser itself. If no targetId or sessionId comes back, session_
  // stays empty, page_call() then goes to the browser level, and failure_ holds the reason when
  // call() failed.
  const std::string target = call("Target.createTarget", R"({"url":"about:blank"})", "");
  const std::optional<std::string> id = json_string(target, "targetId");
  if (!id) return;
  const std::string attached =
      call("Target.attachToTarget", "{\"targetId\":" + json_quote(*id) + ",\"flatten\":true}", "");
  const std::optional<std::string> session = json_string(attached, "sessionId");
  if (session) session_ = *session;
}

// Asks the browser to close, then polls 100 times at 50 ms, about 5 seconds, before killing it.
// Either way the child is reaped.
browser::~browser() {
  if (to_browser_ >= 0 && pid_ > 0) {
    call("Browser.close", "{}", "");
  }
  if (to_browser_ >= 0) ::close(to_browser_);
  if (from_browser_ >= 0) ::close(from_browser_);
  if (pid_ > 0) {
    // Give it a few seconds to end on its own, then stop it.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::optional<std::string> browser::next_message(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Messages are NUL-separated. A partial message stays in buffer_ until the rest arrives.
    const size_t end = buffer_.find('\0');
    if (end != std::string::npos) {
      std::string message = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return message;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{from_browser_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    // After a timeout or an interrupted poll, the loop re-reads the clock and returns nullopt once
    // the deadline has passed.
    if (ready <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(from_browser_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;  // the browser is gone
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::string browser::call(const std::string &method, const std::string &params,
                          const std::string &session) {
  const int id = next_id_++;
  std::string message =
      "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params;
  if (!session.empty()) message += ",\"sessionId\":" + json_quote(session);
  message += "}";
  message += '\0';
  // Loops because a write to a pipe may take only part of the message.
  for (size_t done = 0; done < message.size();) {
    const ssize_t n = ::write(to_browser_, message.data() + done, message.size() - done);
    if (n <= 0) {
      failure_ = "cannot send " + method;
      return {};
    }
    done += static_cast<size_t>(n);
  }
  // Matching relies on "id" being the reply's first key. Replies with other ids are dropped, and
  // events are kept for wait_for().
  const std::string reply_start = "{\"id\":" + std::to_string(id) + ",";
  const auto deadline = std::chrono::steady_clock::now() + reply_time;
  while (const std::optional<std::string> m = next_message(deadline)) {
    if (m->starts_with(reply_start)) {
      // A reply counts as failed only if it has an error object and no result.
      if (m->find("\"error\":{") != std::string::npos &&
          m->find("\"result\":") == std::string::npos) {
        failure_ = method + " failed: " + *m;
        return {};
      }
      return *m;
    }
    if (m->starts_with("{\"method\":")) events_.push_back(*m);
  }
  failure_ = "no reply to " + method;
  return {};
}

std::string browser::page_call(const std::string &method, const std::string &params) {
  return call(method, params, session_);
}

bool browser::wait_for(const std::string &method) {
  const std::string start = "{\"method\":\"" + method + "\"";
  // Stored events are searched first, so an event that arrived during an earlier call() counts.
  // Events are never removed, so once seen, one satisfies every later wait for it.
  for (const std::string &e : events_) {
    if (e.starts_with(start)) return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + reply_time;
  while (const std::optional<std::string> m = next_message(deadline)) {
    if (m->starts_with("{\"method\":")) events_.push_back(*m);
    if (m->starts_with(start)) return true;
  }
  failure_ = "no " + method;
  return false;
}

std::string browser::evaluate(const std::string &expression) {
  const std::string reply =
      page_call("Runtime.evaluate", "{\"expression\":" + json_quote(expression) +
                                        ",\"awaitPromise\":true,\"returnByValue\":true}");
  const size_t at = reply.find("\"value\":");
  if (at == std::string::npos) {
    if (failure_.empty()) failure_ = "no value: " + reply;
    return {};
  }
  // Returns the raw JSON text after "value": up to the next '}'. For a reply ending
  // {"type":"number","value":3}}, this is 3, and a string result keeps its quotes.
  const size_t end = reply.find("}", at);
  return reply.substr(at + 8, end - at - 8);
}

std::string browser::screenshot() {
  const std::string reply = page_call("Page.captureScreenshot", R"({"format":"png"})");
  const std::optional<std::string> data = json_string(reply, "data");
  // Returns an empty string when the reply has no data field, including after a failed call.
  return data ? base64_decode(*data) : std::string();
}

}  // namespace plot_test
