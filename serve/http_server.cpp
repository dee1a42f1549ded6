// HttpServer: HTTP/1.1 on Boost.Beast's parser over Boost.Asio, the only
// translation unit that includes either (they are header-heavy).
//
// Threads. Each connection thread runs an io_context of its own; a
// connection lives on one of them from accept to close, so its state needs
// no lock. Pictures not in the cache go to a pool of drawing threads,
// which post the answer back to the connection's io_context.
//
// A connection handles one request at a time: the next request is not
// read until the answer to this one has been sent. So one connection has
// at most one drawing queued or in hand (pipelined requests wait in its
// buffer), and the pool, first come first served, is fair between
// connections.
//
// Deadlines (beast::tcp_stream's timer, which closes the socket): waiting
// for the first byte of a request, --timeout; from that byte to the end of
// the head, --header-timeout (a request already in the buffer when the
// previous answer ends starts its clock then); each write of an answer,
// --timeout from the last byte the socket accepted, so a slow reader that
// keeps reading is never cut off.
//
// Memory. Each connection's buffer is bounded by the head limit; bodies of
// requests are bounded and dropped, but for a game's (POST /game.gif), which
// is read whole, up to kMaxGameBody, under room taken from --inflight-mb. An answer is held by shared_ptr from
// the cache or the drawing, never copied; the bytes that connections hold
// for sending are counted once per picture (InFlight), and the pool draws
// nothing new while the count is over --inflight-mb.
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>  // before Asio, which uses std::exchange
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <thread>
#include <unordered_map>

#include "base/cores.h"
#include "serve/serve.h"

namespace fenvista::serve {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The request line and the header fields together; a longer head is a 414
// when its request line alone does not fit, else a 431.
constexpr std::size_t kHeadLimit = 16 * 1024;
// How long a new picture waits for room under --inflight-mb before a 503.
constexpr auto kInFlightWait = std::chrono::seconds(1);
// How often a picture being drawn looks whether anyone still waits for it:
// each look is a lock and a peek at every waiting socket, so a small
// picture is drawn without one.
constexpr auto kCancelLookEvery = std::chrono::milliseconds(2);
// After an answer that closes the connection, what the client still sends
// is read and dropped for this long, so that the close does not reset the
// connection before the client has read the answer.
constexpr auto kLinger = std::chrono::seconds(1);
// Answers smaller than this are counted per connection; larger ones, which
// many connections may share, once per picture.
constexpr std::size_t kSharedCountFrom = 64 * 1024;

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

// The Date field's value (IMF-fixdate), made once a second a thread.
std::string_view HttpDate() {
  thread_local std::time_t made = 0;
  thread_local char text[40] = "";
  const std::time_t now = std::time(nullptr);
  if (now != made) {
    made = now;
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  }
  return text;
}

SharedBytes BytesOf(std::string_view text) { return std::make_shared<const Bytes>(text.begin(), text.end()); }

Answer PlainAnswer(int status, std::string_view text) {
  Answer answer;
  answer.status = status;
  answer.contentType = "text/plain; charset=utf-8";
  answer.body = BytesOf(text);
  return answer;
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

void WriteStderr(const std::string& line) {
  // One write a line: lines of different threads do not interleave.
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t written = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
}

// Percent-decodes a path; an escape that is not two hex digits stays as
// it is (no route has a "%" in it, so such a path is a 404).
std::string DecodePath(std::string_view raw) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() + 0 && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
      out += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept;

// The target without the scheme and host of the absolute form.
std::string_view OriginForm(std::string_view target) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() && EqualsNoCase(target.substr(0, scheme.size()), scheme)) {
      target.remove_prefix(scheme.size());
      const std::size_t slash = target.find_first_of("/?");
      return slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
  }
  return target;
}

