// The user's locale for one test: LC_ALL set to a name (installed or not:
// the program reads only the name), the earlier value put back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace pst::testing {

class ScopedLocale {
public:
    explicit ScopedLocale(const char* name) {
        if (const char* old = std::getenv("LC_ALL")) saved_ = old;
        ::setenv("LC_ALL", name, 1);
    }
    ~ScopedLocale() {
        if (saved_) {
            ::setenv("LC_ALL", saved_->c_str(), 1);
        } else {
            ::unsetenv("LC_ALL");
        }
    }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    std::optional<std::string> saved_;
};

}  // namespace pst::testing
