#include "platform/failure_reason.h"

#include <new>

namespace pst {

void RethrowOutOfMemory(const std::exception& caught) {
    if (dynamic_cast<const std::bad_alloc*>(&caught) == nullptr) return;
    // The handler that called us is still handling `caught`: it passes on
    // as it was thrown, with its own type.
    if (const std::exception_ptr handled = std::current_exception()) std::rethrow_exception(handled);
    throw std::bad_alloc();
}

std::string JobFailureReason(const std::exception& caught) {
    if (dynamic_cast<const std::bad_alloc*>(&caught) != nullptr) return kOutOfMemoryReason;
    std::string reason = caught.what();
    if (reason.empty()) reason = "an unexplained failure";
    return reason;
}

std::string FailureReason(const std::exception& caught) {
    RethrowOutOfMemory(caught);
    return JobFailureReason(caught);
}

}  // namespace pst
