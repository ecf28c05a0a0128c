// The window's test report and probes (test builds only; see gtk_test_hooks.hpp).
#include "app/gtk_test_hooks.hpp"

#ifdef QUORIX_TEST_HOOKS

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

#include "app/gtk_owned.hpp"

namespace quorix::app::test_hooks {

namespace {

using json = nlohmann::ordered_json;

// One instance, made by report(), holds the settings and state of the whole run. The mutex covers
// write() alone; the other fields are read and changed without it, so they must stay on the main
// loop's thread once the window runs. view and host are null until watch() sets them.
struct TestReport {
    std::mutex mutex;
    std::FILE* file = nullptr;
    std::string screenshot;
    // Zero or less means no fixed run time: watch() then starts no closing timer and finish() ends
    // the program after the probes.
    long run_ms = 0;
    long settle_ms = 1000; // from the first answered call to the screenshot
    std::string snapshot_after; // when set, the settling starts at this command's first answer
    // Set by the first take_snapshot(), because the 20 s timer and an answered call can both
    // schedule one.
    bool snapshot_taken = false;
    bool first_reply_seen = false;
    WebKitWebView* view = nullptr;
    AppHandle* host = nullptr;

    // Wall-clock time, so a line can be compared with the page's own Date.now() stamps. For
    // example 12 s and 345678901 ns give 12345.
    static long long now_ms() {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    // Takes the event by value because it adds the time stamp to it. The stamp is taken under the
    // lock, so the order of lines in the file is also the order in which they were stamped.
    void write(json event) {
        std::lock_guard lk(mutex);
        if (!file)
            return;
        event["wall_ms"] = now_ms();
        // An indent of -1 keeps the event on one line, with line breaks inside strings escaped, so
        // one line is one event. Invalid UTF-8 is replaced instead of making dump() throw.
        auto line = event.dump(-1, ' ', false, json::error_handler_t::replace);
        std::fprintf(file, "%s\n", line.c_str());
        // Flushed per line, so a reader sees the event while the window still runs and a crash
        // loses none already written.
        std::fflush(file);
    }
};

// Reads the environment once, at the first call, and keeps the object and its file open until the
// process ends. Returns null when no report was asked for or its file could not be opened, and
// each public hook then does nothing.
TestReport* report() {
    static TestReport* r = [] {
        auto* t = new TestReport;
        // Opened for appending: lines already in the file stay, and a second run adds its own
        // after them.
        if (const char* p = std::getenv("QUORIX_TEST_REPORT"))
            t->file = std::fopen(p, "a");
        if (const char* s = std::getenv("QUORIX_TEST_SCREENSHOT"))
            t->screenshot = s;
        // Text that is not a number reads as 0, which counts as no run time.
        if (const char* ms = std::getenv("QUORIX_TEST_RUN_MS"))
            t->run_ms = std::strtol(ms, nullptr, 10);
        if (const char* ms = std::getenv("QUORIX_TEST_SCREENSHOT_DELAY_MS"))
            t->settle_ms = std::strtol(ms, nullptr, 10);
        if (const char* cmd = std::getenv("QUORIX_TEST_SCREENSHOT_AFTER"))
            t->snapshot_after = cmd;
        return t;
    }();
    return r->file ? r : nullptr;
}

// Injected by the host (never page text): reports policy violations.
constexpr const char* TEST_SCRIPT = R"JS(
document.addEventListener('securitypolicyviolation', (e) => {
  window.webkit.messageHandlers.quorixTest.postMessage(JSON.stringify(
    {event: 'csp', directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample}));
});
document.addEventListener('contextmenu', (e) => {
  window.webkit.messageHandlers.quorixTest.postMessage(JSON.stringify(
    {event: 'page-contextmenu', target: e.target?.tagName ?? '', prevented: e.defaultPrevented}));
});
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

// What the page shows once settled (its text and every open dialog's), whether the policy holds, and whether the page's font stack
// draws Thai, Devanagari and Chinese text (a missing font draws the same boxes as unassigned
// code points).
constexpr const char* PAGE_SCRIPT = R"JS(
JSON.stringify({event: 'page',
  // The static frame of index.html (.boot) is not the page: only what the page drew counts.
  rootChildren: document.getElementById('root') ? document.querySelectorAll('#root > :not(.boot)').length : -1,
  text: (document.body?.innerText ?? '').slice(0, 2000),
  dialogs: Array.from(document.querySelectorAll('[role="dialog"]')).map((d) => ({text: (d.innerText ?? '').slice(0, 1000)})),
  languages: navigator.languages,
  evalBlocked: (() => { try { (0, eval)('1'); return false; } catch (e) { return true; } })(),
  inlineBlocked: (() => { const s = document.createElement('script');
    s.textContent = 'window.__quorixProbeRan = true;'; document.head.appendChild(s);
    return window.__quorixProbeRan !== true; })(),
  fontFamily: getComputedStyle(document.body).fontFamily,
  glyphs: (() => {
    const c = document.createElement('canvas'); c.width = 240; c.height = 48;
    const g = c.getContext('2d');
    const font = '28px ' + getComputedStyle(document.body).fontFamily;
    const draw = (t) => { g.clearRect(0, 0, 240, 48); g.font = font; g.fillText(t, 4, 36);
      return Array.from(g.getImageData(0, 0, 240, 48).data).join(); };
    const shows = (t) => { const a = draw(t);
      return a !== draw('') && a !== draw('\u0378'.repeat(Array.from(t).length)); };
    return {thai: shows('ไทย'), devanagari: shows('हिन्दी'), chinese: shows('中文')};
  })()})
)JS";

// Tries what must never load in the view: another origin, a file, a new window, page-made
// documents; and saves a page-made file.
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
  setTimeout(() => {
    location.href = URL.createObjectURL(new Blob(['<p>replaced</p>'], {type: 'text/html'}));
  }, 500);
  setTimeout(() => { location.href = 'data:text/html,<p>replaced</p>'; }, 700);
  // Collects channel messages unless the page already receives them itself.
  if (!Object.getOwnPropertyDescriptor(window, '__quorixChannel')) {
    window.__probeChannel = [];
    window.__quorixChannel = (id, index, message) => window.__probeChannel.push([id, index, JSON.parse(message)]);
  }
})();
)JS";

