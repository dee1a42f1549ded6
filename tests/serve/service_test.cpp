// The parts of fenvista-serve that decide an answer, without HTTP: the
// formats, entity tags, If-None-Match, the picture cache, the routes of
// Service and the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/cores.h"
#include "request/request.h"
#include "serve/serve.h"

namespace fenvista::serve {
namespace {

constexpr char kStart[] = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR";

std::string Text(const SharedBytes& bytes) { return std::string(bytes->begin(), bytes->end()); }

SharedBytes Picture(std::size_t size, std::uint8_t fill = 0) { return std::make_shared<const Bytes>(size, fill); }

TEST(PictureFormats, EveryExtensionHasItsMediaType) {
  const std::vector<std::pair<std::string_view, std::string_view>> expected = {
      {"png", "image/png"},        {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},      {"webp", "image/webp"},
      {"avif", "image/avif"},      {"svg", "image/svg+xml"},
      {"pdf", "application/pdf"},  {"bmp", "image/bmp"},
      {"tif", "image/tiff"},       {"tiff", "image/tiff"},
      {"apng", "image/png"},       {"pcx", "image/vnd.zbrush.pcx"},
      {"tga", "image/x-tga"},      {"xpm", "image/x-xpixmap"},
      {"pbm", "image/x-portable-bitmap"}, {"pgm", "image/x-portable-graymap"},
      {"ppm", "image/x-portable-pixmap"}, {"lzp", "application/octet-stream"},
      {"gif", "image/gif"},
  };
  ASSERT_EQ(AllPictureFormats().size(), expected.size());
  for (const auto& [extension, type] : expected) {
    const PictureFormat* format = FindPictureFormat(extension);
    ASSERT_NE(format, nullptr) << extension;
    EXPECT_EQ(format->mediaType, type) << extension;
  }
  for (const std::string_view unknown : {"GIF", "PNG", ".png", "", "svgz", "ico"}) {
    EXPECT_EQ(FindPictureFormat(unknown), nullptr) << unknown;
  }
}

TEST(PictureFormats, EveryFormatOfFenvistaRenderIsWritable) {
  DiagramRenderer renderer(DiagramArtwork::LoadBuiltin());
  const std::vector<PictureFormat> writable = WritablePictureFormats(renderer);
  EXPECT_EQ(writable.size(), AllPictureFormats().size());
  for (const std::string_view extension : {"png", "apng", "jpg", "jpeg", "bmp", "pcx", "tga", "tif", "tiff", "xpm",
                                           "pbm", "pgm", "ppm", "lzp", "webp", "avif", "svg", "pdf"}) {
    EXPECT_TRUE(std::any_of(writable.begin(), writable.end(),
                            [&](const PictureFormat& f) { return f.extension == extension; }))
        << extension;
  }
}

TEST(EntityTag, IsVersionAndDigestOfVersionFormatAndRequest) {
  ASSERT_EQ(kVersion, "0.2.2");
  // SHA-256 of "0.2.2\0png\0fen=8/8/8/8/8/8/8/8\0", its first 16 bytes.
  EXPECT_EQ(EntityTag("fen=8/8/8/8/8/8/8/8", "png"), "\"0.2.2-44d3038f140dc6a46004508a4175b0df\"");
  EXPECT_NE(EntityTag("fen=8/8/8/8/8/8/8/8", "png"), EntityTag("fen=8/8/8/8/8/8/8/8", "webp"));
  EXPECT_NE(EntityTag("fen=8/8/8/8/8/8/8/8", "png"), EntityTag("fen=8/8/8/8/8/8/8/K", "png"));
  // The separator keeps the parts apart.
  EXPECT_NE(EntityTag("gfen=x", "pn"), EntityTag("fen=x", "png"));
}

TEST(IfNoneMatch, WeakComparisonOverAList) {
  const std::string tag = "\"0.2.2-abc\"";
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"\"0.2.2-abc\"", true},
      {"W/\"0.2.2-abc\"", true},
      {"*", true},
      {"  *  ", true},
      {"\"x\", \"0.2.2-abc\"", true},
      {"\"x\",\"0.2.2-abc\" , \"y\"", true},
      {"\"0.2.2-abd\"", false},
      {"0.2.2-abc", false},  // unquoted
      {"\"0.2.2-ab\"", false},
      {"", false},
      {",,", false},
      {"\"x\", *", false},  // "*" stands alone
  };
  for (const auto& [field, hits] : cases) EXPECT_EQ(IfNoneMatchHits(field, tag), hits) << field;
}

