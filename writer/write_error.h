// The one error the writers of new files throw.
#pragma once

#include <stdexcept>

namespace pst::writer {

// A failure to write the output (a full disk, a limit of the format); the
// writer that threw it cannot be used any further.
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace pst::writer
