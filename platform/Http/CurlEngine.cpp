/*
 * Runs an HTTP request through libcurl and streams the answer into a BodySink, following redirects
 * itself. perform validates the request, leases a Session and calls runHop for one hop after
 * another; runHop sets up a fresh easy handle and drives it on the session's multi handle. The
 * callbacks run inside that drive and report through the Hop, whose flags tell runHop why a
 * transfer ended. A redirect that is followed never reaches the sink. A session serves one perform
 * at a time, while the DNS and TLS session caches are shared between sessions under locks.
 */
#include "platform/Http/CurlEngine.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Http/HttpError.hpp"
#include "platform/Http/Url.hpp"

namespace orvanta::platform::http::detail {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kRedirectBodyCap = 1024 * 1024;
constexpr milliseconds kMaxPollWait{1000};

// If the initialisation throws, call_once does not count it as done, so the next engine tries
// again.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw HttpError(HttpErrorKind::transport, "libcurl could not be initialised");
    });
}

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar); }

// A line break would end the header line early, and a NUL would cut short the C string handed to
// curl.
bool isFieldValue(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Runs before a session is leased, so a malformed request costs no connection. A redirect limit of
// 0 is allowed and means that the first redirect to follow is an error.
void validate(const Request& request) {
    if (!isToken(request.method)) throw HttpError(HttpErrorKind::invalidRequest, "malformed method");
    for (const auto& f : request.headers) {
        if (!isToken(f.name)) throw HttpError(HttpErrorKind::invalidRequest, "malformed header name");
        if (!isFieldValue(f.value))
            throw HttpError(HttpErrorKind::invalidRequest, "header '" + f.name + "' has a line break or NUL in its value");
    }
    if (request.method == "HEAD" && !request.body.empty())
        throw HttpError(HttpErrorKind::invalidRequest, "a HEAD request cannot carry a body");
    if (request.redirects.maxHops < 0) throw HttpError(HttpErrorKind::invalidRequest, "negative redirect limit");
}

HttpErrorKind kindOf(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: return HttpErrorKind::invalidUrl;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST: return HttpErrorKind::dns;
        case CURLE_COULDNT_CONNECT: return HttpErrorKind::connect;
        // Covers the limits curl keeps itself, such as the connect timeout. The overall deadline
        // and the stall limit are kept by runHop, which throws for them without coming through
        // here.
        case CURLE_OPERATION_TIMEDOUT: return HttpErrorKind::timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED: return HttpErrorKind::tls;
        case CURLE_FILESIZE_EXCEEDED: return HttpErrorKind::tooLarge;
        case CURLE_TOO_MANY_REDIRECTS: return HttpErrorKind::tooManyRedirects;
        default: return HttpErrorKind::transport;
    }
}

// What one hop of a transfer has seen so far. Filled by curl's callbacks.
struct Hop {
    // Borrowed pointers. perform sets sink and stop before the hop runs, and the callbacks use
    // them without a null test; allowAddress stays null when the request has no address rule.
    BodySink* sink = nullptr;
    const std::stop_token* stop = nullptr;
    bool followRedirects = true;
    const std::function<bool(std::string_view)>* allowAddress = nullptr;

    int status = 0;
    std::vector<Headers::Field> fields;
    Headers headers;
    bool headDone = false;
    bool redirecting = false;  // a redirect that will be followed (unless vetoed)
    std::string redirectBody;

    // Why a callback made curl stop. Curl itself only sees a short count or a nonzero return and
    // reports a general error, so runHop looks at these before curl's own result.
    bool endedBySink = false;
    bool cancelled = false;
    std::exception_ptr error;

    Clock::time_point lastActivity = Clock::now();
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
};