// The percent-decoded path of a target, without its query.
std::string TargetPath(std::string_view target) {
  target = OriginForm(target);
  std::string path = DecodePath(target.substr(0, target.find('?')));
  if (!path.empty() && path.front() == '?') path.insert(0, "/");
  return path;
}

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view TrimSpace(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The bytes that connections hold for sending. A large picture shared by
// many connections (from the cache, or one drawing for identical requests)
// is counted once, while any of them holds it.
class InFlight {
 public:
  explicit InFlight(std::size_t limitBytes) : limit_(limitBytes) {}

  // What Release must be given back.
  struct Hold {
    const Bytes* shared = nullptr;  // counted in holders_
    std::size_t own = 0;            // counted alone
  };

  Hold Take(const SharedBytes& bytes) {
    Hold hold;
    if (bytes == nullptr || bytes->empty()) return hold;
    if (bytes->size() < kSharedCountFrom) {
      hold.own = bytes->size();
      bytes_.fetch_add(hold.own, std::memory_order_relaxed);
      return hold;
    }
    const std::lock_guard lock(mutex_);
    if (holders_[bytes.get()]++ == 0) bytes_.fetch_add(bytes->size(), std::memory_order_relaxed);
    hold.shared = bytes.get();
    sizes_[bytes.get()] = bytes->size();
    return hold;
  }

  void Release(Hold& hold) {
    if (hold.own != 0) {
      bytes_.fetch_sub(hold.own, std::memory_order_relaxed);
      hold.own = 0;
    }
    if (hold.shared != nullptr) {
      {
        const std::lock_guard lock(mutex_);
        const auto found = holders_.find(hold.shared);
        if (found != holders_.end() && --found->second == 0) {
          holders_.erase(found);
          const auto size = sizes_.find(hold.shared);
          bytes_.fetch_sub(size->second, std::memory_order_relaxed);
          sizes_.erase(size);
        }
      }
      hold.shared = nullptr;
      room_.notify_all();
    }
  }

  std::size_t Count() const noexcept { return bytes_.load(std::memory_order_relaxed); }
  // Room for a picture of about estimate bytes, which is then counted
  // until Unreserve (while it is drawn, before any connection holds it),
  // waiting for it until deadline; whether there was room. Large pictures
  // may fill three quarters of the limit, so that small ones, the most
  // asked for, still find room while clients that do not read hold large
  // ones.
  bool Reserve(std::size_t estimate, Clock::time_point deadline) {
    const std::size_t allowed = estimate <= limit_ / 64 ? limit_ : limit_ / 4 * 3;
    // With nothing in flight any picture may be drawn, however large.
    const auto fits = [&] { return Count() == 0 || Count() + estimate <= allowed; };
    std::unique_lock lock(mutex_);
    if (!fits() && !room_.wait_until(lock, deadline, fits)) return false;
    bytes_.fetch_add(estimate, std::memory_order_relaxed);
    return true;
  }
  void Unreserve(std::size_t estimate) {
    bytes_.fetch_sub(estimate, std::memory_order_relaxed);
    room_.notify_all();
  }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> bytes_{0};
  std::mutex mutex_;
  std::condition_variable room_;
  std::unordered_map<const Bytes*, std::size_t> holders_;
  std::unordered_map<const Bytes*, std::size_t> sizes_;
};

class Session;

// Room under --inflight-mb held for a picture while it is drawn and
// delivered.
struct Reservation {
  InFlight& inFlight;
  std::size_t bytes;
  Reservation(InFlight& counted, std::size_t estimate) : inFlight(counted), bytes(estimate) {}
  ~Reservation() { inFlight.Unreserve(bytes); }
  // Once drawn, only the answer's own room stays held.
  void ShrinkTo(std::size_t held) {
    if (held >= bytes) return;
    inFlight.Unreserve(bytes - held);
    bytes = held;
  }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
};

// About what the encoded picture will take, before it is drawn: the
// formats that store the pixels as they are take three or four bytes a
// pixel, the compressed ones far less, vectors a few hundred KiB at most.
std::string_view ExtensionOf(const PendingPicture& picture) {
  const std::string_view name = picture.fileName;
  return name.substr(name.find('.') + 1);
}

std::size_t PixelsOf(const PendingPicture& picture) {
  return static_cast<std::size_t>(picture.description.size) * picture.description.size;
}

std::size_t EstimatedBytes(const PendingPicture& picture) {
  if (picture.estimate != 0) return picture.estimate;
  const std::string_view extension = ExtensionOf(picture);
  const std::size_t pixels = PixelsOf(picture);
  for (const std::string_view raw : {"bmp", "tif", "tiff", "ppm", "pgm", "pbm", "pcx", "tga", "lzp", "xpm"}) {
    if (extension == raw) return pixels * 4;
  }
  if (extension == "svg" || extension == "pdf") return 256 * 1024;
  return pixels / 2;
}

// What the encoder itself takes while the picture is drawn, beyond the
// picture and its bytes: the AVIF and WebP encoders convert the whole
// picture to their own planes and keep their working buffers (measured at
// 2000 px: about 23 and 18 bytes a pixel). Counted so that several large
// ones at once stay within --inflight-mb.
std::size_t EncoderWorkingBytes(const PendingPicture& picture) {
  const std::string_view extension = ExtensionOf(picture);
  if (extension == "avif") return PixelsOf(picture) * 24;
  if (extension == "webp") return PixelsOf(picture) * 20;
  return 0;
}

// What drawing a picture holds while it is drawn and encoded: its pixel
// store (four bytes a pixel, which the formats that pack their rows over
// it reuse) and the encoder's own working buffers. Vectors and games (whose
// frames are drawn later, as tasks) count nothing.
std::size_t DrawingBytes(const PendingPicture& picture) {
  if (picture.game != nullptr) return 0;
  const std::string_view extension = ExtensionOf(picture);
  if (extension == "svg" || extension == "pdf") return 0;
  return PixelsOf(picture) * 4 + EncoderWorkingBytes(picture);
}

// The pictures being drawn at once hold at most --drawing-mb of
// DrawingBytes (any picture is drawn when none is being drawn): a thread
// that is free when the first waiting picture does not fit draws a later
// one that does. With random sizes up to 2000 px the pictures that 15
// threads draw at once hold about 140 MiB on average, since the larger
// ones take longest; the default of 144 MiB cuts off the spells when most
// threads draw the largest sizes together (up to 240 MiB), at the cost of
// a few per cent of pictures a second there, and leaves pools of up to 9
// threads unbounded.
// How many later pictures may be drawn before a waiting one that does not
// fit: after that it waits at the head of the queue until it fits, so that
// a stream of small pictures never holds back a large one for long.
constexpr unsigned kMaxPassedOver = 8;

// A connection thread: its io_context and the connections on it, which
// only that thread touches.
struct Slot {
  asio::io_context context{1};
  std::list<std::shared_ptr<Session>> sessions;
  // Deadlines are timestamps that this timer's sweep compares a few times
  // a second: no timer operation per request.
  asio::steady_timer sweeper{context};
};

// How often a connection thread looks at its connections' deadlines: the
// precision of every deadline.
constexpr auto kSweepEvery = std::chrono::milliseconds(100);

}  // namespace

struct HttpServer::State {
  Service* service = nullptr;
  ServeOptions options;
  std::vector<std::unique_ptr<Slot>> slots;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> connectionThreads;
  // On slots[0]'s thread only.
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> acceptRetry;
  std::unique_ptr<asio::steady_timer> trimTimer;
  std::size_t nextSlot = 0;
  bool acceptPaused = false;
  bool awaitingClient = false;  // an async_wait for a client in the listening queue is pending
  std::uint64_t requestsAtTrim = 0;
  std::uint64_t requestsAtLastTick = 0;

  bool stopped = false;  // Stop's own
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> connections{0};
  std::atomic<std::size_t> open{0};
  std::array<std::atomic<std::uint64_t>, 600> statuses{};
  std::atomic<std::uint64_t> refusedBusy{0};
  std::atomic<std::uint64_t> droppedGone{0};
  std::atomic<std::uint64_t> cancelledGone{0};
  std::atomic<std::uint64_t> drawing{0};
  std::atomic<std::uint64_t> shared{0};
  InFlight inFlight;
  const Answer stoppingAnswer = PlainAnswer(503, "Stopping\n");
  const Answer busyAnswer = [] {
    Answer answer = PlainAnswer(503, "Busy: too many answers are waiting to be sent\n");
    answer.retryAfter = "1";
    return answer;
  }();

  // The drawing pool: jobs, first come first served. A picture job serves
  // every request with its key that arrives before it is drawn.
  struct Waiter {
    std::shared_ptr<Session> session;
  };
  struct Job {
    std::optional<PendingPicture> picture;    // a picture to draw for waiters
    std::vector<Waiter> waiters;
    std::function<void(bool stopping)> task;  // or other work, such as the next chunk
    Clock::time_point queued = Clock::now();
    std::size_t drawingBytes = 0;  // DrawingBytes of the picture
    unsigned passedOver = 0;       // later jobs taken before it
  };
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Job>> queue;
  std::unordered_map<std::string, std::shared_ptr<Job>> byKey;  // queued or being drawn
  std::size_t drawingBytes = 0;  // DrawingBytes of the pictures being drawn
  std::size_t drawingBudget = 0;  // --drawing-mb in bytes
  std::atomic<std::size_t> drawingNow{0};   // drawingBytes, for /metrics
  std::atomic<std::size_t> drawingPeak{0};  // the most drawingBytes has been
  bool poolStopping = false;
  std::vector<std::thread> drawers;

  explicit State(std::size_t inflightBytes) : inFlight(inflightBytes) {}

