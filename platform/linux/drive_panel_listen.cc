// drive-panel-listen: a stand-in for the companion tool "Drive Panel" on
// Linux, for trying the monitor out. It binds the companion's socket and
// prints every notice that arrives, one line each:
//
//   EN  from window 0x00010010  dwData 0x7150
//
// Without an argument the socket is "Drive Panel" in the private runtime
// folder ($XDG_RUNTIME_DIR/lockpad), where plugmon looks for it; a path
// names another one (a simulated world's folder holds one too). Ctrl-C or
// SIGTERM ends it and removes the socket.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "common/panel_socket.h"
#include "common/panel_wire.h"
#include "linux/private_drive_c.h"
#include "linux/runtime_folder.h"

namespace {

volatile sig_atomic_t stopping = 0;

void Stop(int) { stopping = 1; }

std::string Printable(const std::string& data) {
  std::string out;
  for (unsigned char c : data) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 ||
      (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))) {
    std::fprintf(stderr, "usage: %s [SOCKET]\n", argv[0]);
    return 2;
  }
  std::filesystem::path socket;
  if (argc == 2) {
    socket = argv[1];
    std::error_code ec;
    if (socket.has_parent_path()) std::filesystem::create_directories(socket.parent_path(), ec);
  } else {
    auto folder = platform::PrivateRuntimeFolder(
        platform::DriveCBase(platform::UserFoldersFromEnvironment()));
    if (!folder) {
      std::fprintf(stderr, "drive-panel-listen: no private runtime folder of this user\n");
      return 1;
    }
    socket = *folder / "Drive Panel";
  }
  int fd = platform::unix_dgram::Bind(socket);
  if (fd < 0) {
    std::fprintf(stderr, "drive-panel-listen: cannot listen at %s (in use, or not a socket)\n",
                 socket.c_str());
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = Stop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("listening at %s\n", socket.c_str());

  char buffer[65536];
  while (!stopping) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto notice =
        platform::panel_wire::Decode(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (!notice) {
      std::printf("(a datagram of %zd bytes that is not a notice)\n", n);
      continue;
    }
    std::printf("%-3s from window 0x%08" PRIX64 "  dwData 0x%" PRIX64 "\n",
                Printable(notice->data).c_str(), notice->sender, notice->tag);
  }
  ::close(fd);
  ::unlink(socket.c_str());
  return 0;
}
