// The GUI tests' main: starts a virtual display of its own (Xvfb),
// gives the process its own runtime and config folders, starts wx without
// a main loop, and turns wx asserts and critical GTK messages into test
// failures.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include "app/main_frame.h"
#include "app/recovery_app.h"
#include "gui/gui_harness.h"
#include "support/virtual_display.h"

wxIMPLEMENT_APP_NO_MAIN(pst::CRecoveryApp);

namespace {

void ReportAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "wx assert in " << func.utf8_string() << ": " << cond.utf8_string() << " " << msg.utf8_string();
}

// Every critical message of GTK and GLib fails the test that caused it: it
// marks a widget used wrongly (a size below its minimum, a destroyed
// widget, a missing image). Warnings are recorded for the tests that look
// for none (gui::TakeGtkMessages). The message is still printed as usual.
GLogWriterOutput FailOnCriticalMessage(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    if ((level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) != 0) {
        std::string domain = "?", message;
        for (gsize i = 0; i < count; ++i) {
            const auto text = [&] {
                return fields[i].length < 0 ? std::string(static_cast<const char*>(fields[i].value))
                                            : std::string(static_cast<const char*>(fields[i].value),
                                                          static_cast<std::size_t>(fields[i].length));
            };
            if (std::string_view(fields[i].key) == "GLIB_DOMAIN") domain = text();
            if (std::string_view(fields[i].key) == "MESSAGE") message = text();
        }
        pst::gui::RecordGtkMessage(domain + ": " + message);
        if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) != 0) {
            ADD_FAILURE() << "critical message from " << domain << ": " << message;
        }
    }
    return g_log_writer_default(level, fields, count, data);
}

std::string MakeFolder(const char* name) {
    std::string pattern = std::string("/tmp/pstr-gui-") + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return "/tmp";
    return pattern;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    g_log_set_writer_func(FailOnCriticalMessage, nullptr, nullptr);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    // Always on a virtual display of its own, never on the user's desktop.
    // Xvfb picks a free display number itself (-displayfd), so test
    // processes can run side by side without racing for one.
    pid_t server = 0;
    pid_t window_manager = 0;
    if (std::getenv("PSTR_GUI_WRAPPED") == nullptr) {
        ::setenv("PSTR_GUI_WRAPPED", "1", 1);
        // PSTR_GUI_SCREEN picks another screen size (the small-screen runs).
        const char* screen = std::getenv("PSTR_GUI_SCREEN");
        server = pst::testing::StartVirtualDisplay(screen != nullptr && screen[0] != '\0' ? screen : "1400x900x24");
        if (server <= 0) {
            std::fprintf(stderr, "could not start Xvfb\n");
            return 1;
        }
        // PSTR_GUI_WINDOW_MANAGER=openbox runs the tests under a window
        // manager, as on a desktop.
        const char* manager = std::getenv("PSTR_GUI_WINDOW_MANAGER");
        if (manager != nullptr && std::string_view(manager) == "openbox") {
            window_manager = pst::testing::StartWindowManager();
            if (window_manager <= 0) {
                std::fprintf(stderr, "could not start openbox\n");
                pst::testing::StopVirtualDisplay(server);
                return 1;
            }
        }
    }

    const std::string runtime = MakeFolder("run");
    const std::string config = MakeFolder("config");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // GTK keeps its settings (the file chooser's) in memory, not in a
    // desktop settings service the virtual display lacks.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    wxSetAssertHandler(ReportAssert);
    int wx_argc = 1;
    char* wx_argv[] = {argv[0], nullptr};
    if (!wxEntryStart(wx_argc, wx_argv)) {
        std::fprintf(stderr, "wx could not start (no display?)\n");
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    if (wxTheApp != nullptr && wxGetApp().Frame() != nullptr) wxGetApp().Frame()->Destroy();
    wxTheApp->OnExit();
    wxEntryCleanup();
    std::error_code error;
    std::filesystem::remove_all(runtime, error);
    std::filesystem::remove_all(config, error);
    pst::testing::StopWindowManager(window_manager);
    pst::testing::StopVirtualDisplay(server);
    return result;
}