TEST(PictureCache, HoldsTheBoundAndDropsTheLeastRecentlyUsed) {
  const std::size_t each = PictureCache::Cost("a", *Picture(1000));
  PictureCache cache(3 * each);
  cache.Insert("a", Picture(1000, 1));
  cache.Insert("b", Picture(1000, 2));
  cache.Insert("c", Picture(1000, 3));
  EXPECT_EQ(cache.Count(), 3u);
  EXPECT_EQ(cache.SizeBytes(), 3 * each);
  ASSERT_NE(cache.Find("a"), nullptr);  // now b is the least recently used
  cache.Insert("d", Picture(1000, 4));
  EXPECT_EQ(cache.Find("b"), nullptr);
  for (const char* key : {"a", "c", "d"}) EXPECT_NE(cache.Find(key), nullptr) << key;
  EXPECT_EQ(cache.Find("d")->front(), 4);
  EXPECT_LE(cache.SizeBytes(), cache.CapacityBytes());

  // A larger picture evicts as many as it needs.
  cache.Insert("e", Picture(2000, 5));
  EXPECT_EQ(cache.Count(), 2u);
  EXPECT_NE(cache.Find("e"), nullptr);
  EXPECT_LE(cache.SizeBytes(), cache.CapacityBytes());
}

TEST(PictureCache, ReplacingAKeyRecountsItsSize) {
  PictureCache cache(1 << 20);
  cache.Insert("k", Picture(100));
  cache.Insert("k", Picture(300, 7));
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_EQ(cache.SizeBytes(), PictureCache::Cost("k", *Picture(300)));
  EXPECT_EQ(cache.Find("k")->size(), 300u);
}

TEST(PictureCache, KeepsNothingTooLargeOrWhenOff) {
  PictureCache small(500);
  small.Insert("big", Picture(1000));
  EXPECT_EQ(small.Count(), 0u);
  EXPECT_EQ(small.SizeBytes(), 0u);
  PictureCache off(0);
  off.Insert("a", Picture(0));
  EXPECT_EQ(off.Find("a"), nullptr);
  EXPECT_EQ(off.Count(), 0u);
}

TEST(PictureCache, ManyThreadsKeepItConsistent) {
  const std::size_t each = PictureCache::Cost("key-00", *Picture(64));
  PictureCache cache(10 * each);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 2000; ++i) {
        char key[8];
        std::snprintf(key, sizeof key, "key-%02d", (i * 7 + t) % 40);
        if (const SharedBytes found = cache.Find(key)) {
          EXPECT_EQ(found->size(), 64u);
        } else {
          cache.Insert(key, Picture(64, static_cast<std::uint8_t>(t)));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(cache.SizeBytes(), cache.CapacityBytes());
  EXPECT_EQ(cache.SizeBytes(), cache.Count() * each);
}

class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { artwork_ = DiagramArtwork::LoadBuiltin(); }
  static std::shared_ptr<const DiagramArtwork> artwork_;

  static Request Get(std::string_view path, std::string_view query = {}) {
    Request request;
    request.method = "GET";
    request.path = path;
    request.query = query;
    request.requestLineLength = 100;
    return request;
  }
};
std::shared_ptr<const DiagramArtwork> ServiceTest::artwork_;