// Keeps exceptions from the sink out of libcurl's C frames: they are stored here and thrown again
// by runHop once curl has returned. False means the transfer must stop, either for such an error
// or because the sink wants no more.
bool handOver(Hop& hop, auto&& call) {
    try {
        if (!call()) {
            hop.endedBySink = true;
            return false;
        }
        return true;
    } catch (...) {
        hop.error = std::current_exception();
        return false;
    }
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const size_t length = size * count;
    hop.lastActivity = Clock::now();
    if (hop.headDone) return length;  // trailers of a chunked body: not kept
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    // A status line starts a new head, so whatever an earlier one left is cleared. From "HTTP/1.1
    // 404 Not Found" the three characters "404" are read; if they are no number, the status stays
    // 0.
    if (line.starts_with("HTTP/")) {
        hop.status = 0;
        hop.fields.clear();
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            auto code = trim(line.substr(space + 1)).substr(0, 3);
            std::from_chars(code.data(), code.data() + code.size(), hop.status);
        }
        return length;
    }
    if (line.empty()) {
        // 101 is left out because no further HTTP head follows it, so it counts as the final
        // answer.
        if (hop.status >= 100 && hop.status < 200 && hop.status != 101) {
            hop.status = 0;  // an interim response (100 Continue…): the real one follows
            hop.fields.clear();
            return length;
        }
        hop.headDone = true;
        hop.headers = Headers();
        for (auto& f : hop.fields) hop.headers.add(std::move(f.name), std::move(f.value));
        hop.fields.clear();
        // Without a Location there is nowhere to go, so such an answer passes to the sink like any
        // other. For a real redirect the sink is not told yet, as the caller's rule may still turn
        // it into the final answer.
        if (hop.followRedirects && isRedirectStatus(hop.status) && hop.headers.contains("Location")) {
            hop.redirecting = true;
            return length;
        }
        // Returning 0 for a line that was not empty makes curl abort the transfer, which is how a
        // refusal by the sink takes effect.
        return handOver(hop, [&] { return hop.sink->begin(hop.status, hop.headers); }) ? length : 0;
    }
    // A continuation line is joined to the value before it with one space: "a: b" followed by "
    // c" gives "b c". With no field to continue, it falls through to the checks below.
    if ((line.front() == ' ' || line.front() == '\t') && !hop.fields.empty()) {
        auto& last = hop.fields.back().value;  // obsolete line folding
        auto more = trim(line);
        if (!more.empty()) {
            if (!last.empty()) last += ' ';
            last += more;
        }
        return length;
    }
    // Lines without a colon or with a malformed name are skipped rather than failing the answer,
    // so the returned length still counts them as taken.
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return length;
    auto name = line.substr(0, colon);
    if (!isToken(name)) return length;
    hop.fields.push_back({std::string(name), std::string(trim(line.substr(colon + 1)))});
    return length;
}

size_t onBodyBytes(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const size_t length = size * count;
    hop.lastActivity = Clock::now();
    if (hop.stop->stop_requested()) {
        hop.cancelled = true;
        return 0;
    }
    if (!hop.headDone) return length;
    if (hop.redirecting) {
        // The inner min keeps the subtraction from wrapping below zero. Bytes past the cap are
        // dropped but still reported as taken, so a long redirect page does not fail the hop.
        auto room = kRedirectBodyCap - std::min(kRedirectBodyCap, hop.redirectBody.size());
        hop.redirectBody.append(data, std::min(room, length));
        return length;
    }
    return handOver(hop, [&] { return hop.sink->body(std::string_view(data, length)); }) ? length : 0;
}

// Curl calls this even when nothing moves, so only a changed count refreshes lastActivity. It is
// also what makes a long upload count as activity, since the other callbacks see only the answer.
// A nonzero return aborts the transfer.
int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto& hop = *static_cast<Hop*>(user);
    if (down != hop.lastDown || up != hop.lastUp) {
        hop.lastDown = down;
        hop.lastUp = up;
        hop.lastActivity = Clock::now();
    }
    if (hop.stop->stop_requested()) {
        hop.cancelled = true;
        return 1;
    }
    return 0;
}

