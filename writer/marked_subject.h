// A message's subject as a personal-folder file stores it. The subject
// property (0x0037) there begins with the character U+0001 and one character
// whose value is the length of the subject's prefix ("RE: ") plus one; the
// prefix and the rest of the subject follow. Mail clients write every subject
// so, and readers drop those two characters when the first is U+0001 (some
// drop two characters of any subject that does not start with a printable
// ASCII character, cutting a subject in Chinese short). The subject without
// its prefix (0x0E1D) is stored beside it; the prefix property (0x003D) is
// left as the message has it, since the lists show it before the subject.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pst::writer {

// UTF-16LE texts, without terminators.
struct MarkedSubject {
    std::vector<std::uint8_t> stored;      // 0x0037: U+0001, the length character, prefix, normalized
    std::vector<std::uint8_t> normalized;  // 0x0E1D
};

// The parts of a subject as given: with or without the marker already (a
// copy from another file keeps it), and with the message's own prefix and
// normalized subject when it has them (null otherwise). Without a marker the
// prefix is the message's prefix property when the subject begins with it,
// else what comes before the message's normalized subject when the subject
// ends with it, else empty. An empty subject gives empty texts.
MarkedSubject MarkSubject(std::span<const std::uint8_t> subject, const std::vector<std::uint8_t>* prefix,
                          const std::vector<std::uint8_t>* normalized);

}  // namespace pst::writer
