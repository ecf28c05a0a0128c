// The desktop window: GTK 3 + WebKitGTK 4.1 showing the embedded page from quorix://localhost/,
// with the page's calls carried by a script-message handler with reply.
#include "app/gtk_host.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

#include "app/app_config.hpp"
#include "app/page_bridge.hpp"

namespace quorix::app {

namespace {

using json = nlohmann::ordered_json;

// ---- test report (test builds only) ------------------------------------------------------------
// Tests and the benchmark script read what happened in the window from a file of JSON lines: the
// answered calls, policy violations, the page's content and a screenshot.
#ifdef QUORIX_TEST_HOOKS
struct TestReport {
    std::mutex mutex;
    std::FILE* file = nullptr;
    std::string screenshot;
    bool snapshot_taken = false;
    bool first_reply_seen = false;

    static long long now_ms() {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    void write(json event) {
        std::lock_guard lk(mutex);
        if (!file)
            return;
        event["wall_ms"] = now_ms();
        auto line = event.dump(-1, ' ', false, json::error_handler_t::replace);
        std::fprintf(file, "%s\n", line.c_str());
        std::fflush(file);
    }
};
TestReport* test_report() {
    static TestReport* r = [] {
        auto* t = new TestReport;
        if (const char* p = std::getenv("QUORIX_TEST_REPORT"))
            t->file = std::fopen(p, "a");
        if (const char* s = std::getenv("QUORIX_TEST_SCREENSHOT"))
            t->screenshot = s;
        return t;
    }();
    return r->file ? r : nullptr;
}

// Injected by the host (never page text): reports policy violations and, once asked, what the
// page shows.
constexpr const char* TEST_SCRIPT = R"JS(
document.addEventListener('securitypolicyviolation', (e) => {
  window.webkit.messageHandlers.quorixTest.postMessage(JSON.stringify(
    {event: 'csp', directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample}));
});
)JS";

constexpr const char* PROBE_SCRIPT = R"JS(
(() => {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob(['\ufeffpage,total\n1,2\n'], {type: 'text/csv'}));
  a.download = 'quorix-probe.csv';
  document.body.appendChild(a);
  a.click();
  window.open('https://example.invalid/popup');
  setTimeout(() => { location.href = 'file:///etc/hostname'; }, 100);
  setTimeout(() => { location.href = 'https://example.invalid/'; }, 300);
  // Collects channel messages unless the page already receives them itself.
  if (!Object.getOwnPropertyDescriptor(window, '__quorixChannel')) {
    window.__probeChannel = [];
    window.__quorixChannel = (id, index, message) => window.__probeChannel.push([id, index, JSON.parse(message)]);
  }
})();
)JS";

constexpr const char* PROBE_RESULT = "JSON.stringify({event: 'channel', got: window.__probeChannel ?? null})";
#endif

// ---- the host ---------------------------------------------------------------------------------

class GtkHost;

class PageChannel : public Channel {
public:
    PageChannel(std::weak_ptr<GtkHost> host, std::uint64_t id) : m_host(std::move(host)), m_id(id) {}
    void send(const nlohmann::ordered_json& message) override;

private:
    std::weak_ptr<GtkHost> m_host;
    std::uint64_t m_id;
    std::atomic<std::uint64_t> m_index{0};
};

class GtkHost : public AppHandle, public std::enable_shared_from_this<GtkHost> {
public:
    Result<void> open_url(const std::string& url) override;
    void request_restart() override;
    std::shared_ptr<Channel> channel(std::uint64_t id) override {
        return std::make_shared<PageChannel>(weak_from_this(), id);
    }

    // Runs on the main loop: hands one channel message to the page.
    void deliver_channel(std::uint64_t id, std::uint64_t index, const std::string& message);

    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;
    Injected injected;
    const AssetTable* assets = nullptr;
    bool alive = true;
};

