// The desktop window: GTK 3 + WebKitGTK 4.1 showing the embedded page from quorix://localhost/,
// with the page's calls carried by a script-message handler with reply.
#include "app/gtk_host.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <future>
#include <utility>

#include "app/app_config.hpp"
#include "app/gtk_main_loop.hpp"
#include "app/gtk_owned.hpp"
#include "app/gtk_test_hooks.hpp"
#include "app/page_bridge.hpp"
#include "app/window_theme.hpp"
#include "platform/env.hpp"
#include "platform/start_watch.hpp"
#include "updates/self_update_install.hpp"

namespace quorix::app {

namespace {

using json = nlohmann::ordered_json;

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
    Result<void> request_restart(const std::string& executable) override;
    std::shared_ptr<Channel> channel(std::uint64_t id) override {
        return std::make_shared<PageChannel>(weak_from_this(), id);
    }

    // Runs on the main loop: hands one channel message to the page.
    void deliver_channel(std::uint64_t id, std::uint64_t index, const std::string& message);

    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;
    Injected injected;
    const AssetTable* assets = nullptr;
    std::vector<std::string> arguments;
    std::filesystem::path theme_file;
    // The pipe of the program that started this one to see it come up (-1: none).
    int start_pipe = -1;
    bool alive = true;
};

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
    // It gets the user's environment, without what the program set for its own web process.
    const gchar* argv[] = {"xdg-open", url.c_str(), nullptr};
    std::vector<std::string> env_text;
    const auto env = platform::Env::current();
    for (const auto& [name, value] : env.vars())
        env_text.push_back(name + "=" + value);
    std::vector<gchar*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    GErrorSlot error;
    gboolean ok =
        g_spawn_async(nullptr, const_cast<gchar**>(argv), envp.data(),
                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, error.out());
    if (!ok)
        return std::unexpected("Failed to open " + url + ": " + error.message());
    return {};
}

Result<void> GtkHost::request_restart(const std::string& executable) {
    // The new program comes from the path it was installed to (after a replacing rename /proc/self/exe
    // still names the old file), with this one's arguments and the user's environment. This window stays
    // until the new one shows its page: a program that does not come up is ended and this one goes on.
    std::vector<std::string> argv{executable};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    TRY_VOID(updates::start_installed(argv, platform::Env::current()));
    on_main_loop([host = weak_from_this()] {
        if (auto h = host.lock(); h && h->alive && h->window)
            gtk_widget_destroy(h->window);
    });
    return {};
}

// ---- assets -------------------------------------------------------------------------------------

void refuse_request(WebKitURISchemeRequest* request, const char* message) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve_request(WebKitURISchemeRequest* request, gpointer user) {
    auto* host = static_cast<GtkHost*>(user);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_origin(uri ? uri : "", config::ORIGIN))
        return refuse_request(request, "unknown host");
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    auto asset = serve_asset(*host->assets, path && *path ? path : "/");
    if (!asset)
        return refuse_request(request, asset.error().c_str());
    auto* body = new std::string(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes); // the stream holds its own reference
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
    std::string type = asset->content_type;
    if (type.starts_with("text/") || type == "image/svg+xml" || type == "application/json")
        type += "; charset=utf-8";
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    if (asset->csp)
        soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- the bridge ---------------------------------------------------------------------------------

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
    GText text(jsc_value_to_string(value));
    std::string message(text ? text.get() : "");

    webkit_script_message_reply_ref(reply);
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    answer_on_main_loop(message, host->injected,
                        [=, cmd = test_hooks::command_of(message)](std::string envelope) {
                            auto context = adopt(js);
                            auto v = adopt(jsc_value_new_string(js, envelope.c_str()));
                            webkit_script_message_reply_return_value(reply, v.get());
                            webkit_script_message_reply_unref(reply);
                            test_hooks::replied(cmd, envelope);
                        });
    return TRUE;
}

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
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        if (is_app_origin(uri, config::ORIGIN)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // A page-made document would replace the program until it restarts: the page's own files
        // and data addresses are saved instead (how the page offers a file), never shown.
        if (uri.starts_with(std::string("blob:") + std::string(config::ORIGIN) + "/") || uri.starts_with("data:")) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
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

// ---- start-up ---------------------------------------------------------------------------------

// Once the window shows the page, a program that started this one (a self-update) hears that it came up.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer user) {
    auto* host = static_cast<GtkHost*>(user);
    if (event != WEBKIT_LOAD_FINISHED || host->start_pipe < 0)
        return;
    const gchar* uri = webkit_web_view_get_uri(view);
    if (!uri || !is_app_origin(uri, config::ORIGIN))
        return;
    platform::tell_started(std::exchange(host->start_pipe, -1), updates::START_READY);
}