// Opens each socket curl asks for, after the request's address rule (when it
// has one) has seen the numeric address it is about to connect to.
curl_socket_t openSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    const auto& hop = *static_cast<Hop*>(user);
    if (purpose == CURLSOCKTYPE_IPCXN && hop.allowAddress != nullptr && *hop.allowAddress) {
        char text[INET6_ADDRSTRLEN] = {};
        bool known = false;
        // The length is checked before the copy, and the copy gives a properly typed and aligned
        // address to read from.
        if (address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in in{};
            std::memcpy(&in, &address->addr, sizeof in);
            known = inet_ntop(AF_INET, &in.sin_addr, text, sizeof text) != nullptr;
        } else if (address->family == AF_INET6 && address->addrlen >= sizeof(sockaddr_in6)) {
            sockaddr_in6 in6{};
            std::memcpy(&in6, &address->addr, sizeof in6);
            known = inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text) != nullptr;
        }
        // With a rule in force, an address that could not be written as text is refused too, so an
        // unfamiliar family never gets past the rule unseen.
        if (!known || !(*hop.allowAddress)(text)) return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the socket from being inherited by programs this process starts.
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

struct SlistDeleter {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Slist& list, const std::string& line) {
    // On failure curl leaves the old list alone and it stays owned here. On success the result is
    // usually the same head pointer, so ownership must be released before the reset, or the reset
    // would free the list it is about to hold.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) throw std::bad_alloc();
    (void)list.release();
    list.reset(next);
}

// Names to drop when a redirect changes origin: the fixed ones plus those the request marks
// itself, compared without regard to case. Host is among them because a value set by the caller
// names the old server.
bool isCredentialHeader(const Request& request, std::string_view name) {
    for (std::string_view fixed : {"Authorization", "Cookie", "Proxy-Authorization", "Host"})
        if (equalsIgnoringCase(name, fixed)) return true;
    return std::any_of(request.credentialHeaders.begin(), request.credentialHeaders.end(),
                       [&](const std::string& n) { return equalsIgnoringCase(n, name); });
}

}  // namespace

// Nothing when the header is missing, empty, too large for 64 bits or not purely digits, so "12,
// 12" gives no length.
std::optional<std::uint64_t> contentLength(const Headers& headers) {
    auto value = headers.find("Content-Length");
    if (!value || value->empty()) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
    if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
    return n;
}

// In HTTP these answers end with their head, even when a Content-Length describes a body, as it
// may for HEAD.
bool bodyless(std::string_view method, int status) {
    return method == "HEAD" || status == 204 || status == 304 || (status >= 100 && status < 200);
}

// A multi handle, reused from request to request: its connection cache keeps
// connections alive between them. Each hop gets an easy handle of its own
// (see Transfer).
struct Session {
    CURLM* multi = nullptr;

    Session() : multi(curl_multi_init()) {
        if (!multi) throw HttpError(HttpErrorKind::transport, "libcurl could not create a handle");
    }
    ~Session() { curl_multi_cleanup(multi); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

// One hop's easy handle, made fresh and cleaned up after it. Easy handles are
// never reset and reused: libcurl 7.88 keeps a pointer into the previous
// transfer's freed header list across curl_easy_reset, and an answer whose
// head opens with a folded line then writes through it.
struct Transfer {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;  // set while added to it
    // Curl keeps a pointer to this buffer, so it lives beside the handle and a Transfer must not
    // be copied.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    Transfer() : easy(curl_easy_init()) {
        if (!easy) throw HttpError(HttpErrorKind::transport, "libcurl could not create a handle");
    }
    ~Transfer() {
        // The handle has to leave the multi handle before it is cleaned up. This also runs when
        // runHop throws, which leaves the session fit for the next hop or request.
        if (multi) curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
};

struct CurlEngine::Impl {
    EngineOptions options;
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, since curl's lock callbacks name the kind. Different
    // kinds can then be locked at the same time.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

    // Guards idle only. A session taken out of the list belongs to its lease and is used without
    // this lock.
    std::mutex poolMutex;
    std::vector<std::unique_ptr<Session>> idle;

    static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->shareLocks[static_cast<size_t>(data)].lock();
    }
    static void unlockShare(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->shareLocks[static_cast<size_t>(data)].unlock();
    }

    // Takes the session returned last, whose connections are the likeliest to be still open. A new
    // one is made outside the lock, so other threads do not wait for it.
    std::unique_ptr<Session> acquire() {
        {
            std::lock_guard lock(poolMutex);
            if (!idle.empty()) {
                auto s = std::move(idle.back());
                idle.pop_back();
                return s;
            }
        }
        return std::make_unique<Session>();
    }

    void release(std::unique_ptr<Session> s) {
        std::lock_guard lock(poolMutex);
        // A session beyond the limit is not kept, and its cached connections close with it.
        if (idle.size() < options.maxIdleSessions) idle.push_back(std::move(s));
    }

    Outcome runHop(Session& s, const Request& hopRequest, Hop& hop, Encoding encoding,
                   std::optional<Clock::time_point> deadline, const std::stop_token& stop);
};

CurlEngine::CurlEngine(EngineOptions options) : impl_(std::make_unique<Impl>()) {
    globalInit();
    impl_->options = std::move(options);
    impl_->share = curl_share_init();
    if (!impl_->share) throw HttpError(HttpErrorKind::transport, "libcurl could not create a share handle");
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lockShare);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlockShare);
    // The callbacks get the Impl rather than the engine, because its heap address stays the same
    // for as long as the share exists.
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