// Runs a closure on the GTK main loop.
void on_main_loop(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void PageChannel::send(const nlohmann::ordered_json& message) {
    auto index = m_index.fetch_add(1);
    auto text = message.dump(-1, ' ', false, json::error_handler_t::replace);
    on_main_loop([host = m_host, id = m_id, index, text = std::move(text)] {
        if (auto h = host.lock())
            h->deliver_channel(id, index, text);
    });
}

void GtkHost::deliver_channel(std::uint64_t id, std::uint64_t index, const std::string& message) {
    if (!alive || !view)
        return;
    // The values travel as arguments of a fixed function body: nothing of the message is ever
    // turned into script text.
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "id", "d", static_cast<double>(id));
    g_variant_dict_insert(&dict, "index", "d", static_cast<double>(index));
    g_variant_dict_insert(&dict, "message", "s", message.c_str());
    webkit_web_view_call_async_javascript_function(
        view, "if (typeof window.__quorixChannel === 'function') window.__quorixChannel(id, index, message);", -1,
        g_variant_dict_end(&dict), nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool is_web_url(std::string_view url) {
    return url.starts_with("https://") || url.starts_with("http://");
}

Result<void> GtkHost::open_url(const std::string& url) {
    if (!is_web_url(url))
        return std::unexpected("Refused to open " + url + ": only http and https addresses open");
    // xdg-open gets the address as one argument (no shell); GLib reaps it through an
    // intermediate child, so the browser is never waited for.
    const gchar* argv[] = {"xdg-open", url.c_str(), nullptr};
    GError* err = nullptr;
    gboolean ok =
        g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, &err);
    if (!ok) {
        std::string msg = err ? err->message : "unknown error";
        if (err)
            g_error_free(err);
        return std::unexpected("Failed to open " + url + ": " + msg);
    }
    return {};
}

void GtkHost::request_restart() {
    // Give the current command's answer time to reach the page, then start afresh in place.
    on_main_loop([] {
        g_timeout_add(
            300,
            [](gpointer) -> gboolean {
                char* const argv[] = {const_cast<char*>("quorix"), nullptr};
                execv("/proc/self/exe", argv);
                return G_SOURCE_REMOVE; // exec failed: keep running
            },
            nullptr);
    });
}

// ---- assets -------------------------------------------------------------------------------------

void serve_request(WebKitURISchemeRequest* request, gpointer user) {
    auto* host = static_cast<GtkHost*>(user);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_origin(uri ? uri : "", config::ORIGIN)) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    auto asset = serve_asset(*host->assets, path && *path ? path : "/");
    if (!asset) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    auto* body = new std::string(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    std::string type = asset->content_type;
    if (type.starts_with("text/") || type == "image/svg+xml" || type == "application/json")
        type += "; charset=utf-8";
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    if (asset->csp)
        soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// ---- the bridge ---------------------------------------------------------------------------------

#ifdef QUORIX_TEST_HOOKS
void take_test_snapshot(GtkHost* host);
#endif

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer user) {
    auto* host = static_cast<GtkHost*>(user);
    // Only the app's own origin reaches the commands. Navigation elsewhere is refused anyway; this
    // also holds if a foreign page ever got into the view.
    const gchar* uri = host->view ? webkit_web_view_get_uri(host->view) : nullptr;
    if (!uri || !is_app_origin(uri, config::ORIGIN)) {
        webkit_script_message_reply_return_error_message(reply, "Quorix bridge refused: foreign origin");
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "invalid bridge message");
        return TRUE;
    }
    gchar* text = jsc_value_to_string(value);
    std::string message(text ? text : "");
    g_free(text);

    webkit_script_message_reply_ref(reply);
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    std::string cmd;
#ifdef QUORIX_TEST_HOOKS
    if (test_report()) {
        auto req = json::parse(message, nullptr, false);
        if (req.is_object() && req.contains("cmd") && req["cmd"].is_string())
            cmd = req["cmd"].get<std::string>();
    }
#endif
    auto answered = std::make_shared<std::atomic<bool>>(false);
    handle_page_message(message, host->injected, [=, cmd = std::move(cmd)](std::string envelope) mutable {
        if (answered->exchange(true))
            return;
        // Replies are handed back on the main loop, whichever thread the command ran on.
        on_main_loop([=, envelope = std::move(envelope)] {
            JSCValue* v = jsc_value_new_string(js, envelope.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
#ifdef QUORIX_TEST_HOOKS
            if (auto* r = test_report()) {
                auto env = json::parse(envelope, nullptr, false);
                json ev = {{"event", "reply"}, {"cmd", cmd}, {"ok", env.is_object() && env.value("ok", false)}};
                if (env.is_object() && env.contains("error"))
                    ev["error"] = env["error"];
                r->write(ev);
                if (!r->first_reply_seen && !r->screenshot.empty()) {
                    r->first_reply_seen = true;
                    g_timeout_add(
                        1000,
                        [](gpointer p) -> gboolean {
                            take_test_snapshot(static_cast<GtkHost*>(p));
                            return G_SOURCE_REMOVE;
                        },
                        host);
                }
            }
#endif
        });
    });
    return TRUE;
}

#ifdef QUORIX_TEST_HOOKS
void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    if (auto* r = test_report()) {
        gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
        auto ev = json::parse(text ? text : "", nullptr, false);
        g_free(text);
        if (ev.is_object())
            r->write(ev);
    }
}