// ---- right-click menu ---------------------------------------------------------------------------

// Injected by the host into the page (never page text): outside text fields and selected text a
// right-click opens no menu at all, as on a desktop program's background.
constexpr const char* CONTEXT_MENU_SCRIPT = R"JS(
window.addEventListener('contextmenu', (e) => {
  const t = e.target instanceof Element ? e.target : null;
  const editable = t?.closest('input, textarea, [contenteditable=""], [contenteditable="true"]');
  const selected = !(window.getSelection()?.isCollapsed ?? true);
  if (!editable && !selected) e.preventDefault();
}, true);
)JS";

// The entries a desktop program offers: editing in a text field, copying a selection elsewhere.
// Navigation, reloading, links, images, media and the inspector never appear.
const char* kept_entry(WebKitContextMenuAction action, bool editable) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        return "copy";
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        return editable ? "cut" : nullptr;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        return editable ? "paste" : nullptr;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        return editable ? "paste-as-plain-text" : nullptr;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        return editable ? "delete" : nullptr;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        return editable ? "select-all" : nullptr;
    default:
        return nullptr;
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    const bool editable = webkit_hit_test_result_context_is_editable(hit);
    const unsigned offered = webkit_context_menu_get_n_items(menu);
    // The menu owns its items: collect first, then remove (separators go too; the kept entries
    // are one short group).
    std::vector<WebKitContextMenuItem*> items;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
        items.push_back(WEBKIT_CONTEXT_MENU_ITEM(l->data));
    std::vector<std::string> kept;
    for (auto* item : items) {
        const char* name = webkit_context_menu_item_is_separator(item)
                               ? nullptr
                               : kept_entry(webkit_context_menu_item_get_stock_action(item), editable);
        if (name)
            kept.emplace_back(name);
        else
            webkit_context_menu_remove(menu, item);
    }
    test_hooks::context_menu_shown(editable, offered, kept);
    return kept.empty(); // TRUE: no menu at all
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
    GText uri(g_filename_to_uri(target.c_str(), nullptr, nullptr));
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri.get());
    // The page names the file in its notice: tell it the name the file is saved under ("… (1).csv"
    // when one by the suggested name is there already).
    if (WebKitWebView* view = webkit_download_get_web_view(download)) {
        const json saved = target.filename().string();
        const std::string script = "dispatchEvent(new CustomEvent(\"quorix-download-saved\", { detail: " +
                                   saved.dump(-1, ' ', true, json::error_handler_t::replace) + " }))";
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    test_hooks::download_started(download);
}

// ---- theme --------------------------------------------------------------------------------------

// The page's background in each theme (its --background): the window shows it from the first
// frame, so a dark page does not open on a light window.
constexpr GdkRGBA LIGHT_BACKGROUND{0.974, 0.971, 0.966, 1.0};
constexpr GdkRGBA DARK_BACKGROUND{0.079, 0.086, 0.101, 1.0};

void paint_background(GtkHost& host, bool dark) {
    const GdkRGBA& colour = dark ? DARK_BACKGROUND : LIGHT_BACKGROUND;
    if (host.view)
        webkit_web_view_set_background_color(host.view, &colour);
}

// The page names its theme ("light" or "dark") whenever it applies one; the window keeps it for its
// next start. Anything else, or a message from another origin, is ignored.
void on_theme_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer user) {
    auto* host = static_cast<GtkHost*>(user);
    const gchar* uri = host->view ? webkit_web_view_get_uri(host->view) : nullptr;
    if (!uri || !is_app_origin(uri, config::ORIGIN))
        return;
    GText text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
    std::string theme(text ? text.get() : "");
    if (theme != "light" && theme != "dark")
        return;
    paint_background(*host, theme == "dark");
    // Only a note for the next start's first frame: a failure (a link in its place among them) is ignored.
    (void)store_theme(host->theme_file, theme);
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

void set_window_icon(GtkWindow* window) {
    auto icon = application_icon_png();
    auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader || !gdk_pixbuf_loader_write(loader.get(), icon.data(), icon.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr))
        return;
    if (GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
        gtk_window_set_icon(window, pix);
        gtk_window_set_default_icon(pix);
    }
}

// ---- automation ---------------------------------------------------------------------------------

