// fenvista-serve: diagrams over HTTP. GET /board.png?fen=... answers the
// picture of the request (the request language of fenvista-render) in the
// format of the extension.
//
// Everything that decides an answer lives here apart from the HTTP
// library: the formats and their media types, the entity tags, the cache
// of encoded pictures and Service, which turns one request into one
// answer. HttpServer puts a Service behind HTTP/1.1 (Boost.Beast over
// Boost.Asio, in http_server.cpp alone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/failure.h"
#include "diagram/annotated.h"

namespace fenvista {
struct GameFrames;  // request/request.h
}

namespace fenvista::serve {

// The version in the banner, in --version and in every entity tag.
extern const std::string_view kVersion;

// A picture format the service may answer: the extension of /board.EXT
// (lower case, no dot) and the media type of the answer.
struct PictureFormat {
  std::string_view extension;
  std::string_view mediaType;
};

// Every extension fenvista-render can be asked for, in the order the
// index page lists them.
std::span<const PictureFormat> AllPictureFormats() noexcept;

// The row of AllPictureFormats for a lower-case extension, or nullptr.
const PictureFormat* FindPictureFormat(std::string_view extension) noexcept;

// The formats of AllPictureFormats that this process can encode: each is
// tried once on a one-pixel diagram (WebP and AVIF need their libraries,
// a vector writer may not be built in).
std::vector<PictureFormat> WritablePictureFormats(DiagramRenderer& renderer);

// The strong entity tag (with its quotes) of the picture of a normalised
// request in a format: the program version and a SHA-256 digest of the
// three, so that another version or another format never matches.
std::string EntityTag(std::string_view normalisedRequest, std::string_view extension);

// Whether an If-None-Match field value (a list of entity tags, or "*")
// names tag. Weak comparison, as RFC 9110 asks for If-None-Match.
bool IfNoneMatchHits(std::string_view fieldValue, std::string_view tag) noexcept;

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

// The encoded pictures of recent requests, least recently used dropped
// first, bounded by capacity bytes (the memory the pictures and their keys
// hold and a fixed bookkeeping charge each). Capacity 0 keeps nothing. Safe to use from any
// number of threads; the lock is held only for the look-up or the insert.
class PictureCache {
 public:
  explicit PictureCache(std::size_t capacityBytes);

  // The picture stored under key, made the most recently used; nullptr
  // when there is none.
  SharedBytes Find(const std::string& key);
  // Stores picture under key (replacing what was there), then drops least
  // recently used pictures until the bound holds. A picture that alone
  // exceeds the bound is not stored.
  void Insert(const std::string& key, SharedBytes picture);

  std::size_t CapacityBytes() const noexcept { return capacity_; }
  std::size_t SizeBytes() const;
  std::size_t Count() const;

  // What one entry counts against the bound.
  static std::size_t Cost(const std::string& key, const Bytes& picture) noexcept;

 private:
  struct Entry {
    std::string key;
    SharedBytes picture;
    std::size_t cost;  // Cost of key and picture as inserted
  };
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
  std::size_t size_ = 0;
};

// One request as the HTTP layer received it.
struct Request {
  std::string_view method;
  std::string_view path;   // percent-decoded, without the query
  std::string_view query;  // as received, after the first "?"
  bool hasIfNoneMatch = false;
  std::string_view ifNoneMatch;
  std::size_t requestLineLength = 0;  // method, target and version with their two spaces
  // The body (POST /game.gif only; empty for every other request) and its
  // Content-Type field as received.
  std::string_view body;
  std::string_view contentType;
};

// The routes of animated games, which take a body of up to this many
// bytes (a larger one is a 413); every other route drops bodies of up to
// kMaxOtherBody bytes.
inline constexpr std::string_view kGamePath = "/game.gif";
inline constexpr std::size_t kMaxGameBody = std::size_t{1} << 20;
inline constexpr std::size_t kMaxOtherBody = 64 * 1024;

// A request line longer than this is answered 414.
inline constexpr std::size_t kMaxRequestLine = 8192;

// The body of an answer sent while it is made, as chunks
// (Transfer-Encoding: chunked). The HTTP layer calls Next on a drawing
// thread, one call at a time and only after the previous chunk has been
// accepted by the client's socket, so a slow client holds one chunk at a
// time. Next returns the next chunk (empty chunks are skipped) or nullptr
// at the end; an exception after the head has been sent closes the
// connection, which tells the client that the answer is cut short.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  virtual SharedBytes Next() = 0;
};

