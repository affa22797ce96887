/*
 * Turns the mail-server login page's fields into checks, a port number, an ImapLogin and saved
 * profile values. TestImapLoginForm runs the field checks first, then refuses a login whose port
 * is 0, and only then calls TestImapLogin on the given connector. Because of that port test, the
 * login passed in must be built by MakeImapLogin from the same form. WriteImapLoginProfile stores
 * the folder prefix, the folder root and the delete mode; the password stays in the form and the
 * login only.
 */
#include "dialogs/logic/imap_login_form.h"

#include <charconv>

#include "dialogs/logic/save_wizard_state.h"
#include "platform/ascii_text.h"

namespace pst {
namespace {

}  // namespace

std::optional<std::string> CheckImapLoginFields(const ImapLoginForm& form) {
    if (form.user.empty()) return kPleaseProvideLoginId;
    if (form.password.empty()) return kPleaseProvidePassword;
    if (form.use_folder && form.folder.empty()) return kPleaseProvideFolderName;
    if (TrimAscii(form.host).empty()) return kPleaseProvideServerName;
    if (TrimAscii(form.port_text).empty()) return kPleaseProvidePort;
    return std::nullopt;
}

int ParseImapPort(std::string_view text) {
    text = TrimAscii(text);
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The whole trimmed text must parse: "993" gives 993, "99x" stops at 'x' and gives 0, "70000"
    // parses but is over 65535 and gives 0, and empty text fails with an error and gives 0.
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) return 0;
    return port;
}

ImapLogin MakeImapLogin(const ImapLoginForm& form, const ImapLoginServices& services,
                        std::chrono::milliseconds timeout, AbortPollFn abort_poll) {
    ImapLogin login;
    login.server.host = std::string(TrimAscii(form.host));
    // A rejected port text becomes 0 here, which TestImapLoginForm catches before any connection
    // is made.
    login.server.port = static_cast<std::uint16_t>(ParseImapPort(form.port_text));
    login.server.tls_mode = ImapTlsMode::Auto;
    login.server.timeout = timeout;
    login.server.abort_poll = std::move(abort_poll);
    login.server.extra_ca_file = services.extra_ca_file;
    login.user = form.user;
    login.password = form.password;
    return login;
}

ImapLoginTestResult TestImapLoginForm(ImapConnector& connector, const ImapLoginForm& form, const ImapLogin& login) {
    ImapLoginTestResult result;
    if (auto message = CheckImapLoginFields(form)) {
        result.message = *message;
        return result;
    }
    if (login.server.port == 0) {
        result.message = std::string(kImapConnectFailedMessage) + "\r\nThe port must be a number from 1 to 65535.";
        return result;
    }
    result.message = TestImapLogin(connector, login);
    result.passed = result.message.empty();
    // An empty message means the test passed; a cancel is recognised only from the connector's
    // last error kind, and its message is then cleared so nothing is shown.
    result.cancelled = !result.passed && connector.LastError().kind == ImapFailure::Cancelled;
    if (result.cancelled) result.message.clear();
    return result;
}

int ImapLoginDeleteMode(const ImapLoginForm& form) {
    // With several flags set the highest mode wins because deleted_only is tested first; with none
    // set the result is 0.
    if (form.deleted_only) return 3;
    if (form.without_deleted) return 2;
    if (form.all_items) return 1;
    return 0;
}

void WriteImapLoginProfile(SettingsStore& profile, const ImapLoginForm& form) {
    // With the folder box unchecked an empty prefix is stored even if folder text remains in the
    // form.
    profile.SetString(kProfileFolderPrefix, kProfileFolderPrefix, form.use_folder ? form.folder : std::string());
    profile.SetString(kProfileFolderRoot, kProfileFolderRoot, form.top_folder);
    profile.SetInt(kProfileDeleteMode, kProfileDeleteMode, ImapLoginDeleteMode(form));
}

std::string ImapLoginHelpLine(std::string_view account_label) {
    return "Please put login details in the following fields to export to " + std::string(account_label) + ".";
}

// 0 gives "" and 993 gives "993".
std::string DefaultPortText(int port) { return port == 0 ? std::string() : std::to_string(port); }

}  // namespace pst