// The version numbers of "major.minor.micro", for the driver's capabilities.
void set_application_info(WebKitAutomationSession* session) {
    unsigned parts[3] = {0, 0, 0};
    std::string_view rest = config::VERSION;
    for (unsigned& part : parts) {
        auto dot = rest.find('.');
        auto piece = rest.substr(0, dot);
        std::from_chars(piece.data(), piece.data() + piece.size(), part);
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "quorix");
    webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
}

// The driver gets the window's own view, so it drives the real page and its bridge; the program
// never opens a second window.
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer user) {
    return static_cast<GtkHost*>(user)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer user) {
    set_application_info(session);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), user);
}

} // namespace

void prepare_web_process_environment() {
    // The page is a flat document: the engine paints it on the CPU as fast as through GL, and a web
    // process that paints without GL keeps no GPU resource cache (on a machine without a GPU, the
    // software GL's caches and buffers were a third of the web process). Layers are still composited,
    // so the window looks and behaves the same. A value the user set stays; the programs the window
    // starts never inherit ours.
    platform::set_own_variable("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
}

Result<int> run_window(const HostContext& context) {
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("cannot open the display"));

    // The window frame stays light whatever the system theme.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);

    auto host = std::make_shared<GtkHost>();
    host->assets = context.assets;
    host->injected = Injected{context.db, context.update, host};
    host->arguments = context.arguments;
    host->theme_file = context.data_dir / "window-theme";
    host->start_pipe = context.start_pipe;

    // Local storage, caches and cookies of the page live in the data folder.
    auto web_dir = context.data_dir / "webview";
    auto cache_dir = web_dir / "cache";
    auto data = adopt(webkit_website_data_manager_new("base-data-directory", web_dir.c_str(), "base-cache-directory",
                                                      cache_dir.c_str(), nullptr));
    auto web = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
    webkit_web_context_set_cache_model(web.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    auto langs = browser_languages();
    std::vector<const gchar*> lang_ptrs;
    for (auto& l : langs)
        lang_ptrs.push_back(l.c_str());
    lang_ptrs.push_back(nullptr);
    webkit_web_context_set_preferred_languages(web.get(), lang_ptrs.data());

    std::string scheme(config::SCHEME);
    webkit_web_context_register_uri_scheme(web.get(), scheme.c_str(), serve_request, host.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    g_signal_connect(web.get(), "download-started", G_CALLBACK(on_download_started), nullptr);
    if (context.automation) {
        webkit_web_context_set_automation_allowed(web.get(), TRUE);
        g_signal_connect(web.get(), "automation-started", G_CALLBACK(on_automation_started), host.get());
    }

    auto content = adopt(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "quorix", nullptr);
    g_signal_connect(content.get(), "script-message-with-reply-received::quorix", G_CALLBACK(on_page_message),
                     host.get());
    WebKitUserScript* menu_script =
        webkit_user_script_new(CONTEXT_MENU_SCRIPT, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), menu_script);
    webkit_user_script_unref(menu_script);
    const std::string facts = native_facts_script();
    WebKitUserScript* facts_script =
        webkit_user_script_new(facts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), facts_script);
    webkit_user_script_unref(facts_script);
    webkit_user_content_manager_register_script_message_handler(content.get(), "quorixTheme");
    g_signal_connect(content.get(), "script-message-received::quorixTheme", G_CALLBACK(on_theme_message), host.get());
    test_hooks::attach(content.get());

    auto settings = adopt(webkit_settings_new());
    webkit_settings_set_javascript_can_access_clipboard(settings.get(), TRUE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

    // The view is floating until the window takes it.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web.get(), "user-content-manager",
                                              content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                              gboolean(context.automation), nullptr));
    host->view = view;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), host.get());
    g_signal_connect(view, "create", G_CALLBACK(on_create), host.get());
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), host.get());
    // The driver ends its session by closing the view: the program ends with it.
    if (context.automation)
        g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) {
                             if (auto* window = static_cast<GtkHost*>(p)->window)
                                 gtk_widget_destroy(window);
                         }),
                         host.get());
    test_hooks::watch(view, *host);
    const bool dark = stored_dark(host->theme_file);
    paint_background(*host, dark);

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
    set_window_icon(GTK_WINDOW(window));
    // The window under the view, until the view's first frame, in the page's colour too.
    {
        auto css = adopt(gtk_css_provider_new());
        const char* rule = dark ? "window { background-color: #14161a; }" : "window { background-color: #f8f8f6; }";
        gtk_css_provider_load_from_data(css.get(), rule, -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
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