  void Accept();
  void ResumeAccepting();
  void Closed();
  void Draw();
  // The first job of the queue a free drawing thread may take (see
  // kDrawingBudget), or queue.end(). Under mutex.
  std::deque<std::shared_ptr<Job>>::iterator NextJob();
  // Drops the waiters of a picture job whose clients have gone (their
  // connections are closed on their threads); when none is left the job
  // leaves byKey, so that a later identical request draws afresh, and
  // true is returned.
  bool DropGone(Job& job);
  void SubmitPicture(PendingPicture picture, std::shared_ptr<Session> session);
  void SubmitTask(std::function<void(bool stopping)> task);
  void ScheduleTrim();
  void CountStatus(int status) noexcept {
    if (status >= 100 && status < 600) statuses[static_cast<std::size_t>(status)].fetch_add(1, std::memory_order_relaxed);
  }
  std::string MetricsText() const;
};

namespace {

using State = HttpServer::State;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(State& state, Slot& slot, tcp::socket socket)
      : state_(state), slot_(slot), stream_(std::move(socket)), buffer_(kHeadLimit + 4096) {
    fd_ = stream_.native_handle();
    beast::error_code ignored;
    stream_.set_option(tcp::no_delay(true), ignored);
    const tcp::endpoint peer = stream_.remote_endpoint(ignored);
    client_ = ignored ? std::string("-") : peer.address().to_string();
  }

  ~Session() { state_.inFlight.Release(hold_); }

  // On its own thread: joins its connection thread's list, then reads.
  void Start() {
    slot_.sessions.push_front(shared_from_this());
    registration_ = slot_.sessions.begin();
    registered_ = true;
    ReadRequest();
  }

