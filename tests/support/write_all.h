// Writing a whole buffer to a pipe or socket, for the test programs that
// stand between the program and its engine and pass frames on: write may
// take fewer bytes than asked or be interrupted by a signal.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>

namespace pst::testing {

// False when the peer has gone or a write fails.
inline bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace pst::testing
