#include "platform/http.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "platform/desktop_proxy.hpp"
#include "platform/shared_library.hpp"

namespace quorix::platform {
extern const std::size_t MOZILLA_ROOT_COUNT;
extern const std::string_view MOZILLA_ROOTS_PEM;
} // namespace quorix::platform

namespace quorix::platform::http {

std::string_view builtin_trust_anchors() { return MOZILLA_ROOTS_PEM; }
std::size_t builtin_trust_anchor_count() { return MOZILLA_ROOT_COUNT; }

namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool has_header(const Headers& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

// libcurl, opened on the first client, and the libssl and libcrypto functions used here. Those are
// looked up through libcurl, so they come from the libraries libcurl itself uses: the context that
// libcurl's callback hands over, and the store given to it, belong to those.
struct Curl {
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&SSL_CTX_set1_cert_store) ssl_ctx_set1_cert_store = nullptr;
    decltype(&BIO_new_mem_buf) bio_new_mem_buf = nullptr;
    decltype(&BIO_free) bio_free = nullptr;
    decltype(&PEM_X509_INFO_read_bio) pem_x509_info_read_bio = nullptr;
    decltype(&OPENSSL_sk_num) stack_num = nullptr;
    decltype(&OPENSSL_sk_value) stack_value = nullptr;
    decltype(&OPENSSL_sk_pop_free) stack_pop_free = nullptr;
    decltype(&X509_INFO_free) x509_info_free = nullptr;
    decltype(&X509_STORE_new) x509_store_new = nullptr;
    decltype(&X509_STORE_free) x509_store_free = nullptr;
    decltype(&X509_STORE_set_flags) x509_store_set_flags = nullptr;
    decltype(&X509_STORE_add_cert) x509_store_add_cert = nullptr;
    decltype(&X509_STORE_add_crl) x509_store_add_crl = nullptr;
    decltype(&ERR_clear_error) err_clear_error = nullptr;
};

constexpr const char* CURL_LIBRARY = "libcurl.so.4";

// Loaded and set up once for the process, on the first call; an error names what is missing.
Result<const Curl*> curl_api() {
    static const Result<Curl> api = []() -> Result<Curl> {
        auto lib = TRY(SharedLibrary::open(CURL_LIBRARY));
        Curl c;
        std::string error;
        decltype(&curl_global_init) global_init = nullptr;
        lib.bind(global_init, "curl_global_init", error);
        lib.bind(c.easy_init, "curl_easy_init", error);
        lib.bind(c.easy_cleanup, "curl_easy_cleanup", error);
        lib.bind(c.easy_setopt, "curl_easy_setopt", error);
        lib.bind(c.easy_perform, "curl_easy_perform", error);
        lib.bind(c.easy_strerror, "curl_easy_strerror", error);
        lib.bind(c.slist_append, "curl_slist_append", error);
        lib.bind(c.slist_free_all, "curl_slist_free_all", error);
        lib.bind(c.ssl_ctx_set1_cert_store, "SSL_CTX_set1_cert_store", error);
        lib.bind(c.bio_new_mem_buf, "BIO_new_mem_buf", error);
        lib.bind(c.bio_free, "BIO_free", error);
        lib.bind(c.pem_x509_info_read_bio, "PEM_X509_INFO_read_bio", error);
        lib.bind(c.stack_num, "OPENSSL_sk_num", error);
        lib.bind(c.stack_value, "OPENSSL_sk_value", error);
        lib.bind(c.stack_pop_free, "OPENSSL_sk_pop_free", error);
        lib.bind(c.x509_info_free, "X509_INFO_free", error);
        lib.bind(c.x509_store_new, "X509_STORE_new", error);
        lib.bind(c.x509_store_free, "X509_STORE_free", error);
        lib.bind(c.x509_store_set_flags, "X509_STORE_set_flags", error);
        lib.bind(c.x509_store_add_cert, "X509_STORE_add_cert", error);
        lib.bind(c.x509_store_add_crl, "X509_STORE_add_crl", error);
        lib.bind(c.err_clear_error, "ERR_clear_error", error);
        if (!error.empty())
            return std::unexpected(error);
        global_init(CURL_GLOBAL_DEFAULT);
        return c;
    }();
    TRY_VOID(api);
    return &*api;
}

// Only called for lists made after the library was loaded.
const Curl& curl() { return **curl_api(); }

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};