  // Whether the client has closed its end or reset the connection, seen
  // without reading: for a drawing that nobody would receive. Called from
  // a drawing thread while this connection waits for its answer, so that
  // nothing else touches the socket.
  bool Gone() const noexcept {
    char byte;
    const ssize_t got = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0) return false;
    if (got == 0) return true;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }

  // For the drawing pool: where to post what is for this connection.
  asio::io_context& Context() const noexcept { return slot_.context; }

  // On stopping: a connection between requests is closed; one with a
  // request in hand finishes it and closes then.
  void StopIfIdle() {
    if (phase_ == Phase::kWaiting || phase_ == Phase::kHead) Close();
  }
  void ForceClose() { Close(); }

  // From the drawing pool, on this connection's thread: the client went
  // away while its picture waited or was drawn. Logged as nginx logs a
  // client that closed before its answer.
  void Abandon() {
    if (phase_ != Phase::kDrawing) return;
    LogAccess(499, 0);
    Close();
  }

  // From the drawing pool, on this connection's thread. An answer sent as
  // chunks keeps the room reserved for its drawing until its end.
  void Deliver(Answer answer, std::shared_ptr<Reservation> reservation = nullptr) {
    if (phase_ != Phase::kDrawing) return;
    if (answer.chunks != nullptr) drawingRoom_ = std::move(reservation);
    Send(std::move(answer));
  }

  void DeliverChunk(SharedBytes chunk, bool failed) {
    if (phase_ != Phase::kSending) return;
    if (failed) {
      Close();  // the client sees the answer cut short
      return;
    }
    if (chunk == nullptr) {
      out_.assign("0\r\n\r\n");
      chunksDone_ = true;
    } else {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", chunk->size());
      out_.assign(size);
      bodyBytes_ += chunk->size();
    }
    Hold(chunk);
    body_ = chunk;
    bodyOffset_ = 0;
    outOffset_ = 0;
    chunkTail_ = chunk != nullptr;
    WriteSome();
  }

 private:
  enum class Phase { kWaiting, kHead, kBody, kDrawing, kSending, kClosing, kClosed };

  void ReadRequest() {
    if (state_.stopping.load(std::memory_order_relaxed)) {
      Close();
      return;
    }
    phase_ = Phase::kWaiting;
    waitingSince_ = Clock::now();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(kHeadLimit));
    parser_->body_limit(kMaxGameBody);  // and kMaxOtherBody once the route is known
    // An idle connection's buffer gives back what a long head took.
    if (buffer_.size() == 0 && buffer_.capacity() > 4096) buffer_.shrink_to_fit();
    if (buffer_.size() > 0) {
      StartHead();
      return;
    }
    deadline_ = Clock::now() + std::chrono::seconds(state_.options.timeoutSeconds);
    stream_.async_read_some(buffer_.prepare(2048),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->buffer_.commit(n);
                              if (ec) {
                                self->Close();  // idle too long, or the client went away
                                return;
                              }
                              self->StartHead();
                            });
  }

  void StartHead() {
    phase_ = Phase::kHead;
    begun_ = Clock::now();
    headDeadline_ = begun_ + std::chrono::seconds(state_.options.headerTimeoutSeconds);
    ReadHead();
  }

  // The head a read at a time: each read waits --timeout at most, and all
  // of them end by the head's deadline, however the bytes trickle in.
  void ReadHead() {
    deadline_ = std::min(headDeadline_, Clock::now() + std::chrono::seconds(state_.options.timeoutSeconds));
    http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec && !self->parser_->is_header_done()) {
        self->ReadHead();
      } else {
        self->OnHead(ec);
      }
    });
  }

  // The request line as far as it came, for the log of a refused request.
  std::string PartialRequestLine() const {
    const auto data = buffer_.cdata();
    std::string_view text(static_cast<const char*>(data.data()), data.size());
    constexpr std::size_t kShown = 200;
    text = text.substr(0, text.find("\r\n"));
    if (text.size() <= kShown) return std::string(text);
    return std::string(text.substr(0, kShown)) + "...";
  }

  void Refuse(int status, const std::string& message) {
    requestLine_ = StartLineRead() ? RequestLine() : PartialRequestLine();
    isHead_ = false;
    keepAlive_ = false;
    state_.requests.fetch_add(1, std::memory_order_relaxed);
    Send(PlainAnswer(status, message));
  }

  bool StartLineRead() const { return parser_ && !parser_->get().target().empty(); }

  std::string RequestLine() const {
    const auto& message = parser_->get();
    std::string line(message.method_string());
    line += ' ';
    line.append(message.target().data(), message.target().size());
    line += message.version() == 10 ? " HTTP/1.0" : " HTTP/1.1";
    return line;
  }

  void OnHead(beast::error_code ec) {
    if (expired_) {
      // A head still coming at its deadline: a slow or stalled client.
      if (buffer_.size() > 0 || parser_->got_some()) {
        RefuseAfterTimeout();
      } else {
        Close();
      }
      return;
    }
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      // The parser has taken the request line once it is whole.
      if (StartLineRead()) {
        Refuse(431, "Request header fields too long\n");
      } else {
        Refuse(414, "Request line too long\n");
      }
      return;
    }
    if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
        ec == asio::error::bad_descriptor) {
      Close();
      return;
    }
    if (ec == http::error::body_limit) {  // a Content-Length above the limit
      Refuse(413, "Request body too large\n");
      return;
    }
    if (ec == http::error::bad_version) {
      Refuse(505, "HTTP version not supported\n");
      return;
    }
    if (ec) {
      Refuse(400, "Bad request: " + ec.message() + "\n");
      return;
    }
    // What Beast's parser lets through but HTTP/1.1 does not.
    const auto& message = parser_->get();
    const std::string_view target(message.target().data(), message.target().size());
    for (const char c : target) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte <= 0x20 || byte == 0x7f) {
        Refuse(400, "Bad request: a control byte in the target\n");
        return;
      }
    }
    const std::size_t hosts = message.count(http::field::host);
    if ((message.version() >= 11 && hosts != 1) || hosts > 1) {
      Refuse(400, hosts == 0 ? "Bad request: no Host field\n" : "Bad request: more than one Host field\n");
      return;
    }
    const bool hasLength = message.count(http::field::content_length) != 0;
    if (message.count(http::field::transfer_encoding) != 0) {
      if (hasLength) {
        Refuse(400, "Bad request: both Content-Length and Transfer-Encoding\n");
        return;
      }
      std::size_t fields = 0;
      bool chunkedOnly = true;
      for (auto [field, end] = message.equal_range(http::field::transfer_encoding); field != end; ++field) {
        ++fields;
        const std::string_view value(field->value().data(), field->value().size());
        if (!EqualsNoCase(TrimSpace(value), "chunked")) chunkedOnly = false;
      }
      if (!chunkedOnly || fields != 1) {
        Refuse(501, "Transfer coding not implemented\n");
        return;
      }
    }
    if (hasLength && message.count(http::field::content_length) != 1) {
      Refuse(400, "Bad request: more than one Content-Length\n");
      return;
    }
    if (parser_->is_done()) {
      Dispatch();
      return;
    }
    const auto length = parser_->content_length();
    if (message.method() == http::verb::post && TargetPath(target) == kGamePath) {
      // A game is read whole: the room for it is taken now, or the
      // request waits for none and is refused.
      const std::size_t room = length ? static_cast<std::size_t>(*length) : kMaxGameBody;
      if (!state_.inFlight.Reserve(room, Clock::now())) {
        state_.refusedBusy.fetch_add(1, std::memory_order_relaxed);
        requestLine_ = RequestLine();
        isHead_ = false;
        keepAlive_ = false;
        state_.requests.fetch_add(1, std::memory_order_relaxed);
        Send(state_.busyAnswer);
        return;
      }
      bodyRoom_ = std::make_unique<Reservation>(state_.inFlight, room);
      // A client that waits for leave to send (curl does, for bodies over
      // 1 KiB) gets it at once rather than after its own timeout.
      const auto expect = message.find(http::field::expect);
      if (expect != message.end() &&
          EqualsNoCase(TrimSpace(std::string_view(expect->value().data(), expect->value().size())), "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        phase_ = Phase::kBody;
        deadline_ = Clock::now() + std::chrono::seconds(state_.options.timeoutSeconds);
        asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                            if (error || self->expired_) {
                              self->Close();
                              return;
                            }
                            self->ReadBody();
                          });
        return;
      }
    } else {
      // A body no route takes: read to its end, so that the next request
      // on the connection starts where it should, and dropped.
      if (length && *length > kMaxOtherBody) {
        Refuse(413, "Request body too large\n");
        return;
      }
      parser_->body_limit(kMaxOtherBody);
    }
    ReadBody();
  }

  void ReadBody() {
    phase_ = Phase::kBody;
    deadline_ = Clock::now() + std::chrono::seconds(state_.options.timeoutSeconds);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnBody(error); });
  }

  void OnBody(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      Refuse(413, "Request body too large\n");
    } else if (expired_ && phase_ == Phase::kBody) {
      RefuseAfterTimeout();
    } else if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
               ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
               expired_) {
      Close();
    } else if (ec) {
      Refuse(400, "Bad request: a malformed body\n");
    } else {
      Dispatch();
    }
  }

  // The deadline closed the socket (tcp_stream's timer does): no answer
  // can go out any more. Logged as a 408, as it would have been answered.
  void RefuseAfterTimeout() {
    requestLine_ = StartLineRead() ? RequestLine() : PartialRequestLine();
    isHead_ = false;
    state_.requests.fetch_add(1, std::memory_order_relaxed);
    state_.CountStatus(408);
    LogAccess(408, 0);
    Close();
  }

  void Dispatch() {
    state_.requests.fetch_add(1, std::memory_order_relaxed);
    auto& message = parser_->get();
    requestLine_ = RequestLine();
    isHead_ = message.method() == http::verb::head;
    keepAlive_ = message.keep_alive();
    method_.assign(message.method_string().data(), message.method_string().size());
    target_.assign(message.target().data(), message.target().size());
    const std::string_view target = OriginForm(target_);
    const std::size_t mark = target.find('?');
    path_ = TargetPath(target);
    query_ = mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1));
    // Only a game's body is kept, until the game is read.
    body_text_.clear();
    content_type_.clear();
    if (message.method() == http::verb::post && path_ == kGamePath) {
      body_text_ = std::move(message.body());
      const auto type = message.find(http::field::content_type);
      if (type != message.end()) content_type_.assign(type->value().data(), type->value().size());
    }
    // Every If-None-Match field counts: their lists joined.
    ifNoneMatch_.reset();
    for (auto [field, end] = message.equal_range(http::field::if_none_match); field != end; ++field) {
      if (!ifNoneMatch_) {
        ifNoneMatch_.emplace();
      } else {
        *ifNoneMatch_ += ", ";
      }
      ifNoneMatch_->append(field->value().data(), field->value().size());
    }
    Request request;
    request.method = method_;
    request.path = path_;
    request.query = query_;
    request.hasIfNoneMatch = ifNoneMatch_.has_value();
    if (ifNoneMatch_) request.ifNoneMatch = *ifNoneMatch_;
    request.requestLineLength = requestLine_.size();
    request.body = body_text_;
    request.contentType = content_type_;
    parser_.reset();  // its body and fields are done with

    if (state_.options.metrics && path_ == "/metrics" && (method_ == "GET" || method_ == "HEAD")) {
      Answer answer = PlainAnswer(200, state_.MetricsText());
      answer.contentType = "text/plain; version=0.0.4; charset=utf-8";
      answer.cacheControl = "no-store";
      Send(std::move(answer));
      return;
    }
    Decision decision = state_.service->Decide(request);
    // The game has been read into frames: its text goes, and its room.
    std::string().swap(body_text_);
    bodyRoom_.reset();
    if (decision.answer) {
      Send(std::move(*decision.answer));
      return;
    }
    // No timer while the picture is drawn: the socket is left alone.
    phase_ = Phase::kDrawing;
    state_.SubmitPicture(std::move(*decision.pending), shared_from_this());
  }

  void Hold(const SharedBytes& bytes) {
    state_.inFlight.Release(hold_);
    hold_ = state_.inFlight.Take(bytes);
  }

  void Send(Answer answer) {
    bodyRoom_.reset();  // a body still held is no longer read
    phase_ = Phase::kSending;
    lastMove_ = Clock::now();
    status_ = answer.status;
    state_.CountStatus(status_);
    if (state_.stopping.load(std::memory_order_relaxed)) keepAlive_ = false;
    const bool chunked = answer.chunks != nullptr && !isHead_;
    out_.clear();
    out_ += "HTTP/1.1 ";
    out_ += std::to_string(answer.status);
    out_ += ' ';
    out_ += ReasonPhrase(answer.status);
    out_ += "\r\n";
    const auto field = [this](std::string_view name, std::string_view value) {
      if (value.empty()) return;
      out_ += name;
      out_ += ": ";
      out_ += value;
      out_ += "\r\n";
    };
    field("Date", HttpDate());
    field("Content-Type", answer.contentType);
    if (answer.chunks != nullptr) {
      field("Transfer-Encoding", "chunked");
    } else if (answer.status != 304) {  // a 304's length would be the picture's
      field("Content-Length", std::to_string(answer.body->size()));
    }
    field("ETag", answer.etag);
    field("Cache-Control", answer.cacheControl);
    field("Allow", answer.allow);
    field("Retry-After", answer.retryAfter);
    if (answer.status >= 400) field("X-Content-Type-Options", "nosniff");
    if (!keepAlive_) field("Connection", "close");
    out_ += "\r\n";
    outOffset_ = 0;
    bodyOffset_ = 0;
    bodyBytes_ = 0;
    chunksDone_ = !chunked;
    chunkTail_ = false;
    chunks_ = chunked ? std::move(answer.chunks) : nullptr;
    body_ = isHead_ || chunked ? nullptr : answer.body;
    if (body_ != nullptr) bodyBytes_ = body_->size();
    Hold(body_);
    WriteSome();
  }

  // Writes out_, then body_, then (for a chunk) its CRLF, a piece at a
  // time, each with a fresh --timeout.
  void WriteSome() {
    static constexpr char kCrlf[] = "\r\n";
    std::array<asio::const_buffer, 3> pieces;
    std::size_t count = 0;
    if (outOffset_ < out_.size()) pieces[count++] = asio::buffer(out_.data() + outOffset_, out_.size() - outOffset_);
    const std::size_t bodySize = body_ == nullptr ? 0 : body_->size();
    if (bodyOffset_ < bodySize) pieces[count++] = asio::buffer(body_->data() + bodyOffset_, bodySize - bodyOffset_);
    if (chunkTail_) pieces[count++] = asio::buffer(kCrlf + tailOffset_, 2 - tailOffset_);
    // Unused places stay empty buffers, which a write skips.
    if (count == 0) {
      OnWritten();
      return;
    }
    writing_ = true;
    stream_.async_write_some(pieces,
                             [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                               self->writing_ = false;
                               if (ec) {
                                 self->Close();  // stalled for --timeout, or the client is gone
                                 return;
                               }
                               self->written_ += n;
                               self->Advance(n);
                               self->WriteSome();
                             });
  }

  // A write waits until the kernel's send buffer has room again, which it
  // reports when about half of a buffer of up to several MiB has gone: at
  // a slow reader's pace that can take longer than --timeout while bytes
  // move all along. So the sweep looks at what the client has taken
  // (written less what still waits in the send queue), and closes only
  // when that has not moved for --timeout.
 public:
  // How willing this connection is to be closed to make room for a new
  // one at --max-connections: waiting for a request (idle keep-alive, or
  // connected and silent), the longest first; then a head that has been
  // coming for over a second, the oldest first (a client that means it
  // sends its head at once). Nothing for a connection with an answer in
  // hand. Larger is more willing; 0: not at all.
  double Evictable(Clock::time_point now) const {
    const double age = std::chrono::duration<double>(now - (phase_ == Phase::kWaiting ? waitingSince_ : begun_)).count();
    if (expired_) return 0;
    if (phase_ == Phase::kWaiting) return 1e9 + age;
    if (phase_ == Phase::kHead && age > 1.0) return age;
    return 0;
  }
  void Evict() {
    expired_ = true;
    beast::error_code ignored;
    stream_.cancel(ignored);
  }

  // From the sweep of its connection thread, a few times a second: ends
  // what has passed its deadline by cancelling the operation in hand,
  // whose handler then sees expired_.
  void Sweep(Clock::time_point now) {
    if (phase_ == Phase::kClosed || phase_ == Phase::kDrawing || expired_) return;
    if (phase_ == Phase::kSending) {
      if (!writing_) {
        lastMove_ = now;  // waiting for a chunk from the pool, not for the client
        return;
      }
      int queued = 0;
      const std::uint64_t taken = written_ - (ioctl(fd_, TIOCOUTQ, &queued) == 0 ? static_cast<std::uint64_t>(queued) : 0);
      if (taken != taken_) {
        taken_ = taken;
        lastMove_ = now;
        return;
      }
      if (now - lastMove_ < std::chrono::seconds(state_.options.timeoutSeconds)) return;
    } else if (now < deadline_) {
      return;
    }
    expired_ = true;
    beast::error_code ignored;
    stream_.cancel(ignored);
  }

 private:
  void Advance(std::size_t n) {
    const std::size_t fromOut = std::min(n, out_.size() - outOffset_);
    outOffset_ += fromOut;
    n -= fromOut;
    const std::size_t bodySize = body_ == nullptr ? 0 : body_->size();
    const std::size_t fromBody = std::min(n, bodySize - bodyOffset_);
    bodyOffset_ += fromBody;
    n -= fromBody;
    if (chunkTail_) {
      tailOffset_ += n;
      if (tailOffset_ == 2) {
        chunkTail_ = false;
        tailOffset_ = 0;
      }
    }
  }

  void OnWritten() {
    if (!chunksDone_) {
      // The next chunk comes from the drawing pool.
      body_ = nullptr;
      Hold(nullptr);
      auto source = chunks_;
      auto self = shared_from_this();
      state_.SubmitTask([self, source](bool poolStopping) {
        SharedBytes chunk;
        bool failed = poolStopping;
        if (!failed) {
          try {
            do {
              chunk = source->Next();
            } while (chunk != nullptr && chunk->empty());
          } catch (...) {
            failed = true;
          }
        }
        asio::post(self->Context(),
                   [self, chunk = std::move(chunk), failed]() mutable { self->DeliverChunk(std::move(chunk), failed); });
      });
      return;
    }
    LogAccess(status_, bodyBytes_);
    body_ = nullptr;
    chunks_ = nullptr;
    drawingRoom_.reset();
    Hold(nullptr);
    if (keepAlive_ && !state_.stopping.load(std::memory_order_relaxed)) {
      ReadRequest();
    } else {
      Linger();
    }
  }

  // The answer is out and the connection ends: our side is shut, and what
  // the client still sends is dropped until it closes or kLinger passes.
  void Linger() {
    phase_ = Phase::kClosing;
    beast::error_code ignored;
    stream_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.consume(buffer_.size());
    deadline_ = Clock::now() + kLinger;
    DrainSome();
  }

  void DrainSome() {
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->Close();
        return;
      }
      self->DrainSome();
    });
  }

  void LogAccess(int status, std::size_t bytes) {
    if (!state_.options.accessLog) return;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begun_).count();
    std::string line = client_;
    line += " \"";
    // A request line may be long: the log keeps its start.
    constexpr std::size_t kLogged = 1024;
    AppendPrintable(line, std::string_view(requestLine_).substr(0, kLogged));
    if (requestLine_.size() > kLogged) line += "...";
    char tail[64];
    std::snprintf(tail, sizeof tail, "\" %d %zu %.2fms\n", status, bytes, ms);
    line += tail;
    WriteStderr(line);
  }

  // Every end of a connection comes here, on its thread.
  void Close() {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kClosed;
    const auto keep = shared_from_this();
    beast::error_code ignored;
    stream_.shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close(ignored);
    body_ = nullptr;
    chunks_ = nullptr;
    drawingRoom_.reset();
    bodyRoom_.reset();
    state_.inFlight.Release(hold_);
    parser_.reset();
    if (registered_) {
      registered_ = false;
      slot_.sessions.erase(registration_);
    }
    state_.Closed();
  }

  State& state_;
  Slot& slot_;
  Clock::time_point deadline_ = Clock::time_point::max();  // of the read in hand
  Clock::time_point waitingSince_ = Clock::now();
  bool expired_ = false;
  bool writing_ = false;
  std::uint64_t written_ = 0;  // bytes the socket took, on this connection
  std::uint64_t taken_ = 0;    // of them, bytes no longer in the send queue
  Clock::time_point lastMove_;
  std::list<std::shared_ptr<Session>>::iterator registration_;
  bool registered_ = false;
  tcp::socket stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  int fd_ = -1;
  std::string client_;
  Phase phase_ = Phase::kWaiting;
  Clock::time_point begun_ = Clock::now();
  Clock::time_point headDeadline_;
  // The request in hand.
  std::string requestLine_;
  std::string method_;
  std::string target_;
  std::string path_;
  std::string query_;
  std::optional<std::string> ifNoneMatch_;
  bool isHead_ = false;
  bool keepAlive_ = true;
  // The answer being sent.
  int status_ = 0;
  std::string out_;
  std::size_t outOffset_ = 0;
  SharedBytes body_;
  std::size_t bodyOffset_ = 0;
  std::size_t bodyBytes_ = 0;
  bool chunkTail_ = false;
  std::size_t tailOffset_ = 0;
  bool chunksDone_ = true;
  std::shared_ptr<ChunkSource> chunks_;
  InFlight::Hold hold_;
  // A game's body while it is read, and the room it takes.
  std::string body_text_;
  std::string content_type_;
  std::unique_ptr<Reservation> bodyRoom_;
  // The room of a drawing sent as chunks, until its end.
  std::shared_ptr<Reservation> drawingRoom_;
};


