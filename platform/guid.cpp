#include "platform/guid.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <sys/random.h>

namespace pst {

namespace {

// Random bytes from the system, asked for 32 GUIDs at a time: a save names
// several work files per item by GUID.
class RandomPool {
public:
    // False when the system gave too few bytes.
    bool Take(std::span<std::uint8_t> out) {
        if (available_ < out.size()) Refill();
        if (available_ < out.size()) return false;
        const std::size_t at = pool_.size() - available_;
        std::copy_n(pool_.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
        // Bytes handed out once are wiped, never given again.
        std::fill_n(pool_.begin() + static_cast<std::ptrdiff_t>(at), out.size(), std::uint8_t{0});
        available_ -= out.size();
        return true;
    }

private:
    void Refill() {
        std::size_t filled = 0;
        while (filled < pool_.size()) {
            const ssize_t got = ::getrandom(pool_.data() + filled, pool_.size() - filled, 0);
            if (got <= 0) break;
            filled += static_cast<std::size_t>(got);
        }
        // A short fill is moved to the end, where Take reads from.
        std::copy_backward(pool_.begin(), pool_.begin() + static_cast<std::ptrdiff_t>(filled), pool_.end());
        available_ = filled;
    }

    std::array<std::uint8_t, 512> pool_{};
    std::size_t available_ = 0;
};

}  // namespace

Guid NewGuid() {
    Guid guid;
    thread_local RandomPool pool;
    if (!pool.Take(guid.bytes)) {
        std::random_device device;
        for (auto& byte : guid.bytes) byte = static_cast<std::uint8_t>(device());
    }
    guid.bytes[7] = static_cast<std::uint8_t>((guid.bytes[7] & 0x0F) | 0x40);  // version 4 (Data3 high nibble)
    guid.bytes[8] = static_cast<std::uint8_t>((guid.bytes[8] & 0x3F) | 0x80);  // variant
    return guid;
}

Guid GuidFromBytes(std::span<const std::uint8_t> bytes) {
    Guid guid;
    if (bytes.size() >= guid.bytes.size()) {
        for (std::size_t i = 0; i < guid.bytes.size(); ++i) guid.bytes[i] = bytes[i];
    }
    return guid;
}

std::string GuidToText(const Guid& guid) {
    const auto& b = guid.bytes;
    char text[39];
    std::snprintf(text, sizeof text,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6],
                  b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::string NewGuidText() { return GuidToText(NewGuid()); }

}  // namespace pst