// What one exchange has seen so far; the callbacks fill it.
struct Exchange {
    const Request* request = nullptr;
    Reply reply;
    bool head_done = false;
    bool too_large = false;
    bool stopped_at_head = false;
    std::size_t received = 0;
    bool follows_redirects = false;
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// True when the declared length is above `limit` (digits that overflow count as above).
bool declares_more_than(std::string_view value, std::size_t limit) {
    value = trim(value);
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    std::size_t n = 0;
    for (char c : value) {
        if (n > (SIZE_MAX - 9) / 10)
            return true;
        n = n * 10 + std::size_t(c - '0');
    }
    return n > limit;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new head: an interim 1xx head may come before the final one.
        ex.reply.headers.clear();
        ex.head_done = false;
        auto sp = line.find(' ');
        long status = 0;
        if (sp != std::string_view::npos)
            for (size_t i = sp + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
                status = status * 10 + (line[i] - '0');
        ex.reply.status = status;
        return n;
    }
    if (trim(line).empty()) {
        if (ex.reply.status < 200)
            return n;
        // A redirect that the library follows: its body is skipped and the next head replaces it.
        if (ex.follows_redirects && ex.reply.status >= 300 && ex.reply.status <= 399 &&
            has_header(ex.reply.headers, "Location"))
            return n;
        ex.head_done = true;
        if (ex.request->skip_error_body && (ex.reply.status < 200 || ex.reply.status > 299)) {
            ex.stopped_at_head = true;
            return 0;
        }
        for (const auto& [name, value] : ex.reply.headers)
            if (iequals(name, "Content-Length") && declares_more_than(value, ex.request->body_limit)) {
                ex.too_large = true;
                return 0;
            }
        return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        ex.reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const size_t n = size * count;
    if (n > ex.request->body_limit - ex.received) {
        ex.too_large = true;
        return 0; // stops the transfer
    }
    ex.received += n;
    if (ex.request->on_body) {
        if (ex.reply.status < 200 || ex.reply.status > 299)
            ex.reply.body.append(data, n);
        else if (!ex.request->on_body(ex.reply, std::string_view(data, n)))
            return 0;
        return n;
    }
    ex.reply.body.append(data, n);
    return n;
}

// Fills `store` from PEM text the way the library reads a bundle handed over as text: every
// certificate and revocation list in it, and at least one of them.
bool add_pem(X509_STORE* store, std::string_view pem) {
    const Curl& c = curl();
    BIO* bio = c.bio_new_mem_buf(pem.data(), int(pem.size()));
    if (!bio)
        return false;
    STACK_OF(X509_INFO)* infos = c.pem_x509_info_read_bio(bio, nullptr, nullptr, nullptr);
    c.bio_free(bio);
    if (!infos)
        return false;
    auto* stack = reinterpret_cast<OPENSSL_STACK*>(infos);
    int count = 0;
    for (int i = 0; i < c.stack_num(stack) && count >= 0; ++i) {
        auto* info = static_cast<X509_INFO*>(c.stack_value(stack, i));
        if (info->x509)
            count = c.x509_store_add_cert(store, info->x509) == 1 ? count + 1 : -1;
        if (info->crl && count >= 0)
            count = c.x509_store_add_crl(store, info->crl) == 1 ? count + 1 : -1;
    }
    c.stack_pop_free(stack, reinterpret_cast<OPENSSL_sk_freefunc>(c.x509_info_free));
    return count > 0;
}

// The compiled-in anchors plus `extra`, parsed once per process for each distinct `extra`: handed
// over as text, the whole bundle was parsed again for every connection. The stores live as long as
// the process (a program sees one or two). Null when the text does not read.
X509_STORE* anchor_store(const std::string& extra) {
    static std::mutex mutex;
    // Never destroyed, like the stores it holds: they stay reachable until the process ends.
    static auto& stores = *new std::map<std::string, X509_STORE*, std::less<>>;
    std::lock_guard lock(mutex);
    if (auto it = stores.find(extra); it != stores.end())
        return it->second;
    const Curl& c = curl();
    X509_STORE* store = c.x509_store_new();
    std::string pem(MOZILLA_ROOTS_PEM);
    pem += '\n';
    pem += extra;
    // As the library does for the stores it fills itself: a trusted certificate ends a chain even
    // when it is not self-signed.
    if (store && (c.x509_store_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN) != 1 || !add_pem(store, pem))) {
        c.x509_store_free(store);
        store = nullptr;
    }
    c.err_clear_error();
    stores.emplace(extra, store);
    return store;
}

// Called for each new TLS connection (to the server or to an HTTPS proxy) once the library has set
// up its own store, which holds nothing here: ours replaces it, the context taking a reference.
CURLcode use_anchor_store(CURL*, void* ssl_ctx, void* extra) {
    X509_STORE* store = anchor_store(*static_cast<const std::string*>(extra));
    if (!store)
        return CURLE_SSL_CACERT_BADFILE;
    curl().ssl_ctx_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
}

} // namespace

struct Client::State {
    ClientSettings settings;
    CURL* handle = nullptr;
    std::unique_ptr<curl_slist, SlistDeleter> connect_to; // the handle points at it while it lives
    ~State() {
        if (handle)
            curl().easy_cleanup(handle);
    }
};