void Sweep(Slot& slot) {
  slot.sweeper.expires_after(kSweepEvery);
  slot.sweeper.async_wait([&slot](beast::error_code ec) {
    if (ec) return;
    const Clock::time_point now = Clock::now();
    for (const auto& session : slot.sessions) session->Sweep(now);
    Sweep(slot);
  });
}

}  // namespace

void HttpServer::State::Accept() {
  if (stopping.load() || acceptor == nullptr || !acceptor->is_open()) return;
  if (open.load() >= options.maxConnections) {
    acceptPaused = true;  // Closed resumes it
    // Once a client waits in the listening queue, room is made for it by
    // closing the most evictable connection of the next connection thread:
    // idle connections and slow heads must not keep new clients waiting.
    if (!awaitingClient) {
      awaitingClient = true;
      acceptor->async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
        awaitingClient = false;
        if (ec || stopping.load() || open.load() < options.maxConnections) return;
        Slot& slot = *slots[nextSlot % slots.size()];
        asio::post(slot.context, [this, &slot] {
          const Clock::time_point now = Clock::now();
          Session* victim = nullptr;
          double best = 0;
          for (const auto& session : slot.sessions) {
            const double score = session->Evictable(now);
            if (score > best) {
              best = score;
              victim = session.get();
            }
          }
          if (victim != nullptr) {
            victim->Evict();  // its close resumes the acceptor
            return;
          }
          // Every connection there has an answer in hand: another look
          // shortly, at the next thread's.
          asio::post(slots[0]->context, [this] {
            ++nextSlot;
            acceptRetry->expires_after(std::chrono::milliseconds(100));
            acceptRetry->async_wait([this](beast::error_code waited) {
              if (!waited) Accept();
            });
          });
        });
      });
    }
    return;
  }
  acceptPaused = false;
  Slot& slot = *slots[nextSlot++ % slots.size()];
  acceptor->async_accept(slot.context, [this, &slot](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || stopping.load()) return;
    if (ec) {
      // Out of descriptors or memory for a moment: tried again shortly,
      // while the connections already open go on.
      acceptRetry->expires_after(std::chrono::milliseconds(50));
      acceptRetry->async_wait([this](beast::error_code waited) {
        if (!waited) Accept();
      });
      return;
    }
    open.fetch_add(1);
    connections.fetch_add(1, std::memory_order_relaxed);
    asio::post(slot.context, [this, &slot, socket = std::move(socket)]() mutable {
      std::make_shared<Session>(*this, slot, std::move(socket))->Start();
    });
    Accept();
  });
}