TEST_F(ServiceTest, Routes) {
  Service service(artwork_, 1 << 20);
  const std::string query = std::string("fen=") + kStart + "&size=50";
  struct Case {
    std::string_view method;
    std::string_view path;
    std::string query;
    int status;
    std::string_view contentType;
    std::string_view cacheControl;
    std::string_view allow;
  };
  const std::string_view immutable = "public, max-age=31536000, immutable";
  const std::string_view plain = "text/plain; charset=utf-8";
  const std::vector<Case> cases = {
      {"GET", "/board.png", query, 200, "image/png", immutable, ""},
      {"HEAD", "/board.png", query, 200, "image/png", immutable, ""},
      {"GET", "/board.PNG", query, 200, "image/png", immutable, ""},
      {"GET", "/board.jpeg", query, 200, "image/jpeg", immutable, ""},
      {"GET", "/board.webp", query, 200, "image/webp", immutable, ""},
      {"GET", "/board.avif", query, 200, "image/avif", immutable, ""},
      {"GET", "/board.bmp", query, 200, "image/bmp", immutable, ""},
      {"GET", "/board.tiff", query, 200, "image/tiff", immutable, ""},
      {"GET", "/board.svg", query, 200, "image/svg+xml", immutable, ""},
      {"GET", "/board.pdf", query + "&dpi=144", 200, "application/pdf", immutable, ""},
      {"GET", "/board.png", query + "&dpi=144", 400, plain, "", ""},
      {"GET", "/board.png", "", 400, plain, "", ""},
      {"GET", "/board.png", "fen=" + std::string(kStart) + "&size=0", 400, plain, "", ""},
      {"GET", "/healthz", "", 200, plain, "no-store", ""},
      {"HEAD", "/healthz", "", 200, plain, "no-store", ""},
      {"GET", "/", "", 200, "text/html; charset=utf-8", "no-store", ""},
      {"GET", "/board.gif", query, 200, "image/gif", immutable, ""},
      {"GET", "/image.gif", query, 200, "image/gif", immutable, ""},
      {"GET", "/image.png", query, 404, plain, "", ""},
      {"GET", "/board.ico", query, 404, plain, "", ""},
      {"GET", "/board.", query, 404, plain, "", ""},
      {"GET", "/board", query, 404, plain, "", ""},
      {"GET", "/boards.png", query, 404, plain, "", ""},
      {"GET", "/board.png/", query, 404, plain, "", ""},
      {"GET", "/x/board.png", query, 404, plain, "", ""},
      {"GET", "/healthz/", "", 404, plain, "", ""},
      {"GET", "/index.html", "", 404, plain, "", ""},
      {"GET", "", "", 404, plain, "", ""},
      {"POST", "/board.png", query, 405, plain, "", "GET, HEAD"},
      {"PUT", "/", "", 405, plain, "", "GET, HEAD"},
      {"DELETE", "/nowhere", "", 405, plain, "", "GET, HEAD"},
      {"get", "/healthz", "", 405, plain, "", "GET, HEAD"},
  };
  for (const Case& c : cases) {
    Request request = Get(c.path, c.query);
    request.method = c.method;
    const Answer answer = service.Handle(request);
    const std::string what = std::string(c.method) + " " + std::string(c.path) + "?" + c.query;
    EXPECT_EQ(answer.status, c.status) << what;
    EXPECT_EQ(answer.contentType, c.contentType) << what;
    EXPECT_EQ(answer.cacheControl, c.cacheControl) << what;
    EXPECT_EQ(answer.allow, c.allow) << what;
    EXPECT_EQ(answer.etag.empty(), c.status != 200 || c.contentType.starts_with("text/")) << what;
    ASSERT_NE(answer.body, nullptr) << what;
    EXPECT_FALSE(answer.body->empty()) << what;
  }
  EXPECT_EQ(Text(service.Handle(Get("/healthz")).body), "ok\n");
}

