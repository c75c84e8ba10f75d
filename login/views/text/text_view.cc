#include "views/text/text_view.h"

#if defined(_WIN32)
#include <conio.h>
#include <io.h>
#else
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <iterator>
#endif

namespace lockpad {
namespace {

#if !defined(_WIN32)
// The terminal as it was before echo went off, for a signal that ends the
// program in the middle of a password: the shell must get its echo back.
volatile sig_atomic_t g_echo_fd = -1;
termios g_echo_saved{};

extern "C" void RestoreEchoAndDie(int signal_number) {
  if (g_echo_fd >= 0) tcsetattr(g_echo_fd, TCSANOW, &g_echo_saved);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
#endif

// Terminal echo off for the length of one read of a password.
class EchoOff {
 public:
  explicit EchoOff(std::FILE* in) {
#if !defined(_WIN32)
    if (in == nullptr) return;
    fd_ = fileno(in);
    if (isatty(fd_) && tcgetattr(fd_, &saved_) == 0) {
      g_echo_saved = saved_;
      g_echo_fd = fd_;
      struct sigaction action {};
      action.sa_handler = RestoreEchoAndDie;
      sigemptyset(&action.sa_mask);
      for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        sigaction(kEndingSignals[i], &action, &previous_[i]);
      }
      termios quiet = saved_;
      quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
      quiet.c_lflag |= ECHONL;
      // Type-ahead from before the prompt was echoed already: dropped.
      active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
      if (!active_) Release();
    }
#else
    (void)in;
#endif
  }
  ~EchoOff() {
#if !defined(_WIN32)
    if (!active_) return;
    // Draining, not flushing: a line typed ahead of the next prompt is kept.
    tcsetattr(fd_, TCSADRAIN, &saved_);
    Release();
#endif
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
#if !defined(_WIN32)
  void Release() {
    g_echo_fd = -1;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
  }

  int fd_ = -1;
  termios saved_{};
  struct sigaction previous_[std::size(kEndingSignals)]{};
  bool active_ = false;
#endif
};

// Appends one typed byte to a line that may be a password. When the line
// outgrows its buffer, the bytes move to a larger one and the old buffer is
// wiped before it goes back to the heap.
void AppendTyped(std::string& line, char c) {
  if (line.size() == line.capacity()) {
    std::string grown;
    grown.reserve(2 * line.capacity());
    grown.assign(line);
    WipeText(line);
    line.swap(grown);
  }  // `grown` now holds the old buffer, wiped
  line.push_back(c);
}

bool IsTerminal(std::FILE* in) {
#if defined(_WIN32)
  return _isatty(_fileno(in)) != 0;
#else
  return isatty(fileno(in)) != 0;
#endif
}

}  // namespace

std::string FromTerminal(const std::string& typed) {
  // Decodes the characters in turn; false when the text is not UTF-8.
  auto decode = [&typed](auto&& take) {
    for (std::size_t i = 0; i < typed.size();) {
      auto lead = static_cast<unsigned char>(typed[i]);
      std::size_t length = lead < 0x80             ? 1
                           : (lead & 0xE0) == 0xC0 ? 2
                           : (lead & 0xF0) == 0xE0 ? 3
                           : (lead & 0xF8) == 0xF0 ? 4
                                                   : 0;
      if (length == 0 || i + length > typed.size()) return false;
      std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
      for (std::size_t k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(typed[i + k]);
        if ((next & 0xC0) != 0x80) return false;
        code = (code << 6) | (next & 0x3Fu);
      }
      take(code);
      i += length;
    }
    return true;
  };
  // Checked first, so that no half-made copy of a password is left behind.
  if (!decode([](std::uint32_t) {})) return typed;
  std::string ansi;
  ansi.reserve(typed.size());
  // As the Qt form does: a character outside the code page becomes '?'.
  decode([&ansi](std::uint32_t code) { ansi += code <= 0xFF ? static_cast<char>(code) : '?'; });
  return ansi;
}

TextView::TextView(std::FILE* in, std::FILE* out) : in_(in), out_(out) {}

void TextView::SetPasswordText(const std::string& text) {
  if (&text == &password_) return;
  bool changed = text != password_;
  if (text.size() > password_.capacity()) {
    // A larger buffer: the old one goes back to the heap wiped.
    std::string larger;
    larger.reserve(text.size());
    WipeText(password_);
    password_.swap(larger);
  }
  WipeText(password_);
  password_.assign(text);
  if (changed && form_ != nullptr) form_->PasswordTxt_Change();
}

void TextView::Unload() {
  if (unloading_ || form_ == nullptr) return;
  unloading_ = true;
  form_->Form_Unload();
}

void TextView::ShowMessage(const std::string& text, std::uint32_t /*style*/,
                           const std::string& title) {
  std::fprintf(out_, "%s: %s\n", title.c_str(), text.c_str());
  std::fflush(out_);
}

void TextView::ShowExplainedMessage(const std::string& text, std::uint32_t style,
                                    const std::string& title, const std::string& why) {
  ShowMessage(text, style, title);
  std::fprintf(out_, "%s\n", ForTerminal(why).c_str());
  std::fflush(out_);
}

bool TextView::ReadLine(const char* prompt, std::string& line, bool hidden) {
  WipeText(line);
#if defined(_WIN32)
  if (hidden && IsTerminal(in_)) {
    std::fputs(prompt, out_);
    std::fflush(out_);
    // The console's own line editing would echo; read key by key instead.
    for (;;) {
      int c = _getch();
      if (c == '\r' || c == '\n') break;
      if (c == 3 || c == 26 || c == EOF) return false;  // Ctrl-C, Ctrl-Z
      if (c == '\b') {
        if (!line.empty()) line.pop_back();  // the string's terminator overwrites it
        continue;
      }
      AppendTyped(line, static_cast<char>(c));
    }
    std::fputc('\n', out_);
    return true;
  }
#endif
  // Echo goes off before the prompt shows: whatever is typed once it is
  // visible stays hidden.
  EchoOff quiet(hidden ? in_ : nullptr);
  std::fputs(prompt, out_);
  std::fflush(out_);
  int c;
  bool any = false;
  while ((c = std::fgetc(in_)) != EOF) {
    any = true;
    if (c == '\n') break;
    AppendTyped(line, static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

void TextView::Run(SecurityAP& form) {
  form_ = &form;
  form.Form_Activate();
  std::fprintf(out_, "USB Disk\nUser Name: %s\n", ForTerminal(user_).c_str());
  std::fflush(out_);
  std::string line;
  while (!form.unloaded()) {
    if (!ok_enabled_) {
      // No verdict: OK stays disabled; only the close box is left.
      std::fprintf(out_, "(No answer from the disk. End the input to close.)\n");
      std::fflush(out_);
      // Echo stays off: what is typed now is likely the password again.
      while (ReadLine("", line, IsTerminal(in_))) {
      }
      Unload();
      break;
    }
    if (!ReadLine("Password: ", line, IsTerminal(in_))) {
      std::fputc('\n', out_);
      Unload();  // the end of input is the close box
      break;
    }
    std::string typed = FromTerminal(line);
    WipeText(line);
    SetPasswordText(typed);
    WipeText(typed);
    form.OKCmd_Click();
  }
  WipeText(line);
  WipeText(password_);
  form_ = nullptr;
}

}  // namespace lockpad