void HttpServer::State::ResumeAccepting() {
  if (acceptPaused && open.load() < options.maxConnections) {
    acceptPaused = false;
    Accept();
  }
}

void HttpServer::State::Closed() {
  if (open.fetch_sub(1) >= options.maxConnections) {
    asio::post(slots[0]->context, [this] { ResumeAccepting(); });
  }
}

void HttpServer::State::SubmitPicture(PendingPicture picture, std::shared_ptr<Session> session) {
  {
    const std::lock_guard lock(mutex);
    if (!poolStopping) {
      if (const auto found = byKey.find(picture.key); found != byKey.end()) {
        found->second->waiters.push_back({std::move(session)});
        return;
      }
      auto job = std::make_shared<Job>();
      job->picture = std::move(picture);
      job->drawingBytes = DrawingBytes(*job->picture);
      job->waiters.push_back({std::move(session)});
      byKey.emplace(job->picture->key, job);
      queue.push_back(std::move(job));
      wake.notify_one();
      return;
    }
  }
  asio::post(session->Context(), [session, answer = stoppingAnswer]() mutable { session->Deliver(std::move(answer)); });
}

void HttpServer::State::SubmitTask(std::function<void(bool stopping)> task) {
  {
    const std::lock_guard lock(mutex);
    if (!poolStopping) {
      auto job = std::make_shared<Job>();
      job->task = std::move(task);
      queue.push_back(std::move(job));
      wake.notify_one();
      return;
    }
  }
  task(true);
}