TEST_F(ServiceTest, RequestLineOverTheLimitIs414) {
  Service service(artwork_, 0);
  Request request = Get("/healthz");
  request.requestLineLength = kMaxRequestLine;
  EXPECT_EQ(service.Handle(request).status, 200);
  request.requestLineLength = kMaxRequestLine + 1;
  EXPECT_EQ(service.Handle(request).status, 414);
  request.method = "POST";
  EXPECT_EQ(service.Handle(request).status, 414);
}

TEST_F(ServiceTest, BadRequestCarriesTheRequestLanguagesMessage) {
  Service service(artwork_, 0);
  const std::string fen = std::string("fen=") + kStart;
  for (const std::string& query : std::vector<std::string>{"", "fen=nonsense", std::string("fen=") + kStart + "&size=2001",
                                  std::string("fen=") + kStart + "&style=plain", std::string("fen=") + kStart + "&x=1",
                                  std::string("fen=") + kStart + "&size=%zz"}) {
    std::string expected;
    try {
      CheckRequestFormat(ParseRequest(query), "board.png");
      ADD_FAILURE() << query << " is accepted";
    } catch (const ERequestError& failure) {
      expected = failure.Message() + "\n";
    }
    const Answer answer = service.Handle(Get("/board.png", query));
    EXPECT_EQ(answer.status, 400) << query;
    EXPECT_EQ(Text(answer.body), expected) << query;
  }
}

TEST_F(ServiceTest, PictureIsEncodeDiagramOfTheRequest) {
  Service service(artwork_, 0);
  DiagramRenderer renderer(artwork_);
  for (const std::string_view extension : {"png", "bmp", "ppm", "webp", "gif"}) {
    const std::string query = std::string("fen=") + kStart + "&size=120&coordinates=1";
    const Answer answer = service.Handle(Get("/board." + std::string(extension), query));
    ASSERT_EQ(answer.status, 200) << extension;
    EXPECT_EQ(*answer.body, EncodeDiagram(renderer, ParseRequest(query), "board." + std::string(extension)))
        << extension;
    EXPECT_EQ(answer.etag, EntityTag(NormaliseRequest(ParseRequest(query)), extension));
  }
}

TEST_F(ServiceTest, EqualRequestsShareOneTagAndTheCacheAnswersRepeats) {
  Service cached(artwork_, 8 << 20);
  const std::string query = std::string("fen=") + kStart + "&size=80";
  const Answer first = cached.Handle(Get("/board.png", query));
  const Answer second = cached.Handle(Get("/board.png", query));
  EXPECT_EQ(first.body, second.body);  // the same stored picture
  EXPECT_EQ(cached.Cache().Count(), 1u);
  // The same request written another way: the same tag, the same picture.
  const Answer reordered = cached.Handle(Get("/board.png", std::string("size=80&fen=") + kStart));
  EXPECT_EQ(reordered.etag, first.etag);
  EXPECT_EQ(reordered.body, first.body);
  EXPECT_EQ(cached.Cache().Count(), 1u);
  const Answer other = cached.Handle(Get("/board.jpg", query));
  EXPECT_NE(other.etag, first.etag);
  EXPECT_EQ(cached.Cache().Count(), 2u);

  Service uncached(artwork_, 0);
  const Answer a = uncached.Handle(Get("/board.png", query));
  const Answer b = uncached.Handle(Get("/board.png", query));
  EXPECT_NE(a.body, b.body);
  EXPECT_EQ(*a.body, *b.body);
  EXPECT_EQ(*a.body, *first.body);
  EXPECT_EQ(a.etag, first.etag);
  EXPECT_EQ(uncached.Cache().Count(), 0u);
}

