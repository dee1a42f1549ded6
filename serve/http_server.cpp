// HttpServer: libmicrohttpd with an internal thread pool, one epoll loop a
// thread, for the connections, and a pool of drawing threads for the
// pictures that are not in the cache.
//
// Each request gets an Exchange from the URI log callback (which sees the
// request target as received, query included) that lives until the
// request-completed callback. The access handler answers on its second
// call for a request: a response queued on the first call, before the
// library has read the whole request, makes it close the connection.
// An answer that needs drawing suspends the connection and goes to the
// drawing pool, which resumes it with the answer; the library then calls
// the handler once more, which queues it. So a connection thread never
// draws, and the pictures are spread over every drawing thread however
// the library spreads the connections over its threads (it accepts them
// in series, so a few threads may hold most of them).
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>

#include "base/cores.h"
#include "serve/serve.h"

namespace fenvista::serve {

namespace {
struct Exchange;
}  // namespace

struct HttpServer::State {
  Service* service = nullptr;
  bool accessLog = false;
  MHD_Daemon* daemon = nullptr;
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> connections{0};
  std::atomic<int> inFlight{0};

  // The drawing pool: suspended exchanges waiting for their picture.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Exchange*> queue;
  bool stopping = false;
  std::vector<std::thread> drawers;
  // What a request still waiting when the server stops is answered.
  Answer stoppingAnswer{503, "text/plain; charset=utf-8",
                        std::make_shared<const Bytes>(Bytes{'S', 't', 'o', 'p', 'p', 'i', 'n', 'g', '\n'}), {}, {}, {}};

  void Draw();
};

namespace {

// Per-request state, from the request line to the completed callback.
struct Exchange {
  enum class Phase { kHeaders, kBody, kDrawing, kDrawn };
  std::string target;  // as received
  Phase phase = Phase::kHeaders;
  std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
  // Filled in for the drawing pool, which owns the exchange from
  // suspension to resumption.
  MHD_Connection* connection = nullptr;
  std::string method;
  std::string version;
  std::string path;
  std::optional<std::string> ifNoneMatch;
  std::size_t requestLineLength = 0;
  Answer answer;

  Request AsRequest() const {
    Request request;
    request.method = method;
    request.path = path;
    if (const std::size_t mark = target.find('?'); mark != std::string::npos) {
      request.query = std::string_view(target).substr(mark + 1);
    }
    request.hasIfNoneMatch = ifNoneMatch.has_value();
    if (ifNoneMatch) request.ifNoneMatch = *ifNoneMatch;
    request.requestLineLength = requestLineLength;
    return request;
  }
};

// A picture held by a response until the library is done with it.
void ReleaseBody(void* holder) { delete static_cast<SharedBytes*>(holder); }

void* OnRequestLine(void* cls, const char* target, MHD_Connection* /*connection*/) {
  auto* state = static_cast<HttpServer::State*>(cls);
  state->inFlight.fetch_add(1, std::memory_order_relaxed);
  state->requests.fetch_add(1, std::memory_order_relaxed);
  try {
    auto exchange = std::make_unique<Exchange>();
    exchange->target = target;
    return exchange.release();
  } catch (const std::bad_alloc&) {
    return nullptr;  // the handler closes the connection
  }
}

void OnCompleted(void* cls, MHD_Connection* /*connection*/, void** context, MHD_RequestTerminationCode /*code*/) {
  auto* state = static_cast<HttpServer::State*>(cls);
  delete static_cast<Exchange*>(*context);
  *context = nullptr;
  state->inFlight.fetch_sub(1, std::memory_order_relaxed);
}

void OnConnection(void* cls, MHD_Connection* /*connection*/, void** /*socketContext*/,
                  MHD_ConnectionNotificationCode code) {
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    static_cast<HttpServer::State*>(cls)->connections.fetch_add(1, std::memory_order_relaxed);
  }
}

std::string ClientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  char text[INET6_ADDRSTRLEN] = "-";
  if (info != nullptr && info->client_addr != nullptr) {
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    }
  }
  return text;
}

// Bytes outside printable ASCII, quotes and backslashes as \xHH, so that
// one request stays one line of the log.
void AppendPrintable(std::string& line, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 15];
    } else {
      line += c;
    }
  }
}