void HttpServer::State::Draw() {
  for (;;) {
    std::shared_ptr<Job> job;
    bool stop = false;
    {
      std::unique_lock lock(mutex);
      auto next = queue.end();
      wake.wait(lock, [&] {
        if (poolStopping) return true;
        next = NextJob();
        return next != queue.end();
      });
      if (queue.empty()) return;
      stop = poolStopping;
      // Stopping, nothing is drawn: the queue goes in its order.
      if (stop) next = queue.begin();
      for (auto passed = queue.begin(); passed != next; ++passed) ++(*passed)->passedOver;
      job = std::move(*next);
      queue.erase(next);
      if (job->picture && !stop && DropGone(*job)) {
        // Nobody left to receive it: not drawn.
        droppedGone.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      if (!stop) {
        drawingBytes += job->drawingBytes;
        drawingNow.store(drawingBytes, std::memory_order_relaxed);
        if (drawingBytes > drawingPeak.load(std::memory_order_relaxed)) {
          drawingPeak.store(drawingBytes, std::memory_order_relaxed);
        }
      }
      // Room may be left for another waiting picture.
      if (!queue.empty()) wake.notify_one();
    }
    if (job->task) {
      job->task(stop);
      continue;
    }
    Answer answer;
    // The room taken for the picture is given back only once every waiter
    // holds the answer (and so counts it): the last handler to go drops it.
    std::shared_ptr<Reservation> reservation;
    const std::size_t held = EstimatedBytes(*job->picture);
    const std::size_t estimate = held + EncoderWorkingBytes(*job->picture);
    if (stop) {
      answer = stoppingAnswer;
    } else if (!inFlight.Reserve(estimate, job->queued + kInFlightWait)) {
      answer = busyAnswer;
      refusedBusy.fetch_add(1, std::memory_order_relaxed);
    } else {
      reservation = std::make_shared<Reservation>(inFlight, estimate);
      // Given up between its steps once every waiter has gone.
      class Watch final : public CancelToken {
       public:
        Watch(State& state, Job& job) : state_(state), job_(job) {}
        bool Cancelled() override {
          const Clock::time_point now = Clock::now();
          if (now < next_) return false;
          next_ = now + kCancelLookEvery;
          const std::lock_guard lock(state_.mutex);
          return state_.DropGone(job_);
        }

       private:
        State& state_;
        Job& job_;
        Clock::time_point next_ = Clock::now() + kCancelLookEvery;
      } watch(*this, *job);
      drawing.fetch_add(1, std::memory_order_relaxed);
      answer = service->Draw(*job->picture, &watch);
      drawing.fetch_sub(1, std::memory_order_relaxed);
      reservation->ShrinkTo(held);
      if (answer.status == kCancelledStatus) cancelledGone.fetch_add(1, std::memory_order_relaxed);
    }
    std::vector<Waiter> waiters;
    {
      const std::lock_guard lock(mutex);
      if (const auto found = byKey.find(job->picture->key); found != byKey.end() && found->second == job) {
        byKey.erase(found);
      }
      waiters = std::move(job->waiters);
      if (!stop) {
        drawingBytes -= job->drawingBytes;
        drawingNow.store(drawingBytes, std::memory_order_relaxed);
      }
    }
    // A picture that did not fit may fit now.
    if (job->drawingBytes != 0 && !stop) wake.notify_one();
    if (waiters.size() > 1) shared.fetch_add(waiters.size() - 1, std::memory_order_relaxed);
    for (Waiter& waiter : waiters) {
      asio::io_context& context = waiter.session->Context();
      asio::post(context, [session = std::move(waiter.session), answer, reservation]() mutable {
        session->Deliver(std::move(answer), std::move(reservation));
      });
    }
  }
}

std::deque<std::shared_ptr<HttpServer::State::Job>>::iterator HttpServer::State::NextJob() {
  for (auto at = queue.begin(); at != queue.end(); ++at) {
    const Job& job = **at;
    if (drawingBytes == 0 || drawingBytes + job.drawingBytes <= drawingBudget) return at;
    if (job.passedOver >= kMaxPassedOver) break;
  }
  return queue.end();
}

bool HttpServer::State::DropGone(Job& job) {
  std::size_t kept = 0;
  for (Waiter& waiter : job.waiters) {
    if (!waiter.session->Gone()) {
      if (&job.waiters[kept] != &waiter) job.waiters[kept].session = std::move(waiter.session);
      ++kept;
      continue;
    }
    asio::io_context& context = waiter.session->Context();
    asio::post(context, [session = std::move(waiter.session)] { session->Abandon(); });
  }
  job.waiters.resize(kept);
  if (kept != 0) return false;
  if (const auto found = byKey.find(job.picture->key); found != byKey.end() && found->second.get() == &job) {
    byKey.erase(found);
  }
  return true;
}

std::string HttpServer::State::MetricsText() const {
  std::string out =
      "# HELP fenvista_http_responses_total Answers sent, refused requests included, by status.\n"
      "# TYPE fenvista_http_responses_total counter\n";
  for (std::size_t status = 100; status < statuses.size(); ++status) {
    const std::uint64_t count = statuses[status].load(std::memory_order_relaxed);
    if (count != 0) {
      out += "fenvista_http_responses_total{code=\"" + std::to_string(status) + "\"} " + std::to_string(count) + "\n";
    }
  }
  const auto metric = [&out](std::string_view name, std::string_view type, std::string_view help,
                             std::uint64_t value) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n# TYPE ").append(name).append(" ");
    out.append(type).append("\n").append(name).append(" ").append(std::to_string(value)).append("\n");
  };
  metric("fenvista_connections_open", "gauge", "Connections open now.", open.load(std::memory_order_relaxed));
  metric("fenvista_inflight_bytes", "gauge", "Bytes of answers held for sending.", inFlight.Count());
  metric("fenvista_drawing_bytes", "gauge", "Bytes that the pictures being drawn hold, as estimated for --drawing-mb.",
         drawingNow.load(std::memory_order_relaxed));
  metric("fenvista_drawing_bytes_peak", "gauge", "The most bytes that pictures being drawn have held at once.",
         drawingPeak.load(std::memory_order_relaxed));
  metric("fenvista_cache_bytes", "gauge", "Bytes the picture cache holds.", service->Cache().SizeBytes());
  metric("fenvista_cache_entries", "gauge", "Pictures the cache holds.", service->Cache().Count());
  metric("fenvista_busy_refusals_total", "counter", "New pictures refused with 503 while answers waited to be sent.",
         refusedBusy.load(std::memory_order_relaxed));
  metric("fenvista_gone_not_drawn_total", "counter", "Pictures not drawn because their clients had gone.",
         droppedGone.load(std::memory_order_relaxed));
  metric("fenvista_cancelled_draws_total", "counter",
         "Pictures given up while being drawn because their clients had gone.",
         cancelledGone.load(std::memory_order_relaxed));
  metric("fenvista_draws_in_progress", "gauge", "Pictures being drawn now.", drawing.load(std::memory_order_relaxed));
  metric("fenvista_shared_draws_total", "counter", "Requests answered by another identical request's drawing.",
         shared.load(std::memory_order_relaxed));
  service->Metrics().AppendText(out);
  return out;
}

