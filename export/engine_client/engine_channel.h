// One end of the socket over which the program and its engine process
// exchange frames (export/engine_client/engine_protocol.h). Sending never raises SIGPIPE:
// a peer that has gone makes Send return false.
#pragma once

#include <functional>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "export/engine_client/engine_protocol.h"

namespace pst {

class EngineChannel {
public:
    // Takes ownership of the socket (-1 for no channel).
    explicit EngineChannel(int fd = -1) : fd_(fd) {}
    ~EngineChannel();
    EngineChannel(const EngineChannel&) = delete;
    EngineChannel& operator=(const EngineChannel&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // The socket, to wait on beside other descriptors (poll).
    int Fd() const { return fd_; }
    // Closes the current socket and takes this one, with a fresh frame reader.
    void Adopt(int fd);
    // Writes one whole frame (with any held before it); false when the
    // channel is closed or broken.
    bool Send(std::uint32_t code, std::span<const std::uint8_t> payload);
    // Keeps a frame to go out with the next Send or Flush, so that the
    // replies to one command cross in one write (and wake the peer once).
    void Hold(std::uint32_t code, std::span<const std::uint8_t> payload);
    // Writes the held frames; false when the channel is closed or broken.
    bool Flush();
    // Waits for the next frame; nothing once the peer has closed its end (or
    // the channel broke), also when it closed in the middle of a frame.
    std::optional<EngineFrame> Receive(const std::function<void()>& while_waiting = {});
    // A whole frame came with an earlier read and waits for Receive.
    bool HasFrameWaiting() const { return reader_.HasFrame(); }
    // Takes what the peer has sent already, without waiting; then whether a
    // whole frame waits for Receive.
    bool TakeWaitingFrames();
    void Close();

private:
    int fd_ = -1;
    EngineFrameReader reader_;
    std::vector<std::uint8_t> held_;
};

}  // namespace pst