// One answer. Content-Length is the body's size; for HEAD the HTTP layer
// sends the same headers and no body.
struct Answer {
  int status = 200;
  std::string_view contentType;  // empty: no Content-Type
  SharedBytes body;              // never null
  std::string etag;              // empty: no ETag
  std::string_view cacheControl;
  std::string_view allow;
  std::string_view retryAfter;   // seconds, for a 503 that may be retried
  // When set the body is sent as chunks from here and body is not sent.
  std::shared_ptr<ChunkSource> chunks;
};

// A picture that is not in the cache: all that drawing it needs. Requests
// with the same key ask for the same bytes, so one drawing serves them all.
//
// An animated game is drawn frame by frame while it is sent: its answer
// comes at once with a ChunkSource that draws the next frame each time it
// is asked (and keeps the whole GIF in the cache at the end, for a GET). Its
// key is its own, so that no other request waits for a stream that only
// one client can read.
struct PendingPicture {
  std::string key;          // extension and normalised request
  DiagramDescription description;
  std::string fileName;     // board.EXT, which picks the encoder
  Answer answer;            // the answer without its body
  std::shared_ptr<const GameFrames> game;  // set for an animated game
  std::string gameCacheKey;                // where the whole game goes; empty: nowhere
  // Bytes that drawing it holds at most; 0: the HTTP layer's estimate for
  // the format and size.
  std::size_t estimate = 0;
};

// The status of a drawing given up because nobody waits for it; never
// sent (nginx logs 499 for a client that closed before its answer).
inline constexpr int kCancelledStatus = 499;

// What Service::Decide makes of a request: an answer at once, or a
// picture to draw first.
struct Decision {
  std::optional<Answer> answer;
  std::optional<PendingPicture> pending;
};

// Counts that /metrics shows, updated with relaxed atomics.
struct DrawMetrics {
  // Upper bounds in seconds of the draw time histogram, the last +Inf.
  static constexpr std::array<double, 11> kBounds{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                  0.1,   0.25,   0.5,   1.0,  2.5};
  std::atomic<std::uint64_t> cacheHits{0};
  std::atomic<std::uint64_t> cacheHitBytes{0};
  std::atomic<std::uint64_t> draws{0};
  std::atomic<std::uint64_t> drawMicroseconds{0};
  std::array<std::atomic<std::uint64_t>, kBounds.size() + 1> drawBuckets{};  // not cumulative

  void ObserveDraw(std::chrono::steady_clock::duration taken) noexcept;
  // The metrics in the Prometheus text format, each with # HELP and # TYPE.
  void AppendText(std::string& out) const;
};

class Service {
 public:
  // Encodes with its own renderer in each thread that calls Handle, all
  // sharing artwork. Finds the writable formats once, here. defaults, a
  // request that CheckRequestDefaults accepts, sets what a request leaves
  // out (ParseRequest with defaults); the canonical request, and so the
  // ETag and the cache key, include them.
  Service(std::shared_ptr<const DiagramArtwork> artwork, std::size_t cacheBytes, std::string defaults = {});

  // The answer to request. Never throws: a bad request is a 400 with the
  // request language's message, a failure to draw a 500 or 503 with its
  // message. Safe to call from any number of threads at once.
  Answer Handle(const Request& request);
  // The answer when it needs no drawing (every answer but a picture that
  // is not in the cache), else nothing.
  std::optional<Answer> AnswerWithoutDrawing(const Request& request);

