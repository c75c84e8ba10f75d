// Unix datagram sockets named by a path, as the companion "Drive Panel" and
// the simulated machine's control channel use them: on any POSIX machine,
// so both the Linux backend and the simulated machine have them.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform::unix_dgram {

// A socket connected to the one bound at `path`, or -1 (nobody bound there,
// not a socket, or a path too long for a socket address).
int Connect(const std::filesystem::path& path);

// One datagram on a connected socket; false when it did not go.
bool Send(int fd, std::string_view datagram);

// One datagram to whoever is bound at `path`.
bool SendTo(const std::filesystem::path& path, std::string_view datagram);

// A socket bound at `path` (mode 0600, close-on-exec), or -1. A socket file
// left there by a program that has gone is replaced; anything else that is
// there is left alone and the bind fails.
int Bind(const std::filesystem::path& path);

}  // namespace platform::unix_dgram
