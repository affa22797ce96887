// pst-print-helper MHTML_FILE PRINT_FILE
//
// Prints an item's MHTML file to a file with WebKitGTK's print operation
// ("Print to File"): the page of export/print_page.h, with the
// item's header lines, its body and its inline images. Scripts are off and
// the page's security policy forbids every load from outside it; navigation
// away from the page is refused. Needs a display (an X server or Xvfb).
//
// The print file is PDF: this WebKitGTK prints only PDF data to GTK's file
// printer (asked for PostScript it finishes without writing anything). The
// converter then makes the saved PDF from it with Ghostscript, which reads
// PDF as it reads PostScript.
//
// Exit status: 0 printed, 1 rendering or printing failed, 2 bad arguments or
// unreadable input, 3 no display.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "export/print_page.h"

namespace {

constexpr std::uintmax_t kMaxInputSize = std::uintmax_t{256} << 20;
constexpr guint kPrintTimeLimitSeconds = 100;

struct Job {
    WebKitWebView* view = nullptr;
    std::string output_uri;
    bool page_loaded = false;
    bool printing = false;
    int status = 1;
    std::string error;
};

void Finish(Job& job, int status, const std::string& error) {
    job.status = status;
    if (!error.empty() && job.error.empty()) job.error = error;
    gtk_main_quit();
}

void OnPrintFailed(WebKitPrintOperation*, GError* error, gpointer data) {
    static_cast<Job*>(data)->error = std::string("printing failed: ") + (error ? error->message : "unknown");
}

void OnPrintFinished(WebKitPrintOperation*, gpointer data) {
    Job& job = *static_cast<Job*>(data);
    Finish(job, job.error.empty() ? 0 : 1, {});
}

void Print(Job& job) {
    job.printing = true;
    GtkPrintSettings* settings = gtk_print_settings_new();
    // GTK's file printer, under its untranslated name (messages are kept in
    // the C locale, see main).
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, job.output_uri.c_str());
    WebKitPrintOperation* operation = webkit_print_operation_new(job.view);
    webkit_print_operation_set_print_settings(operation, settings);
    g_signal_connect(operation, "failed", G_CALLBACK(OnPrintFailed), &job);
    g_signal_connect(operation, "finished", G_CALLBACK(OnPrintFinished), &job);
    webkit_print_operation_print(operation);
    g_object_unref(settings);
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    Job& job = *static_cast<Job*>(data);
    if (event == WEBKIT_LOAD_FINISHED && !job.printing) {
        job.page_loaded = true;
        Print(job);
    }
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    Job& job = *static_cast<Job*>(data);
    if (!job.page_loaded) Finish(job, 1, std::string("the page did not load: ") + (error ? error->message : ""));
    return TRUE;
}

// Only the page itself is shown: links, refreshes and new windows are refused.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    const Job& job = *static_cast<const Job*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && job.page_loaded)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

gboolean OnTimeLimit(gpointer data) {
    Finish(*static_cast<Job*>(data), 1, "no result within the time limit");
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pst-print-helper MHTML_FILE PRINT_FILE\n");
        return 2;
    }
    const std::filesystem::path input(argv[1]);
    const std::filesystem::path output = std::filesystem::absolute(argv[2]);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(input, error);
    std::ifstream in(input, std::ios::binary);
    if (error || size > kMaxInputSize || !in) {
        std::fprintf(stderr, "cannot read %s\n", input.c_str());
        return 2;
    }
    const std::string mime_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string why;
    const std::optional<std::string> page = pst::BuildPrintPage(mime_text, why);
    if (!page) {
        std::fprintf(stderr, "%s\n", why.c_str());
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

    Job job;
    gchar* uri = g_filename_to_uri(output.c_str(), nullptr, nullptr);
    if (!uri) {
        std::fprintf(stderr, "bad output path\n");
        return 2;
    }
    job.output_uri = uri;
    g_free(uri);

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, FALSE);
    webkit_settings_set_enable_javascript_markup(settings, FALSE);
    webkit_settings_set_auto_load_images(settings, TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_print_backgrounds(settings, TRUE);
    // A page printed once needs no GPU compositing (no GL start-up).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    job.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 1000);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(job.view));
    gtk_widget_show_all(window);

    g_signal_connect(job.view, "decide-policy", G_CALLBACK(OnDecidePolicy), &job);
    g_signal_connect(job.view, "load-changed", G_CALLBACK(OnLoadChanged), &job);
    g_signal_connect(job.view, "load-failed", G_CALLBACK(OnLoadFailed), &job);
    g_timeout_add_seconds(kPrintTimeLimitSeconds, OnTimeLimit, &job);

    GBytes* bytes = g_bytes_new(page->data(), page->size());
    webkit_web_view_load_bytes(job.view, bytes, "text/html", "UTF-8", nullptr);
    g_bytes_unref(bytes);
    gtk_main();

    if (job.status != 0) std::fprintf(stderr, "%s\n", job.error.c_str());
    gtk_widget_destroy(window);
    g_object_unref(settings);
    g_object_unref(context);
    return job.status;
}
