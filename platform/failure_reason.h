// The one rule for an exception caught around a step of a larger job (an
// item of a save or a listing, a block of a tree, an attachment of a
// message): a std::exception is that step's failure, which the handler
// counts and reports with the exception's words as its reason; running out
// of memory is no fault of the step's data and passes on, for the job that
// catches std::bad_alloc to end and say so (kOutOfMemoryReason). The job's
// own handler, the last one before the user, takes JobFailureReason.
//
//     try {
//         ReadTheStep();
//     } catch (const std::exception& failure) {
//         error = FailureReason(failure);  // std::bad_alloc goes on from here
//     }
#pragma once

#include <exception>
#include <string>

namespace pst {

// The reason a job gives when it ended for want of memory.
inline constexpr char kOutOfMemoryReason[] = "out of memory";

// Called in a catch handler with the exception it caught: rethrows that
// exception when it is a std::bad_alloc (or derived from it), and returns
// otherwise. For handlers that fall back without recording a reason.
void RethrowOutOfMemory(const std::exception& caught);

// Called in a catch handler with the exception it caught: the failure's
// reason text (never empty); rethrows the exception when it is a
// std::bad_alloc.
std::string FailureReason(const std::exception& caught);

// For the handler that ends a whole job (a listing, a snapshot, a print
// job): the failure's reason text, kOutOfMemoryReason for std::bad_alloc.
std::string JobFailureReason(const std::exception& caught);

}  // namespace pst