Client::Client(std::unique_ptr<State> state) : m_state(std::move(state)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

const ClientSettings& Client::settings() const { return m_state->settings; }

std::expected<Client, std::string> Client::create(const ClientSettings& settings) {
    auto api = TRY(curl_api());
    const Curl& c = *api;
    auto state = std::make_unique<State>();
    state->settings = settings;
    state->handle = c.easy_init();
    if (!state->handle)
        return std::unexpected(std::string("no HTTP handle"));
    CURL* h = state->handle;
    const auto& s = state->settings;
    bool ok = true;
    auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
    set(c.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, s.max_redirects > 0 ? 1L : 0L));
    if (s.max_redirects > 0)
        set(c.easy_setopt(h, CURLOPT_MAXREDIRS, long(s.max_redirects)));
    set(c.easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)));
    set(c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(std::max<long long>(1, s.connect_timeout.count()))));
    set(c.easy_setopt(h, CURLOPT_TIMEOUT_MS, long(std::max<long long>(1, s.total_timeout.count()))));
    // An explicit proxy, or "" for none: the library then reads no proxy variable of its own.
    set(c.easy_setopt(h, CURLOPT_PROXY, s.proxy ? s.proxy->c_str() : ""));
    set(c.easy_setopt(h, CURLOPT_NOPROXY, ""));
    set(c.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set(c.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(c.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    set(c.easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L));
    set(c.easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L));
    if (s.trust == Trust::BuiltIn) {
        // Debian's libcurl has the system bundle built in as its default: clear it so that only our
        // anchors are trusted.
        set(c.easy_setopt(h, CURLOPT_CAINFO, nullptr));
        set(c.easy_setopt(h, CURLOPT_CAPATH, nullptr));
        set(c.easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr));
        set(c.easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr));
        // The state (and so the settings) outlives the handle.
        set(c.easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, use_anchor_store));
        set(c.easy_setopt(h, CURLOPT_SSL_CTX_DATA, &s.extra_anchors_pem));
    } else if (!s.extra_anchors_pem.empty()) {
        curl_blob blob{const_cast<char*>(s.extra_anchors_pem.data()), s.extra_anchors_pem.size(), CURL_BLOB_COPY};
        set(c.easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob));
    }
    if (s.user_agent)
        set(c.easy_setopt(h, CURLOPT_USERAGENT, s.user_agent->c_str()));
#ifdef QUORIX_TEST_HOOKS
    // Tests reach local fakes under the real host names; a release build has no such redirection.
    if (!s.connect_to.empty()) {
        curl_slist* list = nullptr;
        for (const auto& entry : s.connect_to)
            if (auto* next = c.slist_append(list, entry.c_str()))
                list = next;
        state->connect_to.reset(list);
        set(c.easy_setopt(h, CURLOPT_CONNECT_TO, list));
    }
#endif
    set(c.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
    set(c.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body));
    if (!ok)
        return std::unexpected(std::string("HTTP setting refused"));
    return Client(std::move(state));
}

std::expected<Reply, Error> Client::send(const Request& request) {
    const Curl& c = curl();
    CURL* h = m_state->handle;
    Exchange ex;
    ex.request = &request;
    ex.follows_redirects = m_state->settings.max_redirects > 0;

    curl_slist* raw = nullptr;
    auto add = [&](const std::string& line) {
        if (auto* next = c.slist_append(raw, line.c_str()))
            raw = next;
    };
    for (const auto& [name, value] : request.headers)
        add(name + ": " + value);
    // Remove the headers the library would add by itself.
    add("Expect:");
    if (!has_header(request.headers, "Accept"))
        add("Accept:");
    if (request.method == Method::Post && !has_header(request.headers, "Content-Type"))
        add("Content-Type:");
    std::unique_ptr<curl_slist, SlistDeleter> header_list(raw);

    c.easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // The proxy look-up (the desktop's may read a PAC file) counts against the request's own limit, and a
    // look-up that outlasts it is abandoned.
    const auto started = std::chrono::steady_clock::now();
    const auto total = m_state->settings.total_timeout;
    std::optional<std::string> proxy;
    if (m_state->settings.proxy_for) {
        auto found =
            lookup_within([choose = m_state->settings.proxy_for, url = request.url] { return choose(url); }, total);
        if (found.timed_out)
            return std::unexpected(Error{Failure::Timeout, "the proxy look-up did not answer in time"});
        proxy = std::move(found.proxy);
        c.easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    }
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    c.easy_setopt(h, CURLOPT_TIMEOUT_MS, long(std::max<long long>(1, (total - spent).count())));
    c.easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    if (request.method == Method::Post) {
        c.easy_setopt(h, CURLOPT_POST, 1L);
        const std::string& body = request.body ? *request.body : std::string();
        c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        c.easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    } else {
        c.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    c.easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    c.easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    char detail[CURL_ERROR_SIZE] = {0};
    c.easy_setopt(h, CURLOPT_ERRORBUFFER, detail);

    CURLcode rc = c.easy_perform(h);
    c.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    c.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    std::string text = detail[0] ? std::string(detail) : std::string(c.easy_strerror(rc));

    if (ex.too_large)
        return std::unexpected(Error{Failure::TooLarge, "reply larger than the limit"});
    if (ex.stopped_at_head) {
        ex.reply.body.clear();
        return std::move(ex.reply);
    }
    if (rc != CURLE_OK) {
        if (ex.head_done)
            return std::unexpected(Error{Failure::Read, text});
        return std::unexpected(Error{rc == CURLE_OPERATION_TIMEDOUT ? Failure::Timeout : Failure::Transport, text});
    }
    return std::move(ex.reply);
}

} // namespace quorix::platform::http
