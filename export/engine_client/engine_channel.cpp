/*
 * Carries engine frames over one socket. Outgoing frames are encoded and queued in held_ until
 * Flush writes them in one go. Incoming bytes are fed to an EngineFrameReader, which cuts them
 * into the frames Receive hands out. Adopt closes the old socket and starts a fresh reader, so
 * bytes left from an earlier peer never join a new frame.
 */
#include "export/engine_client/engine_channel.h"

#include <poll.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace pst {

EngineChannel::~EngineChannel() { Close(); }

void EngineChannel::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    held_.clear();
}

void EngineChannel::Adopt(int fd) {
    Close();
    fd_ = fd;
    reader_ = EngineFrameReader{};
}

bool EngineChannel::Send(std::uint32_t code, std::span<const std::uint8_t> payload) {
    Hold(code, payload);
    return Flush();
}

void EngineChannel::Hold(std::uint32_t code, std::span<const std::uint8_t> payload) {
    const std::vector<std::uint8_t> frame = EncodeEngineFrame(code, payload);
    held_.insert(held_.end(), frame.begin(), frame.end());
}

bool EngineChannel::Flush() {
    // held_ is emptied before the closed check. Frames held on a closed channel, or left unsent
    // after a failed send, are dropped, never sent later.
    const std::vector<std::uint8_t> frames = std::exchange(held_, {});
    if (fd_ < 0) return false;
    std::span<const std::uint8_t> rest(frames);
    while (!rest.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE. A short send loops
        // over what is left; zero or any error but EINTR gives false.
        const ssize_t sent = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        rest = rest.subspan(static_cast<std::size_t>(sent));
    }
    return true;
}

bool EngineChannel::TakeWaitingFrames() {
    if (reader_.HasFrame()) return true;
    if (fd_ < 0) return false;
    std::uint8_t buffer[8192];
    // MSG_DONTWAIT takes only bytes already there; nothing waiting or an error leaves the reader
    // as it was.
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    // A closed or broken channel shows with the next Receive.
    if (got > 0) reader_.Feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)));
    return reader_.HasFrame();
}

std::optional<EngineFrame> EngineChannel::Receive(const std::function<void()>& while_waiting) {
    std::uint8_t buffer[8192];
    while (true) {
        // Frames already cut are handed out before the closed check, so they are still returned
        // after Close.
        if (auto frame = reader_.Next()) return frame;
        if (fd_ < 0) return std::nullopt;
        if (while_waiting) {
            // Looks every few milliseconds, with the caller's work between.
            pollfd wait{fd_, POLLIN, 0};
            // The wait is at most 25 ms. On a timeout the caller's work runs and the wait starts
            // again. When the socket is ready, or poll fails otherwise than by EINTR, control
            // falls through to recv.
            const int ready = ::poll(&wait, 1, 25);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                while_waiting();
                continue;
            }
        }
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes means the peer closed its end; an error ends Receive the same way.
        if (got <= 0) return std::nullopt;
        reader_.Feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)));
    }
}

}  // namespace pst