void HttpServer::State::ScheduleTrim() {
  trimTimer->expires_after(std::chrono::seconds(2));
  trimTimer->async_wait([this](beast::error_code ec) {
    if (ec) return;
    // After a busy spell, freed memory goes back to the system: glibc keeps
    // what the threads' arenas freed otherwise.
    // Only once a busy spell is over: a trim walks every arena under its
    // lock, which would hold up the drawing threads while they work.
    const std::uint64_t seen = requests.load(std::memory_order_relaxed);
    const bool quiet = seen == requestsAtLastTick;
    requestsAtLastTick = seen;
    if (quiet && seen != requestsAtTrim) {
      requestsAtTrim = seen;
      SubmitTask([](bool ending) {
        if (!ending) malloc_trim(0);
      });
    }
    ScheduleTrim();
  });
}

HttpServer::HttpServer(Service& service, const ServeOptions& options)
    : state_(std::make_unique<State>(options.inflightMegabytes << 20)) {
  State& state = *state_;
  state.service = &service;
  state.options = options;
  state.drawingBudget = options.drawingMegabytes << 20;
  beast::error_code ec;
  const asio::ip::address address = asio::ip::make_address(options.bind, ec);
  if (ec) throw EServeStart("cannot listen on " + options.bind + ": not an IP address");
  const unsigned threads = options.threads != 0 ? options.threads : static_cast<unsigned>(CoreCount());
  for (unsigned i = 0; i < threads; ++i) state.slots.push_back(std::make_unique<Slot>());
  asio::io_context& first = state.slots[0]->context;
  const tcp::endpoint endpoint(address, options.port);
  state.acceptor = std::make_unique<tcp::acceptor>(first);
  const auto fail = [&](const beast::error_code& error) {
    throw EServeStart("cannot listen on " + options.bind + " port " + std::to_string(options.port) + ": " +
                      error.message());
  };
  state.acceptor->open(endpoint.protocol(), ec);
  if (ec) fail(ec);
  state.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  state.acceptor->bind(endpoint, ec);
  if (ec) fail(ec);
  state.acceptor->listen(4096, ec);
  if (ec) fail(ec);
  const tcp::endpoint bound = state.acceptor->local_endpoint(ec);
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  url_ = "http://" + host + ":" + std::to_string(bound.port());
  state.acceptRetry = std::make_unique<asio::steady_timer>(first);
  state.trimTimer = std::make_unique<asio::steady_timer>(first);
  try {
    for (auto& slot : state.slots) state.work.emplace_back(slot->context.get_executor());
    for (unsigned i = 0; i < threads; ++i) state.drawers.emplace_back([&state] { state.Draw(); });
    for (auto& slot : state.slots) state.connectionThreads.emplace_back([context = &slot->context] { context->run(); });
  } catch (...) {
    // No destructor runs for a constructor that throws: the threads must
    // not outlive the state they were given.
    Stop(0);
    throw;
  }
  for (auto& slot : state.slots) asio::post(slot->context, [slot = slot.get()] { Sweep(*slot); });
  asio::post(first, [&state] {
    state.Accept();
    state.ScheduleTrim();
  });
}

HttpServer::~HttpServer() { Stop(0); }

void HttpServer::Stop(double graceSeconds) {
  State& state = *state_;
  if (state.stopped) return;
  state.stopped = true;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(graceSeconds));
  state.stopping.store(true);
  if (!state.slots.empty()) {
    asio::post(state.slots[0]->context, [&state] {
      beast::error_code ignored;
      if (state.acceptor) state.acceptor->close(ignored);
      if (state.acceptRetry) state.acceptRetry->cancel();
      if (state.trimTimer) state.trimTimer->cancel();
    });
  }
  // Connections between requests close now; the others finish theirs.
  for (auto& slot : state.slots) {
    asio::post(slot->context, [context = slot.get()] {
      const std::vector<std::shared_ptr<Session>> sessions(context->sessions.begin(), context->sessions.end());
      for (const auto& session : sessions) session->StopIfIdle();
    });
  }
  // Pictures not begun are answered 503; the drawers finish the ones in
  // hand.
  {
    const std::lock_guard lock(state.mutex);
    state.poolStopping = true;
  }
  state.wake.notify_all();
  for (std::thread& drawer : state.drawers) drawer.join();
  state.drawers.clear();
  // Answers being sent have until the deadline.
  while (state.open.load() > 0 && Clock::now() < deadline && !state.connectionThreads.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& slot : state.slots) {
    asio::post(slot->context, [context = slot.get()] {
      const std::vector<std::shared_ptr<Session>> sessions(context->sessions.begin(), context->sessions.end());
      for (const auto& session : sessions) session->ForceClose();
      context->sweeper.cancel();
      context->context.stop();
    });
  }
  for (std::thread& thread : state.connectionThreads) thread.join();
  state.connectionThreads.clear();
  state.work.clear();
  for (auto& slot : state.slots) slot->sessions.clear();
  state.acceptRetry.reset();
  state.trimTimer.reset();
  state.acceptor.reset();
  state.slots.clear();  // the contexts last: what they still hold goes with them
}

std::uint64_t HttpServer::Requests() const noexcept { return state_->requests.load(); }
std::uint64_t HttpServer::Connections() const noexcept { return state_->connections.load(); }

}  // namespace fenvista::serve
