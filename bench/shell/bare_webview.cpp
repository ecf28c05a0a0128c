// The yardstick of scripts/bench_shell.sh: a bare WebKitGTK window loading the same built page
// from disk, with a script-message handler that answers every call at once. It has none of the
// program's start-up, store, asset table, policy or security checks.
// Usage: bench-bare-webview DIST_DIR   (env QUORIX_TEST_REPORT: JSON lines of answered calls and paints)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Set from the command line before the page is loaded, since serve puts it in front of every
// requested path.
std::string g_dist;
// Stays null when no report is asked for or the file cannot be opened; both message handlers check
// it before writing.
std::FILE* g_report = nullptr;

// Uses the wall clock, not a monotonic one, so that these times share a scale with the page's
// Date.now(), which also counts milliseconds since the Unix epoch. For example, 12 s and 345678901
// ns give 12345.
long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const char* type_of(const std::string& p) {
    auto ends = [&](const char* e) {
        // The length is compared first because the subtraction is unsigned and would wrap round
        // for a path shorter than the suffix.
        return p.size() >= std::strlen(e) && p.compare(p.size() - std::strlen(e), std::string::npos, e) == 0;
    };
    if (ends(".html"))
        return "text/html";
    if (ends(".js"))
        return "text/javascript";
    if (ends(".css"))
        return "text/css";
    if (ends(".svg"))
        return "image/svg+xml";
    if (ends(".png"))
        return "image/png";
    // Any other suffix, fonts for example, is served as plain bytes.
    return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    std::ifstream in(g_dist + path, std::ios::binary);
    if (!in) {
        // A path with no file behind it gets the index page, as single-page apps expect for their
        // own routes. path is changed too, so that type_of below reports text/html.
        path = "/index.html";
        in.open(g_dist + path, std::ios::binary);
    }
    std::stringstream ss;
    ss << in.rdbuf();
    // WebKit may read the stream after this function has returned, so the bytes live on the heap.
    // The stream does not own them, hence the null destroy function.
    auto* body = new std::string(ss.str());
    GInputStream* stream =
        g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()), nullptr);
    // Ties the string to the stream's lifetime: it is deleted when the last reference to the
    // stream goes, not earlier.
    g_object_set_data_full(G_OBJECT(stream), "body", body, [](gpointer p) { delete static_cast<std::string*>(p); });
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body->size()), type_of(path));
    // Drops only the reference held here; the request keeps its own while it reads.
    g_object_unref(stream);
}

// Every command gets the same successful envelope with an empty list, whatever was asked, so the
// time measured holds no work of a backend.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), R"({"ok":true,"value":[]})");
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    if (g_report) {
        std::fprintf(g_report, "{\"event\":\"reply\",\"wall_ms\":%lld}\n", now_ms());
        // Flushed line by line, so a script can follow the report while the window is open, and
        // lines are kept if the process is killed.
        std::fflush(g_report);
    }
    // TRUE tells WebKit that the reply has been dealt with here.
    return TRUE;
}

// The same first-paint report as the program's test build writes.
constexpr const char* PAINT_SCRIPT = R"JS(
// The first frame once the document is parsed (the frame index.html draws before the page's script
// has run): the frame after the next animation frame.
document.addEventListener('DOMContentLoaded', () => requestAnimationFrame(() => setTimeout(() =>
  window.webkit.messageHandlers.quorixTest.postMessage(JSON.stringify(
    {event: 'paint', name: 'first-frame', at: Date.now()})))));
// The page's first contentful paint (text drawn) as the engine times it (wall clock, ms).
try {
  new PerformanceObserver((list) => {
    for (const e of list.getEntries())
      window.webkit.messageHandlers.quorixTest.postMessage(JSON.stringify(
        {event: 'paint', name: e.name, at: Math.round(performance.timeOrigin + e.startTime)}));
  }).observe({type: 'paint', buffered: true});
} catch (e) {}
)JS";

// The page has already made its message a JSON string, so it is written out as one line unchanged.
// The converted text is a new allocation and is freed even when no report is open.
void on_paint_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    if (g_report && text) {
        std::fprintf(g_report, "%s\n", text);
        std::fflush(g_report);
    }
    g_free(text);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    g_dist = argv[1];
    // Opened for appending, so earlier lines in the file are kept.
    if (const char* p = std::getenv("QUORIX_TEST_REPORT"))
        g_report = std::fopen(p, "a");
    gtk_init(nullptr, nullptr);
    WebKitWebContext* web = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web, "quorix", serve, nullptr, nullptr);
    // Pages of a custom scheme are not secure contexts by default; this gives the page the web
    // features that are limited to such contexts.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web), "quorix");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorix", nullptr);
    // The detail after the double colon must equal the name the handler was registered under, or
    // on_message is not called. The same holds for quorixTest below.
    g_signal_connect(content, "script-message-with-reply-received::quorix", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "quorixTest");
    g_signal_connect(content, "script-message-received::quorixTest", G_CALLBACK(on_paint_message), nullptr);
    // Injected at document start so that its listener is in place before DOMContentLoaded fires.
    WebKitUserScript* paint = webkit_user_script_new(PAINT_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, paint);
    webkit_user_script_unref(paint);
    // Both properties can be set only at construction, so the view is made with g_object_new.
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Loading comes after the scheme, the handlers and the script are in place, as the page uses
    // them from its first moment. The path here is "/", which serve turns into index.html.
    webkit_web_view_load_uri(view, "quorix://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