// Gives null for `got` when the page has its own __quorixChannel, since PROBE_SCRIPT then creates
// no list.
constexpr const char* PROBE_RESULT = "JSON.stringify({event: 'channel', got: window.__probeChannel ?? null})";

// A text field with selected text and an empty area, both above the page, for the right-clicks.
constexpr const char* CLICK_TARGETS = R"JS(
(() => {
  const field = document.createElement('input');
  field.value = 'probe text';
  field.style.cssText = 'position:fixed;left:0;top:0;width:200px;height:40px;z-index:2147483647';
  const empty = document.createElement('div');
  empty.style.cssText = 'position:fixed;left:300px;top:0;width:200px;height:40px;z-index:2147483647';
  document.body.append(field, empty);
  field.focus();
  field.select();
})();
)JS";

// Writes the JSON object a script evaluated to, if it is one.
void write_script_result(GObject* source, GAsyncResult* result) {
    // The finish call hands over a reference, which adopt() releases on each return. A script that
    // failed gives null and leaves no line in the report.
    auto value = adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
    if (!value)
        return;
    GText text(jsc_value_to_string(value.get()));
    // Parsing without exceptions turns bad text into a discarded value, which is not an object and
    // so is dropped below. A script that ends in undefined, as the probe scripts do, would be
    // dropped the same way.
    auto event = json::parse(text ? text.get() : "", nullptr, false);
    if (event.is_object())
        report()->write(event);
}

// Needs the view that watch() stored. It returns before the script has run; without `done` the
// result and any script error are ignored.
void evaluate(const char* script, GAsyncReadyCallback done = nullptr) {
    webkit_web_view_evaluate_javascript(report()->view, script, -1, nullptr, nullptr, nullptr, done, nullptr);
}

using Step = void (*)();

// Runs a step once on the main loop after the delay. The function pointer travels in a small heap
// box, since a gpointer is not meant to hold one, and the destroy callback frees it when the
// source goes. A lambda passed here must capture nothing, or it would not convert to Step.
void after(unsigned ms, Step step) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer p) -> gboolean {
            (*static_cast<Step*>(p))();
            return G_SOURCE_REMOVE;
        },
        new Step(step), [](gpointer p) { delete static_cast<Step*>(p); });
}

