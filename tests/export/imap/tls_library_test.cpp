// Loading GnuTLS when the first connection is secured: the system's library
// gives every function, and a library that cannot be loaded or lacks a
// function gives an error naming it, without keeping a later load from
// working.
#include <gtest/gtest.h>

#include <string>

#include "export/imap/tls_library.h"

namespace pst {
namespace {

class TlsLibraryTest : public ::testing::Test {
protected:
    void TearDown() override { SetTlsLibraryFileForTests(""); }
};

TEST_F(TlsLibraryTest, LoadsTheSystemLibraryOnceWithEveryFunction) {
    std::string error;
    const TlsLibrary* tls = LoadTlsLibrary(error);
    ASSERT_NE(tls, nullptr) << error;
    EXPECT_TRUE(error.empty()) << error;
    // The table is read through: a function and the release variable.
    EXPECT_STREQ(tls->strerror(GNUTLS_E_SUCCESS), "Success.");
    EXPECT_EQ(tls->error_is_fatal(GNUTLS_E_AGAIN), 0);
    ASSERT_NE(tls->free_function, nullptr);
    EXPECT_NE(*tls->free_function, nullptr);
    EXPECT_EQ(LoadTlsLibrary(error), tls);
}

TEST_F(TlsLibraryTest, AFailedLoadNamesTheLibraryAndTheReason) {
    struct Case {
        const char* file;
        const char* reason;  // part of the message after the name
    };
    const Case cases[] = {
        {"libgnutls-missing.so.30", "cannot open shared object file"},
        // Loads, but is not GnuTLS.
        {"libz.so.1", "has no function gnutls_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SetTlsLibraryFileForTests(c.file);
        std::string error;
        EXPECT_EQ(LoadTlsLibrary(error), nullptr);
        EXPECT_NE(error.find(c.file), std::string::npos) << error;
        EXPECT_NE(error.find("GnuTLS"), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // The failure is not kept: the usual library loads next.
    SetTlsLibraryFileForTests("");
    std::string error;
    EXPECT_NE(LoadTlsLibrary(error), nullptr) << error;
}

}  // namespace
}  // namespace pst
