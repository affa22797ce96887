// GnuTLS, loaded when the first connection is secured rather than when a
// program starts: the library and the eight it needs cost every process of
// ours about 1.7 ms of loading, and only an IMAP save uses them. The table
// holds the library's functions that TlsConnection calls, typed from the
// library's own header.
#pragma once

#include <string>

#include <gnutls/gnutls.h>

namespace pst {

// The file name the dynamic loader is asked for (GnuTLS 3.x).
inline constexpr const char* kTlsLibraryFile = "libgnutls.so.30";

struct TlsLibrary {
    decltype(&::gnutls_certificate_allocate_credentials) certificate_allocate_credentials;
    decltype(&::gnutls_certificate_free_credentials) certificate_free_credentials;
    decltype(&::gnutls_certificate_set_x509_system_trust) certificate_set_x509_system_trust;
    decltype(&::gnutls_certificate_set_x509_trust_file) certificate_set_x509_trust_file;
    decltype(&::gnutls_certificate_verification_status_print) certificate_verification_status_print;
    decltype(&::gnutls_init) init;
    decltype(&::gnutls_deinit) deinit;
    decltype(&::gnutls_set_default_priority) set_default_priority;
    decltype(&::gnutls_credentials_set) credentials_set;
    decltype(&::gnutls_server_name_set) server_name_set;
    decltype(&::gnutls_session_set_verify_cert) session_set_verify_cert;
    decltype(&::gnutls_session_get_verify_cert_status) session_get_verify_cert_status;
    decltype(&::gnutls_transport_set_ptr) transport_set_ptr;
    decltype(&::gnutls_transport_set_push_function) transport_set_push_function;
    decltype(&::gnutls_transport_set_pull_function) transport_set_pull_function;
    decltype(&::gnutls_handshake) handshake;
    decltype(&::gnutls_record_get_direction) record_get_direction;
    decltype(&::gnutls_record_send) record_send;
    decltype(&::gnutls_record_recv) record_recv;
    decltype(&::gnutls_bye) bye;
    decltype(&::gnutls_error_is_fatal) error_is_fatal;
    decltype(&::gnutls_strerror) strerror;
    // The library's release function for what it allocated (a variable of
    // the library holding a function pointer, not a function).
    gnutls_free_function* free_function;
};

// The process's GnuTLS: loaded at the first call and kept to the end of the
// process. Null when it cannot be loaded, with error naming the library and
// the loader's reason; the next call tries again.
const TlsLibrary* LoadTlsLibrary(std::string& error);

// Tests only: the file name later loads ask for ("" for kTlsLibraryFile).
void SetTlsLibraryFileForTests(std::string file_name);

}  // namespace pst
