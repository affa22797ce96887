// pst-print-helper PRIVATE_FOLDER
//
// Prints items' MHTML files to print files with WebKitGTK's print operation
// ("Print to File"): the page of export/pdf/print_page.h, with the item's header
// lines, its body and its inline images. One program serves a whole save:
// it reads print requests from standard input, one line each, and answers
// each with one line on standard output (export/pdf/print_helper_protocol.h); it
// ends at the end of its input. GTK, WebKit and WebKit's web process start
// once and one web view prints every page in turn.
//
// Scripts are off and each page's security policy forbids every load from
// outside it; navigation away from a page is refused. Needs a display (an X
// server or Xvfb).
//
// GTK's file printer adds every file it prints to the user's list of
// recently used files (recently-used.xbel in the user's data folder), and
// turning that list off (gtk-recent-files-enabled) empties the user's list.
// So GTK is given PRIVATE_FOLDER, a folder of the caller's own, as the user's
// data folder: GLib reads that folder from XDG_DATA_HOME once and keeps it;
// the variable is then put back, so that fonts and WebKit's web process
// still find the user's own folders.
//
// The print file is PDF: this WebKitGTK prints only PDF data to GTK's file
// printer (asked for PostScript it finishes without writing anything). The
// converter then makes the saved PDF from it with Ghostscript, which reads
// PDF as it reads PostScript.
//
// A request whose message file cannot be read or is no MIME message is
// answered "failed" and the program goes on. When loading or printing a page
// fails or overruns its time, the answer is "failed" and the program ends
// (status 1), so the next job starts on a fresh web view in a new program.
// Status 3: no display; 0: end of input.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "export/pdf/print_helper_protocol.h"
#include "export/pdf/print_page.h"
#include "platform/failure_reason.h"

namespace {

constexpr std::uintmax_t kMaxInputSize = std::uintmax_t{256} << 20;
constexpr std::size_t kMaxRequestSize = 64 * 1024;
constexpr guint kPrintTimeLimitSeconds = 100;

struct PrintServer {
    int answer_fd = -1;
    WebKitWebView* view = nullptr;
    std::string input;  // request bytes not yet taken
    bool input_ended = false;
    int exit_status = 0;