// A right-click at a point of the view, as the pointer would make it.
void right_click(double x, double y) {
    GtkWidget* widget = GTK_WIDGET(report()->view);
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // The event owns a reference to its window and gdk_event_free() drops it, so one is added
        // here; without it the widget's window would lose a reference per event.
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.button = GDK_BUTTON_SECONDARY;
        gdk_event_set_device(event, pointer);
        // Hands the event straight to the widget, so the real pointer neither moves nor has to be
        // over the window.
        gtk_widget_event(widget, event);
        gdk_event_free(event); // releases the window reference
    }
}

void finish() {
    // A test that asked for a longer run closes the window at its own time.
    if (report()->run_ms <= 0)
        gtk_main_quit();
}

// Closes the menu of a text field, if one is open.
void close_menu() {
    // An open menu holds the GTK grab, so the grab widget leads to it without the window having to
    // remember its menus.
    if (GtkWidget* grab = gtk_grab_get_current(); grab && GTK_IS_MENU_SHELL(grab))
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(grab));
}

// The points are the middles of the two CLICK_TARGETS boxes: x 400 lies in the empty area (300 to
// 500), x 100 in the text field (0 to 200), and y 20 is half of their 40 px height. All three
// delays count from now, so the second click comes 700 ms after the first and the menu has 800 ms
// before it is closed.
void click_probes() {
    evaluate(CLICK_TARGETS);
    after(300, [] { right_click(400, 20); });
    after(1000, [] { right_click(100, 20); });
    after(1800, [] {
        close_menu();
        finish();
    });
}

// Runs after the snapshot, because these scripts change the page and try to navigate away from it.
// PROBE_SCRIPT is sent first so that its collector is requested before the channel messages.
void probes() {
    evaluate(PROBE_SCRIPT);
    // Channel messages sent at once from several threads reach the page, each index once.
    std::vector<std::thread> senders;
    auto channel = report()->host->channel(777);
    // Each thread copies the shared channel and its own number. The text holds a line separator
    // and a closing script tag, which would break a message pasted unescaped into script text.
    for (int i = 0; i < 3; ++i)
        senders.emplace_back([channel, i] { channel->send(json{{"n", i}, {"text", "\u2028</script>"}}); });
    // Joined before the vector goes out of scope: destroying a thread that is still joinable ends
    // the process.
    for (auto& t : senders)
        t.join();
    // The last navigation attempt in PROBE_SCRIPT starts at 700 ms, so by 1500 ms the view's
    // address shows whether one of them replaced the page.
    after(1500, [] {
        const gchar* uri = webkit_web_view_get_uri(report()->view);
        report()->write({{"event", "after-probes"}, {"uri", uri ? uri : ""}});
        evaluate(PROBE_RESULT, [](GObject* source, GAsyncResult* result, gpointer) {
            write_script_result(source, result);
            click_probes();
        });
    });
}

// After the page has settled: record what the page shows and save a screenshot; a test that asked
// for a screenshot then runs the probes and ends the program.
void take_snapshot() {
    auto* r = report();
    if (!r || r->snapshot_taken)
        return;
    // Set before the asynchronous calls, so a second timer that fires while they are pending
    // returns above.
    r->snapshot_taken = true;
    evaluate(PAGE_SCRIPT, [](GObject* source, GAsyncResult* result, gpointer) { write_script_result(source, result); });
    // The probes start from this callback, so the picture shows the page before they touch it.
    webkit_web_view_get_snapshot(
        r->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GErrorSlot error;
            cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out());
            auto* rep = report();
            if (s) {
                // Distinct colours of the picture (capped): a blank page has one.
                cairo_surface_flush(s);
                int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
                int stride = cairo_image_surface_get_stride(s);
                const unsigned char* data = cairo_image_surface_get_data(s);
                std::set<std::uint32_t> colours;
                // Samples every second pixel in both directions and stops at 64 colours, so 64 in
                // the report means 64 or more. Rows are found by stride, as they may be padded:
                // with a stride of 4800, the pixel at x 10, y 4 starts at byte 4 * 4800 + 10 * 4 =
                // 19240.
                for (int y = 0; y < h && colours.size() < 64 && data; y += 2)
                    for (int x = 0; x < w && colours.size() < 64; x += 2)
                        colours.insert(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4));
                if (!rep->screenshot.empty())
                    cairo_surface_write_to_png(s, rep->screenshot.c_str());
                rep->write({{"event", "snapshot"}, {"width", w}, {"height", h}, {"colours", colours.size()}});
                cairo_surface_destroy(s);
            } else {
                rep->write({{"event", "snapshot"}, {"error", error.message("failed")}});
            }
            // Reached after a failed snapshot too, so the run still goes through the probes to
            // finish().
            if (!rep->screenshot.empty())
                probes();
        },
        nullptr);
}