  // The answer when it needs no drawing, else the picture to draw: the
  // two halves of Handle, for a server that draws on other threads and
  // shares one drawing among identical requests. Never throws.
  Decision Decide(const Request& request);
  // Draws a pending picture with this thread's renderer and keeps it in
  // the cache: its answer, or a 500 or 503 with the failure's message.
  // With cancel, the drawing asks it between its steps whether to go on;
  // a drawing given up answers kCancelledStatus and is not kept. Never
  // throws.
  Answer Draw(const PendingPicture& pending, CancelToken* cancel = nullptr);

  std::span<const PictureFormat> Formats() const noexcept { return formats_; }
  const PictureCache& Cache() const noexcept { return cache_; }
  const DrawMetrics& Metrics() const noexcept { return metrics_; }

 private:
  Decision Picture(const Request& request, const PictureFormat& format);
  Decision Game(const Request& request);
  DiagramRenderer& ThreadRenderer();

  std::shared_ptr<const DiagramArtwork> artwork_;
  // Renderers of games that are done, warm with the cells they drew, for
  // the next games (a game draws with a renderer of its own, since its
  // frames may be drawn on any thread of the pool). Guarded by gameMutex_.
  std::mutex gameMutex_;
  std::vector<std::unique_ptr<DiagramRenderer>> idleGameRenderers_;
  friend class GameRenderer;
  std::vector<PictureFormat> formats_;
  PictureCache cache_;
  SharedBytes indexPage_;
  DrawMetrics metrics_;
  const std::string defaults_;
};

// The command line of fenvista-serve.
struct ServeOptions {
  std::string bind = "127.0.0.1";
  std::uint16_t port = 8080;
  unsigned threads = 0;  // drawing threads, and as many connection threads; 0: the number of cores
  std::size_t cacheMegabytes = 64;
  std::size_t inflightMegabytes = 256;  // answers drawn and not yet sent
  unsigned maxConnections = 4096;
  unsigned timeoutSeconds = 10;        // idle, or no byte accepted while sending
  unsigned headerTimeoutSeconds = 10;  // a request's head, from its first byte
  bool accessLog = false;
  bool metrics = false;                // answer /metrics
  bool help = false;
  bool version = false;
  std::string defaults;  // a request setting what requests leave out
  // What the pictures being drawn at once may hold (pixel stores and
  // encoders' buffers); a picture that does not fit waits, and any picture
  // is drawn when none is.
  std::size_t drawingMegabytes = 144;
};

// A command line that cannot be read; the message says why.
FENVISTA_FAILURE_CLASS(EServeUsage, Exception);

// Reads the arguments after the program name. Throws EServeUsage.
ServeOptions ParseServeOptions(std::span<const std::string_view> arguments);

// The text of --help.
std::string_view ServeHelp() noexcept;

// A failure to start listening; the message names the address.
FENVISTA_FAILURE_CLASS(EServeStart, Exception);

// The HTTP server: one Asio event loop a connection thread, a pool of
// drawing threads, the limits and deadlines of options, answering with
// service. Listens from construction until Stop or destruction.
class HttpServer {
 public:
  // Throws EServeStart.
  HttpServer(Service& service, const ServeOptions& options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // "http://ADDR:PORT" with the port actually bound.
  const std::string& Url() const noexcept { return url_; }

  // Stops accepting and closes connections waiting for a request; every
  // request already read is answered (its picture when drawing has begun,
  // 503 otherwise) and sent for at most grace seconds; then every
  // connection is closed and the threads are joined.
  void Stop(double graceSeconds);

  std::uint64_t Requests() const noexcept;
  std::uint64_t Connections() const noexcept;

  struct State;

 private:
  std::unique_ptr<State> state_;
  std::string url_;
};

}  // namespace fenvista::serve