// After the page has settled: record what the root holds and save a screenshot, then end the
// program when the test asked for a screenshot.
void take_test_snapshot(GtkHost* host) {
    auto* r = test_report();
    if (!r || r->snapshot_taken)
        return;
    r->snapshot_taken = true;
    webkit_web_view_evaluate_javascript(
        host->view,
        "JSON.stringify({event:'page', rootChildren: document.getElementById('root')?.childElementCount ?? -1,"
        " text: (document.body?.innerText ?? '').slice(0, 2000), languages: navigator.languages,"
        " evalBlocked: (() => { try { (0, eval)('1'); return false; } catch (e) { return true; } })(),"
        " inlineBlocked: (() => { const s = document.createElement('script');"
        " s.textContent = 'window.__quorixProbeRan = true;'; document.head.appendChild(s);"
        " return window.__quorixProbeRan !== true; })()})",
        -1, nullptr, nullptr, nullptr,
        [](GObject* obj, GAsyncResult* res, gpointer) {
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(obj), res, &err);
            if (v) {
                gchar* s = jsc_value_to_string(v);
                auto ev = json::parse(s ? s : "", nullptr, false);
                if (ev.is_object())
                    test_report()->write(ev);
                g_free(s);
                g_object_unref(v);
            } else if (err) {
                g_error_free(err);
            }
        },
        nullptr);
    webkit_web_view_get_snapshot(
        host->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* obj, GAsyncResult* res, gpointer user) {
            GError* err = nullptr;
            cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(obj), res, &err);
            auto* rep = test_report();
            if (s) {
                // Distinct colours of the picture (capped): a blank page has one.
                cairo_surface_flush(s);
                int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
                int stride = cairo_image_surface_get_stride(s);
                const unsigned char* data = cairo_image_surface_get_data(s);
                std::set<std::uint32_t> colours;
                for (int y = 0; y < h && colours.size() < 64 && data; y += 2)
                    for (int x = 0; x < w && colours.size() < 64; x += 2)
                        colours.insert(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4));
                if (!rep->screenshot.empty())
                    cairo_surface_write_to_png(s, rep->screenshot.c_str());
                rep->write({{"event", "snapshot"}, {"width", w}, {"height", h}, {"colours", colours.size()}});
                cairo_surface_destroy(s);
            } else {
                rep->write({{"event", "snapshot"}, {"error", err ? err->message : "failed"}});
                if (err)
                    g_error_free(err);
            }
            if (rep->screenshot.empty())
                return;
            // Then try what must never load in the view: another origin, a file, a new window;
            // and save a page-made file. The test reads where the view stayed and the download.
            auto* probed = static_cast<GtkHost*>(user);
            webkit_web_view_evaluate_javascript(probed->view, PROBE_SCRIPT, -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
            // Channel messages sent at once from several threads reach the page, each index once.
            std::vector<std::thread> senders;
            auto channel = probed->channel(777);
            for (int i = 0; i < 3; ++i)
                senders.emplace_back([channel, i] { channel->send(json{{"n", i}, {"text", "\u2028</script>"}}); });
            for (auto& t : senders)
                t.join();
            g_timeout_add(
                1500,
                [](gpointer p) -> gboolean {
                    auto* h = static_cast<GtkHost*>(p);
                    const gchar* uri = webkit_web_view_get_uri(h->view);
                    test_report()->write({{"event", "after-probes"}, {"uri", uri ? uri : ""}});
                    webkit_web_view_evaluate_javascript(
                        h->view, PROBE_RESULT, -1, nullptr, nullptr, nullptr,
                        [](GObject* source, GAsyncResult* result, gpointer) {
                            JSCValue* v =
                                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                            if (v) {
                                gchar* text = jsc_value_to_string(v);
                                auto ev = json::parse(text ? text : "", nullptr, false);
                                if (ev.is_object())
                                    test_report()->write(ev);
                                g_free(text);
                                g_object_unref(v);
                            }
                            gtk_main_quit();
                        },
                        nullptr);
                    return G_SOURCE_REMOVE;
                },
                probed);
        },
        host);
}
#endif

// ---- navigation ---------------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer user) {
    auto* host = static_cast<GtkHost*>(user);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Page-made files (a blob the page offers for saving) become downloads.
        if (!webkit_response_policy_decision_is_mime_type_supported(rd))
            webkit_policy_decision_download(decision);
        else
            webkit_policy_decision_use(decision);
        return TRUE;
    }
    auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nd);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request);
    bool own =
        is_app_origin(uri, config::ORIGIN) || uri.starts_with(std::string("blob:") + std::string(config::ORIGIN) + "/");
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Another origin, a new window, a dropped file: never loaded in the view. Web links the
    // user followed go to the default browser.
    webkit_policy_decision_ignore(decision);
    if (is_web_url(uri) && webkit_navigation_action_is_user_gesture(action))
        (void)host->open_url(uri);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// ---- downloads ----------------------------------------------------------------------------------