// No perform may still be running here: its session would be out on lease, not in idle, and would
// go on using the share and its locks.
CurlEngine::~CurlEngine() {
    impl_->idle.clear();  // their connections go before the share they used
    curl_share_cleanup(impl_->share);
}

// Carries out one request without following its redirect. It returns normally when the answer is
// complete, is a redirect, or was ended by the sink; other endings throw.
Outcome CurlEngine::Impl::runHop(Session& s, const Request& r, Hop& hop, Encoding encoding,
                                 std::optional<Clock::time_point> deadline, const std::stop_token& stop) {
    Slist headerList;  // outlives the transfer that points at it
    Transfer t;
    CURL* e = t.easy;

    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are left to perform, which has to count them, ask the caller's rule and drop
    // credentials between hops.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which would be unfit for a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    // Keeps a proxy's reply to CONNECT away from onHeaderLine, which would otherwise take it for
    // the server's head.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    curl_easy_setopt(e, CURLOPT_USERAGENT, options.userAgent.c_str());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeaderLine);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBodyBytes);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &hop);
    // The progress callback is called only when this is off, and the stall check for uploads
    // depends on it.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    if (r.connectTimeout.count() > 0)
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connectTimeout.count()));
    if (!options.caBundle.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.caBundle.c_str());
    // The rule is asked only when a socket is opened. FRESH_CONNECT therefore stops this hop from
    // riding on a cached connection the rule never saw, and FORBID_REUSE closes the new one
    // afterwards instead of caching it.
    if (r.allowAddress) {
        hop.allowAddress = &r.allowAddress;
        curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &hop);
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    }
    // A HEAD asks for the identity form too: its Content-Length then gives
    // the size of the bytes a GET would store.
    const bool negotiate = encoding == Encoding::negotiate && r.acceptCompressed && r.method != "HEAD" &&
                           !r.headers.contains("Accept-Encoding");
    // When encodings are negotiated, curl decodes the body before the sink sees it. Otherwise
    // decoding is off and the sink gets the bytes as they were sent, also when the caller set
    // Accept-Encoding itself.
    if (negotiate)
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    else
        curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);

    // POST, PUT and PATCH count as sending a body even when it is empty, so the request states a
    // length of zero.
    const bool sendsBody = r.method == "POST" || r.method == "PUT" || r.method == "PATCH" || !r.body.empty();
    if (r.method == "GET" && !sendsBody) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        if (r.method == "POST")
            curl_easy_setopt(e, CURLOPT_POST, 1L);
        else
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        if (sendsBody) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
            // Curl keeps this pointer and does not copy the bytes, so the request's body must stay
            // unchanged until the hop is over.
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
        }
    }

    // A trailing semicolon is curl's way to send a header with an empty value; "Name:" with
    // nothing after it would remove the header instead.
    for (const auto& f : r.headers) append(headerList, f.value.empty() ? f.name + ";" : f.name + ": " + f.value);
    if (!negotiate && !r.headers.contains("Accept-Encoding")) append(headerList, "Accept-Encoding: identity");
    if (sendsBody) {
        // Send only what the caller asked for: no form content type by
        // default, and no "Expect: 100-continue" pause before large bodies.
        if (!r.headers.contains("Content-Type")) append(headerList, "Content-Type:");
        if (!r.headers.contains("Expect")) append(headerList, "Expect:");
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList.get());

    hop.lastActivity = Clock::now();
    if (curl_multi_add_handle(s.multi, e) != CURLM_OK)
        throw HttpError(HttpErrorKind::transport, "libcurl refused the transfer");
    t.multi = s.multi;
    // Wakes a sleeping poll at once when another thread asks to stop, instead of after up to a
    // second. It is destroyed before the transfer, and its destructor waits for a callback still
    // running, so the wake-up cannot reach a multi handle that is already gone.
    std::stop_callback wake(stop, [multi = s.multi] { curl_multi_wakeup(multi); });

    std::optional<HttpErrorKind> abort;
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(s.multi, &running);
        if (mc != CURLM_OK) throw HttpError(HttpErrorKind::transport, curl_multi_strerror(mc));
        // The sink's own ending is looked at first, so an error it threw is not replaced by a
        // cancellation that arrives at the same time.
        if (hop.error || hop.endedBySink) break;
        if (stop.stop_requested() || hop.cancelled) {
            abort = HttpErrorKind::cancelled;
            break;
        }
        if (running == 0) break;
        const auto now = Clock::now();
        auto wait = kMaxPollWait;
        if (deadline) {
            if (now >= *deadline) {
                abort = HttpErrorKind::timeout;
                break;
            }
            // Rounded up, so that 0.4 ms left waits 1 ms; rounding down would give 0 and wake
            // before the deadline.
            wait = std::min(wait, std::chrono::ceil<milliseconds>(*deadline - now));
        }
        if (r.stallTimeout.count() > 0) {
            const auto quietUntil = hop.lastActivity + r.stallTimeout;
            if (now >= quietUntil) {
                abort = HttpErrorKind::stalled;
                break;
            }
            wait = std::min(wait, std::chrono::ceil<milliseconds>(quietUntil - now));
        }
        mc = curl_multi_poll(s.multi, nullptr, 0, static_cast<int>(std::max<long long>(1, wait.count())), nullptr);
        if (mc != CURLM_OK) throw HttpError(HttpErrorKind::transport, curl_multi_strerror(mc));
    }

    if (hop.error) std::rethrow_exception(hop.error);
    if (abort == HttpErrorKind::cancelled) throw HttpError(HttpErrorKind::cancelled, "the request was cancelled");
    if (abort == HttpErrorKind::timeout)
        throw HttpError(HttpErrorKind::timeout, "no complete answer within " + std::to_string(r.timeout.count()) + " ms");
    if (abort == HttpErrorKind::stalled)
        throw HttpError(HttpErrorKind::stalled,
                        "no data for " + std::to_string(r.stallTimeout.count()) + " ms");

    Outcome out;
    out.status = hop.status;
    out.headers = hop.headers;
    out.url = r.url;
    // Returns before curl's result is read, because curl reports the sink's stop as a write error.
    if (hop.endedBySink) {
        out.endedBySink = true;
        return out;
    }

    CURLcode result = CURLE_OK;
    int queued = 0;
    // Reads the queue to its end and keeps only the result of this handle. Curl's result is
    // separate from the HTTP status, so a 404 with a complete answer still counts as CURLE_OK.
    while (CURLMsg* msg = curl_multi_info_read(s.multi, &queued))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
    if (result != CURLE_OK) {
        std::string detail = t.errorBuffer[0] ? std::string(t.errorBuffer) : std::string(curl_easy_strerror(result));
        throw HttpError(kindOf(result), std::move(detail));
    }
    if (!hop.headDone) throw HttpError(HttpErrorKind::transport, "the server sent no complete response head");
    return out;
}