// ADDRESS "METHOD TARGET VERSION" STATUS BYTES MILLISECONDS
void LogAccess(MHD_Connection* connection, const Exchange& exchange, std::string_view method,
               std::string_view version, int status, std::size_t bytes) {
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - exchange.begun).count();
  std::string line = ClientAddress(connection);
  line += " \"";
  AppendPrintable(line, method);
  line += ' ';
  AppendPrintable(line, exchange.target);
  line += ' ';
  AppendPrintable(line, version);
  char tail[64];
  std::snprintf(tail, sizeof tail, "\" %d %zu %.2fms\n", status, bytes, ms);
  line += tail;
  // One write a line: lines of different threads do not interleave.
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t written = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
}

MHD_Result Queue(HttpServer::State& state, MHD_Connection* connection, const Exchange& exchange,
                 const Answer& answer) {
  auto* holder = new (std::nothrow) SharedBytes(answer.body);
  if (holder == nullptr) return MHD_NO;
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      answer.body->size(), const_cast<std::uint8_t*>(answer.body->data()), ReleaseBody, holder);
  if (response == nullptr) {
    delete holder;
    return MHD_NO;
  }
  const auto header = [response](const char* name, std::string_view value) {
    if (!value.empty()) MHD_add_response_header(response, name, std::string(value).c_str());
  };
  header(MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType);
  header(MHD_HTTP_HEADER_ETAG, answer.etag);
  header(MHD_HTTP_HEADER_CACHE_CONTROL, answer.cacheControl);
  header(MHD_HTTP_HEADER_ALLOW, answer.allow);
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  if (state.accessLog) {
    const bool head = exchange.method == "HEAD";
    LogAccess(connection, exchange, exchange.method, exchange.version, answer.status,
              head ? 0 : answer.body->size());
  }
  return queued;
}

MHD_Result Respond(HttpServer::State& state, MHD_Connection* connection, Exchange& exchange, const char* url,
                   const char* method, const char* version) {
  exchange.method = method;
  exchange.version = version;
  exchange.path = url;
  if (const char* tag = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH)) {
    exchange.ifNoneMatch = tag;
  }
  exchange.requestLineLength = exchange.method.size() + 1 + exchange.target.size() + 1 + exchange.version.size();
  if (std::optional<Answer> answer = state.service->AnswerWithoutDrawing(exchange.AsRequest())) {
    return Queue(state, connection, exchange, *answer);
  }
  // Queued and suspended under the queue's lock: a drawer takes it, and
  // resumes it, only once it is suspended. Once the server is stopping no
  // connection is suspended any more (the drawers may be gone): a request
  // on a connection kept alive until then is answered 503.
  bool queued = false;
  {
    const std::lock_guard lock(state.mutex);
    if (!state.stopping) {
      exchange.phase = Exchange::Phase::kDrawing;
      exchange.connection = connection;
      state.queue.push_back(&exchange);
      MHD_suspend_connection(connection);
      queued = true;
    }
  }
  // A queued exchange may be the drawers' already: not touched here.
  if (!queued) return Queue(state, connection, exchange, state.stoppingAnswer);
  state.wake.notify_one();
  return MHD_YES;
}

MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char* version, const char* /*upload*/, std::size_t* uploadSize, void** context) {
  auto* state = static_cast<HttpServer::State*>(cls);
  auto* exchange = static_cast<Exchange*>(*context);
  if (exchange == nullptr) return MHD_NO;  // no memory for it: the connection is closed
  switch (exchange->phase) {
    case Exchange::Phase::kHeaders:
      exchange->phase = Exchange::Phase::kBody;
      return MHD_YES;
    case Exchange::Phase::kDrawing:  // not called while suspended
      return MHD_NO;
    case Exchange::Phase::kDrawn:
      return Queue(*state, connection, *exchange, exchange->answer);
    case Exchange::Phase::kBody:
      break;
  }
  if (*uploadSize != 0) {  // a body nobody asked for: read and dropped
    *uploadSize = 0;
    return MHD_YES;
  }

  try {
    return Respond(*state, connection, *exchange, url, method, version);
  } catch (const std::bad_alloc&) {
    return MHD_NO;  // the connection is closed
  }
}

}  // namespace

