// Quorix: start-up. Opens the store, builds the application context on a thread with an 8 MiB
// stack and hands the main thread to the window's event loop.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/assets.hpp"
#include "app/gtk_host.hpp"
#include "app/startup.hpp"
#include "platform/env.hpp"
#include "platform/known_folders.hpp"
#include "platform/start_watch.hpp"
#include "updates/self_update_install.hpp"

namespace {

struct ContextJob {
    quorix::app::HostContext* context;
    std::string error;
};

// The application context: the embedded page must hold its entry document, which must decode.
void* build_context(void* p) {
    auto* job = static_cast<ContextJob*>(p);
    const auto& table = quorix::app::embedded_assets();
    auto entry = quorix::app::serve_asset(table, "/index.html");
    if (!entry || entry->key != "/index.html")
        job->error = "the embedded page has no entry document";
    job->context->assets = &table;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    // A self-update starts the new program this way before it replaces the running one: answering proves
    // that it loads and runs here. Nothing of the user's (store, window, environment) is touched.
    if (argc == 2 && std::string_view(argv[1]) == quorix::updates::SELF_TEST_FLAG) {
        std::printf("%.*s\n", int(quorix::updates::SELF_TEST_READY.size()), quorix::updates::SELF_TEST_READY.data());
        return 0;
    }
    // A self-update that started this program waits on this pipe for the window to show the page.
    const int start_pipe = quorix::platform::take_start_pipe(quorix::updates::START_PIPE_VARIABLE);
    quorix::app::prepare_web_process_environment();
    auto env = quorix::platform::Env::current();
    auto state = quorix::app::start_store(env);
    if (!state)
        quorix::app::fatal(state.error());

    quorix::app::HostContext context;
    context.db = state->db;
    context.update = state->update;
    context.data_dir = *quorix::platform::data_dir(env);
    context.start_pipe = start_pipe;
    for (int i = 1; i < argc; ++i) {
        context.arguments.emplace_back(argv[i]);
        if (context.arguments.back() == quorix::app::AUTOMATION_FLAG)
            context.automation = true;
    }

    ContextJob job{&context, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_context, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        quorix::app::fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.error.empty())
        quorix::app::fatal("generated application context failed during creation: " + job.error);

    auto ran = quorix::app::run_window(context);
    if (!ran)
        quorix::app::fatal("error while running Quorix application: " + ran.error());
    // Commands may still run on worker threads: end without running static destructors under them.
    std::fflush(nullptr);
    std::_Exit(*ran);
}
