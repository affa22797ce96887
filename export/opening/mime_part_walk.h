// The walk over a MIME message's parts that the print page and the engine's
// item pages share: every part that is not a multipart, in document order,
// with its media type in lower case. Messages are hostile input, so the
// walk is bounded: it keeps its own stack (no recursion), passes over the
// children of a multipart nested deeper than kMimeWalkMaxDepth and stops
// after kMimeWalkMaxParts parts (multiparts counted).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <vmime/body.hpp>
#include <vmime/bodyPart.hpp>
#include <vmime/mediaType.hpp>

#include "platform/ascii_text.h"

namespace pst {

inline constexpr std::size_t kMimeWalkMaxDepth = 32;
inline constexpr std::size_t kMimeWalkMaxParts = 10000;

// Calls visit(part, major, minor) for each part that is not a multipart
// (root itself when it is none); the walk ends early when visit returns
// false. Part is vmime::bodyPart or const vmime::bodyPart.
template <typename Part, typename Visit>
void WalkMimeLeafParts(Part& root, Visit&& visit) {
    std::vector<std::pair<Part*, std::size_t>> stack{{&root, 0}};
    std::size_t visited = 0;
    while (!stack.empty() && visited < kMimeWalkMaxParts) {
        const auto [part, depth] = stack.back();
        stack.pop_back();
        ++visited;
        const auto body = part->getBody();
        const vmime::mediaType type = body->getContentType();
        const std::string major = AsciiLowered(type.getType());
        const std::string minor = AsciiLowered(type.getSubType());
        if (major == "multipart") {
            if (depth >= kMimeWalkMaxDepth) continue;
            // Children go on the stack last first, so they are taken in order.
            for (std::size_t i = body->getPartCount(); i-- > 0;) stack.push_back({body->getPartAt(i).get(), depth + 1});
            continue;
        }
        if (!visit(*part, major, minor)) return;
    }
}

}  // namespace pst