// The operator's defaults fill what a request leaves out; what it names
// wins; the tag and the cache key are those of the request with them.
TEST_F(ServiceTest, DefaultsSetWhatTheRequestLeavesOut) {
  const std::string defaults = "style=adventurer&theme=brown&size=90";
  Service service(artwork_, 8 << 20, defaults);
  DiagramRenderer renderer(artwork_);
  const std::string fen = std::string("fen=") + kStart;
  const std::pair<std::string, std::string> cases[] = {
      {fen, fen + "&style=adventurer&theme=brown&size=90"},
      {fen + "&size=60&theme=book", fen + "&style=adventurer&size=60"},
      {fen + "&style=montreal", fen + "&theme=brown&size=90"},
  };
  for (const auto& [query, equivalent] : cases) {
    SCOPED_TRACE(query);
    const Answer answer = service.Handle(Get("/board.png", query));
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(*answer.body, EncodeDiagram(renderer, ParseRequest(equivalent), "board.png"));
    EXPECT_EQ(answer.etag, EntityTag(NormaliseRequest(ParseRequest(equivalent)), "png"));
  }
  // The defaults change the tag of a request that leaves them out.
  Service plain(artwork_, 0);
  EXPECT_NE(plain.Handle(Get("/board.png", fen)).etag, service.Handle(Get("/board.png", fen)).etag);
}

TEST_F(ServiceTest, IfNoneMatchWithTheTagIs304WithoutABody) {
  Service service(artwork_, 0);
  const std::string query = std::string("fen=") + kStart + "&size=60";
  const Answer picture = service.Handle(Get("/board.png", query));
  Request again = Get("/board.png", query);
  again.hasIfNoneMatch = true;
  again.ifNoneMatch = picture.etag;
  const Answer notModified = service.Handle(again);
  EXPECT_EQ(notModified.status, 304);
  EXPECT_TRUE(notModified.body->empty());
  EXPECT_EQ(notModified.etag, picture.etag);
  EXPECT_EQ(notModified.cacheControl, picture.cacheControl);

  const std::string otherTag = EntityTag("fen=8/8/8/8/8/8/8/8", "png");
  again.ifNoneMatch = otherTag;
  EXPECT_EQ(service.Handle(again).status, 200);
  // The tag of another format does not match.
  again.path = "/board.bmp";
  again.ifNoneMatch = picture.etag;
  EXPECT_EQ(service.Handle(again).status, 200);
  // A bad request stays a 400 whatever it asks to match.
  again.path = "/board.png";
  again.query = "fen=nonsense";
  again.ifNoneMatch = "*";
  EXPECT_EQ(service.Handle(again).status, 400);
}

TEST_F(ServiceTest, OnlyAPictureNotInTheCacheNeedsDrawing) {
  Service service(artwork_, 8 << 20);
  const std::string query = std::string("fen=") + kStart + "&size=70";
  EXPECT_FALSE(service.AnswerWithoutDrawing(Get("/board.png", query)).has_value());
  const Answer drawn = service.Handle(Get("/board.png", query));
  const std::optional<Answer> cached = service.AnswerWithoutDrawing(Get("/board.png", query));
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->body, drawn.body);
  EXPECT_EQ(cached->etag, drawn.etag);
  EXPECT_FALSE(service.AnswerWithoutDrawing(Get("/board.webp", query)).has_value());

  Request conditional = Get("/board.webp", query);
  conditional.hasIfNoneMatch = true;
  conditional.ifNoneMatch = "*";
  for (const auto& [request, status] : std::vector<std::pair<Request, int>>{
           {conditional, 304}, {Get("/board.png", "fen=nonsense"), 400}, {Get("/nowhere"), 404},
           {Get("/healthz"), 200}, {Get("/"), 200}}) {
    const std::optional<Answer> answer = service.AnswerWithoutDrawing(request);
    ASSERT_TRUE(answer.has_value()) << request.path;
    EXPECT_EQ(answer->status, status) << request.path;
  }

  Service uncached(artwork_, 0);
  uncached.Handle(Get("/board.png", query));
  EXPECT_FALSE(uncached.AnswerWithoutDrawing(Get("/board.png", query)).has_value());
}