void HttpServer::State::Draw() {
  for (;;) {
    Exchange* exchange = nullptr;
    bool drawing = true;
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [this] { return stopping || !queue.empty(); });
      if (queue.empty()) return;
      exchange = queue.front();
      queue.pop_front();
      drawing = !stopping;
    }
    try {
      exchange->answer = drawing ? service->Handle(exchange->AsRequest()) : stoppingAnswer;
    } catch (const std::bad_alloc&) {
      exchange->answer = stoppingAnswer;  // copying it allocates nothing
    }
    exchange->phase = Exchange::Phase::kDrawn;
    MHD_Connection* connection = exchange->connection;
    // From here on the exchange is the library's again.
    MHD_resume_connection(connection);
  }
}

namespace {

// The address to bind: a numeric IPv4 or IPv6 address or a host name,
// first answer of the resolver.
struct BindAddress {
  sockaddr_storage storage{};
  bool ipv6 = false;
};

BindAddress Resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); error != 0) {
    throw EServeStart("cannot listen on " + host + ": " + gai_strerror(error));
  }
  BindAddress address;
  std::memcpy(&address.storage, found->ai_addr, found->ai_addrlen);
  address.ipv6 = found->ai_family == AF_INET6;
  freeaddrinfo(found);
  return address;
}

std::string HostForUrl(const BindAddress& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ipv6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr, text, sizeof text);
    std::string host = "[";
    host += text;
    host += ']';
    return host;
  }
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr, text, sizeof text);
  return text;
}

}  // namespace

HttpServer::HttpServer(Service& service, const ServeOptions& options) : state_(std::make_unique<State>()) {
  state_->service = &service;
  state_->accessLog = options.accessLog;
  const BindAddress address = Resolve(options.bind, options.port);
  const unsigned threads = options.threads != 0 ? options.threads : static_cast<unsigned>(CoreCount());
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  if (address.ipv6) flags |= MHD_USE_IPv6;
  state_->daemon = MHD_start_daemon(
      flags, options.port, nullptr, nullptr, OnRequest, state_.get(),
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&address.storage),
      MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(threads),
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(options.maxConnections),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(options.timeoutSeconds),
      // The request line and the header fields must fit in a connection's
      // memory; a request line between kMaxRequestLine and this gets the
      // handler's 414, a longer one the library's.
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(32 * 1024),
      MHD_OPTION_LISTEN_BACKLOG_SIZE, static_cast<unsigned>(4096),
      MHD_OPTION_URI_LOG_CALLBACK, OnRequestLine, state_.get(),
      MHD_OPTION_NOTIFY_COMPLETED, OnCompleted, state_.get(),
      MHD_OPTION_NOTIFY_CONNECTION, OnConnection, state_.get(),
      MHD_OPTION_END);
  if (state_->daemon == nullptr) {
    const int error = errno;
    throw EServeStart("cannot listen on " + options.bind + " port " + std::to_string(options.port) +
                      (error != 0 ? ": " + std::string(std::strerror(error)) : std::string()));
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(state_->daemon, MHD_DAEMON_INFO_BIND_PORT);
  url_ = "http://" + HostForUrl(address) + ":" + std::to_string(info != nullptr ? info->port : options.port);
  try {
    for (unsigned i = 0; i < threads; ++i) state_->drawers.emplace_back([state = state_.get()] { state->Draw(); });
  } catch (...) {
    // No destructor runs for a constructor that throws: the library's
    // threads must not outlive the state they were given.
    Stop(0);
    throw;
  }
}

HttpServer::~HttpServer() { Stop(0); }

void HttpServer::Stop(double graceSeconds) {
  if (state_->daemon == nullptr) return;
  // The listening socket is ours from here, but the library's threads may
  // still be taking it out of their epoll sets: it is closed only after
  // they have stopped.
  const MHD_socket listener = MHD_quiesce_daemon(state_->daemon);
  // Requests already read are answered; idle keep-alive connections hold
  // nothing up, the library closes them on stopping.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(graceSeconds);
  while (state_->inFlight.load(std::memory_order_relaxed) > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The drawers finish the picture in hand and answer what still waits
  // 503, so that no connection stays suspended: the library cannot stop
  // with one.
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  for (std::thread& drawer : state_->drawers) drawer.join();
  state_->drawers.clear();
  MHD_stop_daemon(state_->daemon);
  state_->daemon = nullptr;
  if (listener != MHD_INVALID_SOCKET) close(listener);
}

std::uint64_t HttpServer::Requests() const noexcept { return state_->requests.load(); }
std::uint64_t HttpServer::Connections() const noexcept { return state_->connections.load(); }

}  // namespace fenvista::serve
