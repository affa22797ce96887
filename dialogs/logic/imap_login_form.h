// The mail-server login page's rules apart from its window: the checks of
// Finish in their order, the port text, the connection and login test, and
// the profile values the page writes. The password is kept only in memory
// for the save; nothing here writes it anywhere.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "export/imap/imap_connector.h"
#include "export/imap/imap_session.h"
#include "platform/abort_poll.h"
#include "platform/settings_store.h"

namespace pst {

inline constexpr const char* kPleaseProvideLoginId = "Please provide Login Id";
inline constexpr const char* kPleaseProvidePassword = "Please provide password";
inline constexpr const char* kPleaseProvideFolderName = "Please provide folder name.";
inline constexpr const char* kPleaseProvideServerName = "Please provide server name";
inline constexpr const char* kPleaseProvidePort = "Please provide port";

// The longest the connection test waits for the server at any one step.
inline constexpr std::chrono::milliseconds kImapLoginTestTimeout{20000};

// What the user typed and chose on the page.
struct ImapLoginForm {
    std::string user;
    std::string password;
    std::string host;
    std::string port_text;
    bool use_folder = false;  // "Save all data to following folder ..."
    std::string folder;
    std::string top_folder;   // "Exclude the following \"Top of personal folder\" ..."
    bool all_items = true;    // the three "Saving Preferences"
    bool without_deleted = false;
    bool deleted_only = false;
};

// How the page reaches a server. The program uses the TLS connector and the
// system's trusted certificates; tests give a fake connector or one more
// trusted certificate (a test server's own). Never set from a file or the
// profile.
struct ImapLoginServices {
    std::function<std::unique_ptr<ImapConnector>()> make_connector;  // empty: the TLS connector
    std::filesystem::path extra_ca_file;                           // tests only
    std::chrono::milliseconds test_timeout = kImapLoginTestTimeout;
};

// The checks of Finish before anything is sent, in order: login, password,
// folder name (when its box is checked), server, port. The message to show,
// or nothing.
std::optional<std::string> CheckImapLoginFields(const ImapLoginForm& form);

// The port of the port text: a number from 1 to 65535, else 0 (which fails
// at the connection test).
int ParseImapPort(std::string_view text);

// The server and login the test and the save use: TLS as the port says
// (implicit on 993, STARTTLS required elsewhere), the given time-out.
ImapLogin MakeImapLogin(const ImapLoginForm& form, const ImapLoginServices& services,
                        std::chrono::milliseconds timeout, AbortPollFn abort_poll);

struct ImapLoginTestResult {
    bool passed = false;
    bool cancelled = false;  // the abort poll stopped the test: nothing to show
    std::string message;     // what to show when it did not pass and was not cancelled
};

// Finish's checks and the connection test: the field checks, then a
// connection and a login (each wait bounded by the login's time-out and
// polling its abort poll), then a logout. A port that is no number fails
// as a connection failure without contacting anything.
ImapLoginTestResult TestImapLoginForm(ImapConnector& connector, const ImapLoginForm& form, const ImapLogin& login);

// "saveDeleteditems": 3 deleted only, 2 without deleted, 1 all, 0 none chosen.
int ImapLoginDeleteMode(const ImapLoginForm& form);

// The three save settings of a passed test: "folderprefix" (the folder when
// its box is checked, else empty), "strFolderRoot" and "saveDeleteditems".
void WriteImapLoginProfile(SettingsStore& profile, const ImapLoginForm& form);

// The page's top help line for an account.
std::string ImapLoginHelpLine(std::string_view account_label);
// The port field's text for a default port: empty for 0.
std::string DefaultPortText(int port);

}  // namespace pst