TEST_F(ServiceTest, IndexPageListsTheFormatsAndExamples) {
  Service service(artwork_, 0);
  const std::string page = Text(service.Handle(Get("/")).body);
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  for (const PictureFormat& format : service.Formats()) {
    EXPECT_NE(page.find("<code>" + std::string(format.extension) + "</code>"), std::string::npos)
        << format.extension;
  }
  // Every example is a picture the service answers.
  std::size_t examples = 0;
  for (std::size_t at = page.find("<img src=\""); at != std::string::npos; at = page.find("<img src=\"", at + 1)) {
    const std::size_t begin = at + 10;
    const std::string_view escaped = std::string_view(page).substr(begin, page.find('"', begin) - begin);
    std::string url = "/";
    for (std::size_t i = 0; i < escaped.size(); ++i) {
      url += escaped[i];
      if (escaped.substr(i).starts_with("&amp;")) i += 4;
    }
    const std::size_t mark = url.find('?');
    EXPECT_EQ(service.Handle(Get(url.substr(0, mark), url.substr(mark + 1))).status, 200) << url;
    ++examples;
  }
  EXPECT_GE(examples, 2u);
}

// Every field of the options, for comparing two of them whole.
auto Fields(const ServeOptions& o) {
  return std::tie(o.bind, o.port, o.threads, o.cacheMegabytes, o.inflightMegabytes, o.maxConnections,
                  o.timeoutSeconds, o.headerTimeoutSeconds, o.accessLog, o.metrics, o.help, o.version, o.defaults,
                  o.drawingMegabytes);
}

TEST(ServeOptions, Defaults) {
  const ServeOptions expected{"127.0.0.1", 8080, 0, 64, 256, 4096, 10, 10, false, false, false, false, "", 144};
  EXPECT_EQ(Fields(ParseServeOptions({})), Fields(expected));
}

TEST(ServeOptions, EveryOptionInBothForms) {
  const ServeOptions expected{"::1", 0, 3, 0, 7, 5, 2, 4, true, true, false, false, "theme=brown&size=360", 9};
  const std::vector<std::string_view> equals = {"--bind=::1",         "--port=0",         "--threads=3",
                                                "--cache-mb=0",       "--inflight-mb=7",  "--max-connections=5",
                                                "--timeout=2",        "--header-timeout=4", "--access-log",
                                                "--metrics",          "--defaults=theme=brown&size=360",
                                                "--drawing-mb=9"};
  const std::vector<std::string_view> spaced = {
      "--bind",    "::1", "--port",          "0", "--threads",        "3", "--cache-mb",   "0",         "--inflight-mb",
      "7",         "--max-connections",      "5", "--timeout",        "2", "--header-timeout", "4", "--access-log",
      "--metrics", "--defaults", "theme=brown&size=360", "--drawing-mb", "9"};
  EXPECT_EQ(Fields(ParseServeOptions(equals)), Fields(expected));
  EXPECT_EQ(Fields(ParseServeOptions(spaced)), Fields(expected));
  const std::vector<std::string_view> help = {"-h"};
  EXPECT_TRUE(ParseServeOptions(help).help);
  const std::vector<std::string_view> version = {"--version"};
  EXPECT_TRUE(ParseServeOptions(version).version);
  const std::string most = "--threads=" + std::to_string(4 * CoreCount());
  const std::vector<std::string_view> limits = {"--port=65535", most, "--timeout=86400"};
  EXPECT_EQ(ParseServeOptions(limits).port, 65535);
  EXPECT_EQ(ParseServeOptions(limits).threads, 4u * static_cast<unsigned>(CoreCount()));
}