std::filesystem::path downloads_folder() {
    const gchar* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (d && *d)
        return d;
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    // Only the last path component of the page's suggestion, never a hidden or empty name.
    std::string name = std::filesystem::path(suggested ? suggested : "").filename().string();
    if (name.empty() || name == "." || name == ".." || name[0] == '.')
        name = "download" + name;
    auto dir = downloads_folder();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    auto target = dir / name;
    auto stem = target.stem().string(), ext = target.extension().string();
    for (int i = 1; std::filesystem::exists(target, ec) && i < 1000; ++i)
        target = dir / (stem + " (" + std::to_string(i) + ")" + ext);
    gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
#ifdef QUORIX_TEST_HOOKS
    if (test_report()) {
        g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer) {
                             const gchar* dest = webkit_download_get_destination(d);
                             test_report()->write({{"event", "download"}, {"destination", dest ? dest : ""}});
                         }),
                         nullptr);
    }
#endif
}

// ---- languages ----------------------------------------------------------------------------------

// The user's languages as browser language tags ("en_US.UTF-8" becomes "en-US").
std::vector<std::string> browser_languages() {
    std::vector<std::string> out;
    for (const gchar* const* p = g_get_language_names(); p && *p; ++p) {
        std::string n = *p;
        n = n.substr(0, n.find_first_of(".@"));
        if (n.empty() || n == "C" || n == "POSIX")
            continue;
        for (auto& c : n)
            if (c == '_')
                c = '-';
        if (std::find(out.begin(), out.end(), n) == out.end())
            out.push_back(n);
    }
    if (out.empty())
        out.push_back("en-US");
    return out;
}

} // namespace

Result<int> run_window(const HostContext& context) {
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("cannot open the display"));

    // The window frame stays light whatever the system theme.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);

    auto host = std::make_shared<GtkHost>();
    host->assets = context.assets;
    host->injected = Injected{context.db, context.update, host};

    // Local storage, caches and cookies of the page live in the data folder.
    auto web_dir = context.data_dir / "webview";
    auto cache_dir = web_dir / "cache";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", web_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    auto langs = browser_languages();
    std::vector<const gchar*> lang_ptrs;
    for (auto& l : langs)
        lang_ptrs.push_back(l.c_str());
    lang_ptrs.push_back(nullptr);
    webkit_web_context_set_preferred_languages(web, lang_ptrs.data());

    std::string scheme(config::SCHEME);
    webkit_web_context_register_uri_scheme(web, scheme.c_str(), serve_request, host.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    g_signal_connect(web, "download-started", G_CALLBACK(on_download_started), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorix", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::quorix", G_CALLBACK(on_page_message), host.get());
#ifdef QUORIX_TEST_HOOKS
    if (test_report()) {
        webkit_user_content_manager_register_script_message_handler(content, "quorixTest");
        g_signal_connect(content, "script-message-received::quorixTest", G_CALLBACK(on_test_message), nullptr);
        WebKitUserScript* script =
            webkit_user_script_new(TEST_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
#endif

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                              "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    host->view = view;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), host.get());
    g_signal_connect(view, "create", G_CALLBACK(on_create), host.get());
#ifdef QUORIX_TEST_HOOKS
    if (test_report()) {
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer) {
                             if (ev == WEBKIT_LOAD_FINISHED)
                                 test_report()->write({{"event", "load-finished"}});
                         }),
                         nullptr);
        // Look at the page once it has settled after its first answered call, or after 20 s.
        if (!test_report()->screenshot.empty())
            g_timeout_add(
                20000,
                [](gpointer p) -> gboolean {
                    take_test_snapshot(static_cast<GtkHost*>(p));
                    return G_SOURCE_REMOVE;
                },
                host.get());
    }
#endif

    const auto& wc = config::MAIN_WINDOW;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    host->window = window;
    gtk_widget_set_name(window, std::string(wc.label).c_str());
    gtk_window_set_title(GTK_WINDOW(window), std::string(wc.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), wc.width, wc.height);
    GdkGeometry hints{};
    hints.min_width = wc.min_width;
    hints.min_height = wc.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), wc.resizable);

    auto icon = application_icon_png();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader) {
        if (gdk_pixbuf_loader_write(loader, icon.data(), icon.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader)) {
                gtk_window_set_icon(GTK_WINDOW(window), pix);
                gtk_window_set_default_icon(pix);
            }
        }
        g_object_unref(loader);
    }

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         static_cast<GtkHost*>(p)->alive = false;
                         gtk_main_quit();
                     }),
                     host.get());

    webkit_web_view_load_uri(view, std::string(config::START_URL).c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    gtk_main();
    return 0;
}

} // namespace quorix::app