// The stop token, the deadline and the session span the whole chain of redirects, while the Hop
// and the easy handle are new for every step.
Outcome CurlEngine::perform(const Request& request, BodySink& sink, std::stop_token stop, Encoding encoding) {
    validate(request);
    auto firstUrl = parseHttpUrl(request.url);
    if (!firstUrl) throw HttpError(HttpErrorKind::invalidUrl, "not an absolute http or https URL");
    if (stop.stop_requested()) throw HttpError(HttpErrorKind::cancelled, "the request was cancelled");

    std::optional<Clock::time_point> deadline;
    // Set once, so redirects share the time: with a 10 s timeout and a first hop of 4 s, 6 s are
    // left for the rest. Zero means no overall limit.
    if (request.timeout.count() > 0) deadline = Clock::now() + request.timeout;

    // A working copy, since redirects may change its method, body, headers and URL. The caller's
    // request stays as it was, and the redirect rules are read from it.
    Request current = request;
    current.url = firstUrl->text;
    Url currentUrl = *firstUrl;

    struct Lease {
        Impl& impl;
        std::unique_ptr<Session> session;
        // Gives the session back on every way out, exceptions included. The lease sits outside the
        // loop, so a later hop to the same server can use the connection again.
        ~Lease() { impl.release(std::move(session)); }
    } lease{*impl_, impl_->acquire()};

    for (int index = 0;; ++index) {
        if (stop.stop_requested()) throw HttpError(HttpErrorKind::cancelled, "the request was cancelled");
        Hop hop;
        hop.sink = &sink;
        hop.stop = &stop;
        hop.followRedirects = request.redirects.follow;
        Outcome out = impl_->runHop(*lease.session, current, hop, encoding, deadline, stop);
        if (!hop.redirecting) return out;

        // The Location is there, because redirecting is set only when the header exists. A
        // relative one is resolved against the URL of this hop, not that of the first request.
        auto target = resolveUrl(current.url, *hop.headers.find("Location"));
        if (!target) throw HttpError(HttpErrorKind::invalidUrl, "a redirect's Location is not a valid URL");
        auto next = parseHttpUrl(*target);
        if (!next) throw HttpError(HttpErrorKind::invalidUrl, "a redirect leads to a scheme other than http or https");
        // index is the number of redirects already followed. With a limit of 3, those at index 0,
        // 1 and 2 are followed and a fourth ends in an error.
        if (index >= request.redirects.maxHops)
            throw HttpError(HttpErrorKind::tooManyRedirects,
                            "more than " + std::to_string(request.redirects.maxHops) + " redirects");

        RedirectHop step{current.url, next->text, hop.status, index};
        if (request.redirects.allow && !request.redirects.allow(step)) {
            // The caller stops here: the redirect response is the answer.
            if (!sink.begin(hop.status, hop.headers) || (!hop.redirectBody.empty() && !sink.body(hop.redirectBody)))
                out.endedBySink = true;
            return out;
        }

        // A 303 turns anything but HEAD into GET, while 301 and 302 do so only for POST. A PUT
        // answered with 302 is thus sent again as PUT with its body, and 307 and 308 never change
        // the method.
        const bool toGet = (hop.status == 303 && current.method != "HEAD") ||
                           ((hop.status == 301 || hop.status == 302) && current.method == "POST");
        if (toGet) {
            current.method = "GET";
            current.body.clear();
            // These headers describe the body that was just dropped and would be untrue of the
            // GET.
            for (std::string_view name : {"Content-Type", "Content-Length", "Content-Encoding", "Transfer-Encoding"})
                current.headers.remove(name);
        }
        if (!sameOrigin(currentUrl, *next)) {
            // The names are copied out first, since removing a field while looping over the
            // headers would upset the loop. Dropped headers stay gone for later hops, even if the
            // chain returns to the first origin.
            std::vector<std::string> drop;
            for (const auto& f : current.headers)
                if (isCredentialHeader(request, f.name)) drop.push_back(f.name);
            for (const auto& name : drop) current.headers.remove(name);
        }
        // Both forms of the URL must move together: the text is used for the next request and for
        // resolving, the parsed one for the next origin check.
        current.url = next->text;
        currentUrl = *next;
    }
}

}  // namespace orvanta::platform::http::detail