TEST(ServeOptions, BindTakesNumericAddressesOnly) {
  const std::vector<std::pair<std::string_view, std::string_view>> accepted = {
      {"127.0.0.1", "127.0.0.1"}, {"0.0.0.0", "0.0.0.0"}, {"::1", "::1"},
      {"[::1]", "::1"},           {"::", "::"},           {"[fe80::1:2]", "fe80::1:2"},
  };
  for (const auto& [given, kept] : accepted) {
    const std::string argument = "--bind=" + std::string(given);
    const std::vector<std::string_view> arguments = {argument};
    EXPECT_EQ(ParseServeOptions(arguments).bind, kept) << given;
  }
  for (const std::string_view refused : {"", "0", "localhost", "127.1", "1.2.3.4.5", "[127.0.0.1]", "[::1", "::1]",
                                          "256.0.0.1", "::g", " 127.0.0.1"}) {
    const std::string argument = "--bind=" + std::string(refused);
    const std::vector<std::string_view> arguments = {argument};
    try {
      ParseServeOptions(arguments);
      ADD_FAILURE() << refused << " is accepted";
    } catch (const EServeUsage& failure) {
      EXPECT_EQ(failure.Message(), "--bind wants an IPv4 or IPv6 address such as 127.0.0.1, 0.0.0.0, ::1 or [::1], "
                                   "not \"" + std::string(refused) + "\"")
          << refused;
    }
  }
}

TEST(ServeOptions, UsageErrors) {
  const std::string most = std::to_string(4 * CoreCount()), over = "--threads=" + std::to_string(4 * CoreCount() + 1);
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
      {{"--port=65536"}, "--port wants a whole number from 0 to 65535, not \"65536\""},
      {{"--port=-1"}, "--port wants a whole number from 0 to 65535, not \"-1\""},
      {{"--port="}, "--port wants a whole number from 0 to 65535, not \"\""},
      {{"--threads=0"}, "--threads wants a whole number from 1 to " + most + ", not \"0\""},
      {{"--threads=2x"}, "--threads wants a whole number from 1 to " + most + ", not \"2x\""},
      {{over}, "--threads wants a whole number from 1 to " + most + ", not \"" + over.substr(10) + "\""},
      {{"--max-connections=0"}, "--max-connections wants a whole number from 1 to 1000000, not \"0\""},
      {{"--timeout=0"}, "--timeout wants a whole number from 1 to 86400, not \"0\""},
      {{"--cache-mb=lots"}, "--cache-mb wants a whole number from 0 to 8796093022207, not \"lots\""},
      {{"--timeout"}, "--timeout needs a value"},
      {{"--inflight-mb=0"}, "--inflight-mb wants a whole number from 1 to 8796093022207, not \"0\""},
      {{"--drawing-mb=0"}, "--drawing-mb wants a whole number from 1 to 8796093022207, not \"0\""},
      {{"--header-timeout=0"}, "--header-timeout wants a whole number from 1 to 86400, not \"0\""},
      {{"--defaults=size=3000"}, "--defaults: Invalid value for \"size\": \"3000\" (an integer from 1 to 2000)"},
      {{"--defaults=theme=rose"},
       "--defaults: Invalid value for \"theme\": \"rose\" (book, brown, blue, green, wikipedia, ic, pink, purple or "
       "lichess-green; lichess-brown and lichess-blue are brown and blue)"},
      {{"--defaults"}, "--defaults needs a value"},
      {{"--colour=red"}, "unknown option \"--colour=red\""},
      {{"--access-log=yes"}, "unknown option \"--access-log=yes\""},
      {{"-p"}, "unknown option \"-p\""},
      {{"8080"}, "unexpected argument \"8080\""},
  };
  for (const auto& [arguments, message] : cases) {
    try {
      ParseServeOptions(arguments);
      ADD_FAILURE() << arguments.front() << " is accepted";
    } catch (const EServeUsage& failure) {
      EXPECT_EQ(failure.Message(), message);
    }
  }
}

}  // namespace
}  // namespace fenvista::serve