void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    // The value is borrowed from the result and is not released here; the text made from it is
    // owned.
    GText text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
    auto event = json::parse(text ? text.get() : "", nullptr, false);
    if (event.is_object())
        report()->write(event);
}

} // namespace

bool reporting() {
    return report() != nullptr;
}

void attach(WebKitUserContentManager* content) {
    if (!reporting())
        return;
    webkit_user_content_manager_register_script_message_handler(content, "quorixTest");
    g_signal_connect(content, "script-message-received::quorixTest", G_CALLBACK(on_test_message), nullptr);
    // Added at document start, so the listeners are in place before the page's own scripts run and
    // before DOMContentLoaded fires.
    WebKitUserScript* script = webkit_user_script_new(TEST_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager keeps its own reference, so this one can go.
    webkit_user_script_unref(script);
}

void watch(WebKitWebView* view, AppHandle& host) {
    auto* r = report();
    if (!r)
        return;
    // Both are kept as plain pointers for the timers and callbacks, so the view and the host must
    // outlive the main loop's run.
    r->view = view;
    r->host = &host;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer) {
                         if (ev == WEBKIT_LOAD_FINISHED)
                             report()->write({{"event", "load-finished"}});
                     }),
                     nullptr);
    // Look at the page once it has settled after its first answered call (or the named command's
    // answer), or after 20 s when no command is named.
    if (!r->screenshot.empty() && r->snapshot_after.empty())
        after(20000, take_snapshot);
    if (r->run_ms > 0)
        g_timeout_add(static_cast<guint>(r->run_ms), [](gpointer) -> gboolean {
            report()->write({{"event", "run-ended"}});
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }, nullptr);
}

// Checks for a report first, so a call is not parsed a second time when nobody records it.
std::string command_of(const std::string& request) {
    if (!reporting())
        return {};
    auto req = json::parse(request, nullptr, false);
    if (req.is_object() && req.contains("cmd") && req["cmd"].is_string())
        return req["cmd"].get<std::string>();
    return {};
}

void replied(const std::string& command, const std::string& envelope) {
    auto* r = report();
    if (!r)
        return;
    auto env = json::parse(envelope, nullptr, false);
    // An envelope that does not parse or is not an object is still recorded, with ok false.
    json event = {{"event", "reply"}, {"cmd", command}, {"ok", env.is_object() && env.value("ok", false)}};
    if (env.is_object() && env.contains("error"))
        event["error"] = env["error"];
    r->write(event);
    // A failed answer starts the settling as well. When a command is named, answers to others are
    // recorded but do not start it.
    if (!r->first_reply_seen && !r->screenshot.empty() &&
        (r->snapshot_after.empty() || command == r->snapshot_after)) {
        r->first_reply_seen = true;
        after(static_cast<guint>(r->settle_ms > 0 ? r->settle_ms : 1000), take_snapshot);
    }
}

void download_started(WebKitDownload* download) {
    if (!reporting())
        return;
    // WebKit emits this after a failed download too, so the line says that the download ended, not
    // that it succeeded.
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer) {
                         const gchar* dest = webkit_download_get_destination(d);
                         report()->write({{"event", "download"}, {"destination", dest ? dest : ""}});
                     }),
                     nullptr);
}

void context_menu_shown(bool editable, unsigned offered, const std::vector<std::string>& kept) {
    if (auto* r = report())
        r->write({{"event", "context-menu"}, {"editable", editable}, {"offered", offered}, {"kept", kept}});
}

} // namespace quorix::app::test_hooks

#endif
