/*
 * Loads GnuTLS on first need and binds the functions TlsConnection calls into a TlsLibrary table.
 * One process-wide state, guarded by a mutex, remembers which file the current table came from.
 * LoadTlsLibrary hands back that table while the requested file name is unchanged; otherwise it
 * opens the file, binds every symbol and records the new table. SetTlsLibraryFileForTests only
 * changes the requested name, so the next load binds afresh while earlier tables stay owned by the
 * state.
 */
#include "export/imap/tls_library.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/library_symbols.h"

namespace pst {
namespace {

// loaded points at the last table pushed into tables, and loaded_from is the file name it was
// bound from; the pair is read and written only while mutex is held.
struct TlsLibraryState {
    std::mutex mutex;
    std::string file_name = kTlsLibraryFile;
    const TlsLibrary* loaded = nullptr;
    std::string loaded_from;
    // Every table made stays valid to the end of the process: a connection
    // keeps a pointer to the one it started with.
    std::vector<std::unique_ptr<TlsLibrary>> tables;
};

// A function-local static is built once, on first use, in a thread-safe way, so a load never meets
// a state that has not been constructed yet.
TlsLibraryState& TlsLibraryProcessState() {
    static TlsLibraryState state;
    return state;
}

// Every binding runs even after one has failed. The table is returned only when missing stays
// empty, so a caller never gets a partly filled table.
std::unique_ptr<TlsLibrary> BindTlsLibrary(void* handle, std::string& missing) {
    auto table = std::make_unique<TlsLibrary>();
    TlsLibrary& t = *table;
    BindLibrarySymbol(handle, "gnutls_certificate_allocate_credentials", t.certificate_allocate_credentials, missing);
    BindLibrarySymbol(handle, "gnutls_certificate_free_credentials", t.certificate_free_credentials, missing);
    BindLibrarySymbol(handle, "gnutls_certificate_set_x509_system_trust", t.certificate_set_x509_system_trust, missing);
    BindLibrarySymbol(handle, "gnutls_certificate_set_x509_trust_file", t.certificate_set_x509_trust_file, missing);
    BindLibrarySymbol(handle, "gnutls_certificate_verification_status_print", t.certificate_verification_status_print,
                      missing);
    BindLibrarySymbol(handle, "gnutls_init", t.init, missing);
    BindLibrarySymbol(handle, "gnutls_deinit", t.deinit, missing);
    BindLibrarySymbol(handle, "gnutls_set_default_priority", t.set_default_priority, missing);
    BindLibrarySymbol(handle, "gnutls_credentials_set", t.credentials_set, missing);
    BindLibrarySymbol(handle, "gnutls_server_name_set", t.server_name_set, missing);
    BindLibrarySymbol(handle, "gnutls_session_set_verify_cert", t.session_set_verify_cert, missing);
    BindLibrarySymbol(handle, "gnutls_session_get_verify_cert_status", t.session_get_verify_cert_status, missing);
    BindLibrarySymbol(handle, "gnutls_transport_set_ptr", t.transport_set_ptr, missing);
    BindLibrarySymbol(handle, "gnutls_transport_set_push_function", t.transport_set_push_function, missing);
    BindLibrarySymbol(handle, "gnutls_transport_set_pull_function", t.transport_set_pull_function, missing);
    BindLibrarySymbol(handle, "gnutls_handshake", t.handshake, missing);
    BindLibrarySymbol(handle, "gnutls_record_get_direction", t.record_get_direction, missing);
    BindLibrarySymbol(handle, "gnutls_record_send", t.record_send, missing);
    BindLibrarySymbol(handle, "gnutls_record_recv", t.record_recv, missing);
    BindLibrarySymbol(handle, "gnutls_bye", t.bye, missing);
    BindLibrarySymbol(handle, "gnutls_error_is_fatal", t.error_is_fatal, missing);
    BindLibrarySymbol(handle, "gnutls_strerror", t.strerror, missing);
    BindLibrarySymbol(handle, "gnutls_free", t.free_function, missing);
    if (!missing.empty()) return nullptr;
    return table;
}

}  // namespace

const TlsLibrary* LoadTlsLibrary(std::string& error) {
    TlsLibraryState& state = TlsLibraryProcessState();
    std::lock_guard lock(state.mutex);
    // The same file as the last load reuses its table without reopening anything. A name changed
    // for tests falls through and binds a new table.
    if (state.loaded != nullptr && state.loaded_from == state.file_name) return state.loaded;

    // Kept loaded to the end: the library's global state (its random
    // generator, the system's trust store) is set up once per process.
    std::string reason;
    void* handle = OpenLibrary(state.file_name, reason);
    if (handle == nullptr) {
        error = "Cannot load the TLS library " + state.file_name + " (GnuTLS): " + reason;
        return nullptr;
    }
    std::string missing;
    std::unique_ptr<TlsLibrary> table = BindTlsLibrary(handle, missing);
    // The handle is closed only when binding fails. A handle whose table was bound is never
    // closed, which keeps the library's global state alive.
    if (!table) {
        ::dlclose(handle);
        error = "The TLS library " + state.file_name + " (GnuTLS) has no function " + missing + ".";
        return nullptr;
    }
    // An earlier table stays in tables, so connections that still hold a pointer to it keep a
    // valid one.
    state.loaded = table.get();
    state.loaded_from = state.file_name;
    state.tables.push_back(std::move(table));
    return state.loaded;
}

void SetTlsLibraryFileForTests(std::string file_name) {
    TlsLibraryState& state = TlsLibraryProcessState();
    std::lock_guard lock(state.mutex);
    // An empty name restores kTlsLibraryFile for later loads.
    state.file_name = file_name.empty() ? std::string(kTlsLibraryFile) : std::move(file_name);
}

}  // namespace pst
