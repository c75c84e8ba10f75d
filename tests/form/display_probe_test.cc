// The probe that decides whether the Qt form can open: a display is
// reachable only when something accepts a connection where its name points.
#include "views/qt/display_probe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// A listening Unix stream socket, at a path or (abstract) at a name.
class Listener {
 public:
  Listener(const std::string& name, bool abstract) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, name.data(), name.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size());
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
          ::listen(fd_, 16) == 0;  // every case connects; none is accepted
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

class DisplayProbeTest : public ::testing::Test {
 protected:
  DisplayProbeTest() {
    runtime_ = fs::temp_directory_path() / ("lockpad-display-" + std::to_string(::getpid()));
    fs::create_directories(runtime_);
  }
  ~DisplayProbeTest() override { fs::remove_all(runtime_); }

  fs::path runtime_;
  // An X display number that no server here uses: the abstract socket a
  // local X server listens on is made by the test.
  const std::string x_number_ = std::to_string(60000 + ::getpid() % 5000);
};

TEST_F(DisplayProbeTest, ReachableOnlyWhereSomethingListens) {
  Listener wayland((runtime_ / "wayland-test").string(), false);
  Listener x11("/tmp/.X11-unix/X" + x_number_, true);
  ASSERT_TRUE(wayland.ok());
  ASSERT_TRUE(x11.ok());
  const std::string runtime = runtime_.string();
  const std::string absent_x = ":" + std::to_string(60000 + (::getpid() + 1) % 5000);

  struct Case {
    const char* what;
    lockpad::DisplayNames names;
    bool reachable;
    std::string named;
  };
  const Case cases[] = {
      {"nothing named", {"", "", runtime}, false, ""},
      {"a Wayland socket in the runtime folder",
       {"wayland-test", "", runtime},
       true,
       "WAYLAND_DISPLAY=wayland-test"},
      {"a Wayland socket by its full path",
       {runtime + "/wayland-test", "", ""},
       true,
       "WAYLAND_DISPLAY=" + runtime + "/wayland-test"},
      {"a Wayland name without a runtime folder",
       {"wayland-test", "", ""},
       false,
       "WAYLAND_DISPLAY=wayland-test"},
      {"a Wayland socket that does not exist",
       {"wayland-gone", "", runtime},
       false,
       "WAYLAND_DISPLAY=wayland-gone"},
      {"a local X display",
       {"", ":" + x_number_ + ".0", runtime},
       true,
       "DISPLAY=:" + x_number_ + ".0"},
      {"a local X display named unix:",
       {"", "unix:" + x_number_, runtime},
       true,
       "DISPLAY=unix:" + x_number_},
      {"a stale X display", {"", absent_x, runtime}, false, "DISPLAY=" + absent_x},
      {"a DISPLAY that names no display", {"", "nonsense", runtime}, false, "DISPLAY=nonsense"},
      {"a DISPLAY whose number is too long", {"", ":123456", runtime}, false, "DISPLAY=:123456"},
      {"a stale Wayland display, then a live X one",
       {"wayland-gone", ":" + x_number_, runtime},
       true,
       "WAYLAND_DISPLAY=wayland-gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto probe = lockpad::ProbeDisplay(c.names);
    EXPECT_EQ(probe.reachable, c.reachable);
    EXPECT_EQ(probe.named, c.named);
  }
}

}  // namespace