    // The job in progress.
    bool busy = false;
    bool page_loaded = false;
    bool printing = false;
    std::string output_uri;
    std::string error;
    guint time_limit_source = 0;
    WebKitPrintOperation* operation = nullptr;
};

void StartNextJob(PrintServer& server);

void Answer(PrintServer& server, const pst::PrintJobAnswer& answer) {
    const std::string line = pst::FormatPrintJobAnswer(answer) + "\n";
    for (std::size_t written = 0; written < line.size();) {
        const ssize_t n = ::write(server.answer_fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Nobody reads the answers any more.
            server.exit_status = 1;
            gtk_main_quit();
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

// Ends the job in progress. After a failed load or print the program ends
// rather than trust the web view with another page.
void FinishJob(PrintServer& server, bool printed, const std::string& error) {
    if (!server.busy) return;
    server.busy = false;
    if (server.time_limit_source != 0) g_source_remove(server.time_limit_source);
    server.time_limit_source = 0;
    const std::string reason = server.error.empty() ? error : server.error;
    Answer(server, {printed, printed ? std::string() : reason});
    if (!printed) {
        std::fprintf(stderr, "%s\n", reason.c_str());
        server.exit_status = 1;
        gtk_main_quit();
        return;
    }
    StartNextJob(server);
}

void OnPrintFailed(WebKitPrintOperation*, GError* error, gpointer data) {
    auto& server = *static_cast<PrintServer*>(data);
    if (server.error.empty()) server.error = std::string("printing failed: ") + (error ? error->message : "unknown");
}

void OnPrintFinished(WebKitPrintOperation*, gpointer data) {
    auto& server = *static_cast<PrintServer*>(data);
    FinishJob(server, server.error.empty(), server.error);
}

void Print(PrintServer& server) {
    server.printing = true;
    GtkPrintSettings* settings = gtk_print_settings_new();
    // GTK's file printer, under its untranslated name (messages are kept in
    // the C locale, see main).
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, server.output_uri.c_str());
    // The previous job's operation has finished.
    if (server.operation) g_object_unref(server.operation);
    server.operation = webkit_print_operation_new(server.view);
    webkit_print_operation_set_print_settings(server.operation, settings);
    g_signal_connect(server.operation, "failed", G_CALLBACK(OnPrintFailed), &server);
    g_signal_connect(server.operation, "finished", G_CALLBACK(OnPrintFinished), &server);
    webkit_print_operation_print(server.operation);
    g_object_unref(settings);
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& server = *static_cast<PrintServer*>(data);
    if (event == WEBKIT_LOAD_FINISHED && server.busy && !server.printing) {
        server.page_loaded = true;
        Print(server);
    }
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    auto& server = *static_cast<PrintServer*>(data);
    if (server.busy && !server.page_loaded) {
        FinishJob(server, false, std::string("the page did not load: ") + (error ? error->message : ""));
    }
    return TRUE;
}

// Only the job's own page is shown: links, refreshes and new windows are
// refused, and nothing at all is loaded between jobs.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    const auto& server = *static_cast<const PrintServer*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (!server.busy || server.page_loaded))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

gboolean OnTimeLimit(gpointer data) {
    auto& server = *static_cast<PrintServer*>(data);
    server.time_limit_source = 0;
    FinishJob(server, false, "no result within the time limit");
    return G_SOURCE_REMOVE;
}

// Reads the message file and builds its page; false with why when it cannot.
bool ReadPage(const std::filesystem::path& message_file, std::string& page, std::string& why) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(message_file, error);
    std::ifstream in(message_file, std::ios::binary);
    if (error || size > kMaxInputSize || !in) {
        why = "cannot read " + message_file.string();
        return false;
    }
    const std::string mime_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::optional<std::string> built;
    try {
        built = pst::BuildPrintPage(mime_text, why);
    } catch (const std::exception& failure) {
        // This message's job ends; the helper goes on with the next one.
        why = pst::JobFailureReason(failure);
        return false;
    }
    if (!built) return false;
    page = std::move(*built);
    return true;
}

// Takes the next whole request line, if one has come, and starts its job;
// after the last request of an ended input, ends the program.
void StartNextJob(PrintServer& server) {
    while (!server.busy) {
        const std::size_t end = server.input.find('\n');
        if (end == std::string::npos) {
            if (server.input_ended) gtk_main_quit();
            return;
        }
        const std::string line = server.input.substr(0, end);
        server.input.erase(0, end + 1);
        const std::optional<pst::PrintJobRequest> request = pst::ParsePrintJobRequest(line);
        if (!request) {
            Answer(server, {false, "not a print request"});
            continue;
        }
        std::string page, why;
        if (!ReadPage(request->message_file, page, why)) {
            Answer(server, {false, why});
            continue;
        }
        std::error_code error;
        const std::filesystem::path print_file = std::filesystem::absolute(request->print_file, error);
        gchar* uri = error ? nullptr : g_filename_to_uri(print_file.c_str(), nullptr, nullptr);
        if (!uri) {
            Answer(server, {false, "bad print file path"});
            continue;
        }
        server.output_uri = uri;
        g_free(uri);
        server.busy = true;
        server.page_loaded = false;
        server.printing = false;
        server.error.clear();
        server.time_limit_source = g_timeout_add_seconds(kPrintTimeLimitSeconds, OnTimeLimit, &server);
        GBytes* bytes = g_bytes_new(page.data(), page.size());
        webkit_web_view_load_bytes(server.view, bytes, "text/html", "UTF-8", nullptr);
        g_bytes_unref(bytes);
    }
}

gboolean OnRequestInput(gint fd, GIOCondition, gpointer data) {
    auto& server = *static_cast<PrintServer*>(data);
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
    if (n <= 0) {
        // End of input: the save is over once the requests read are served.
        server.input_ended = true;
        StartNextJob(server);
        return G_SOURCE_REMOVE;
    }
    server.input.append(buffer, static_cast<std::size_t>(n));
    if (server.input.size() > kMaxRequestSize && server.input.find('\n') == std::string::npos) {
        std::fprintf(stderr, "a request beyond any size the protocol knows\n");
        server.exit_status = 1;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    StartNextJob(server);
    return G_SOURCE_CONTINUE;
}

// Points GLib's user data folder (and so GTK's recently used files) to
// folder, leaving XDG_DATA_HOME as it was for everything else.
bool UsePrivateDataFolder(const char* folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return false;
    const char* user_value = g_getenv("XDG_DATA_HOME");
    const std::string saved = user_value ? user_value : "";
    g_setenv("XDG_DATA_HOME", folder, TRUE);
    const bool taken = std::filesystem::path(g_get_user_data_dir()) == std::filesystem::path(folder);
    if (user_value) {
        g_setenv("XDG_DATA_HOME", saved.c_str(), TRUE);
    } else {
        g_unsetenv("XDG_DATA_HOME");
    }
    return taken;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !std::filesystem::path(argv[1]).is_absolute()) {
        std::fprintf(stderr, "usage: pst-print-helper PRIVATE_FOLDER (print requests on standard input)\n");
        return 2;
    }
    if (!UsePrivateDataFolder(argv[1])) {
        std::fprintf(stderr, "cannot use %s as the private folder\n", argv[1]);
        return 2;
    }
    PrintServer server;
    // Answers go to the original standard output only; anything a library
    // writes to standard output goes to the log with standard error.
    server.answer_fd = ::dup(1);
    if (server.answer_fd < 0 || ::dup2(2, 1) < 0) {
        std::fprintf(stderr, "no answer channel\n");
        return 2;
    }

    // The user's locale for text and paper size, but GTK's messages (and so
    // the file printer's name) untranslated.
    gtk_disable_setlocale();
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_MESSAGES, "C");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display: the print helper needs an X server\n");
        return 3;
    }
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, FALSE);
    webkit_settings_set_enable_javascript_markup(settings, FALSE);
    webkit_settings_set_auto_load_images(settings, TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_print_backgrounds(settings, TRUE);
    // Printed pages need no GPU compositing (no GL start-up).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    server.view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 1000);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(server.view));
    gtk_widget_show_all(window);

    g_signal_connect(server.view, "decide-policy", G_CALLBACK(OnDecidePolicy), &server);
    g_signal_connect(server.view, "load-changed", G_CALLBACK(OnLoadChanged), &server);
    g_signal_connect(server.view, "load-failed", G_CALLBACK(OnLoadFailed), &server);
    g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnRequestInput, &server);
    gtk_main();

    if (server.time_limit_source != 0) g_source_remove(server.time_limit_source);
    if (server.operation) g_object_unref(server.operation);
    gtk_widget_destroy(window);
    g_object_unref(settings);
    g_object_unref(context);
    return server.exit_status;
}
