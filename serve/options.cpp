// The command line of fenvista-serve: --name=VALUE or --name VALUE.
#include <arpa/inet.h>

#include <charconv>
#include <limits>

#include "base/cores.h"
#include "request/request.h"
#include "serve/serve.h"

namespace fenvista::serve {
namespace {

// Turns the command line into a ServeOptions, or throws EServeUsage with a message naming what was
// wrong. ParseServeOptions walks the arguments from left to right, starting from the defaults of
// ServeOptions, and passes values through Number, BindAddress or CheckRequestDefaults before
// storing them, so a value out of range stops the program before the server is built. Help and
// version only set flags here; main acts on them after the whole line has parsed. The help text
// must stay a string literal, because main prints its data() as a C string and relies on the
// terminating zero.
constexpr std::string_view kHelp =
    "Usage: fenvista-serve [OPTION]...\n"
    "Answers chess diagrams over HTTP: GET /board.png?fen=... gives the picture of the\n"
    "request in the format of the extension; / lists the API, /healthz says ok.\n"
    "\n"
    "  --bind=ADDR            the IPv4 or IPv6 address to listen on, such as 0.0.0.0,\n"
    "                         ::1 or [::1] (default 127.0.0.1)\n"
    "  --port=N               the port, 0 picks a free one (default 8080)\n"
    "  --threads=N            drawing threads, and as many connection threads\n"
    "                         (default: the cores it may run on)\n"
    "  --cache-mb=N           MiB of encoded pictures kept for repeated requests,\n"
    "                         0 turns the cache off (default 64)\n"
    "  --inflight-mb=N        MiB of answers drawn but not yet sent; past it a new\n"
    "                         picture waits a second, then gets 503 (default 256)\n"
    "  --drawing-mb=N         MiB that the pictures being drawn may hold at once;\n"
    "                         a picture that does not fit waits (default 144)\n"
    "  --max-connections=N    connections served at once (default 4096)\n"
    "  --timeout=SECONDS      an idle connection, or one that accepts no byte of\n"
    "                         its answer, is closed after this long (default 10)\n"
    "  --header-timeout=SECONDS\n"
    "                         a request's head must arrive whole this long after\n"
    "                         its first byte (default 10)\n"
    "  --defaults=REQUEST     what a request leaves out, in the request language,\n"
    "                         e.g. 'style=adventurer&theme=brown&size=360';\n"
    "                         a parameter of the request still wins\n"
    "  --access-log           one line per request on standard error\n"
    "  --metrics              answer /metrics (Prometheus text format)\n"
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "\n"
    "It prints \"fenvista-serve listening on http://ADDR:PORT\" once it accepts\n"
    "connections, and stops on SIGTERM or SIGINT; SIGHUP is noted and ignored.\n";

std::uint64_t Number(std::string_view name, std::string_view text, std::uint64_t low, std::uint64_t high) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no leading space or sign for an unsigned value and stops at the first
  // character that is not a digit. Comparing end with the end of the text therefore refuses "80x",
  // while a number too large for 64 bits comes back as an error. Both bounds are inclusive.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw EServeUsage("--" + std::string(name) + " wants a whole number from " + std::to_string(low) + " to " +
                      std::to_string(high) + ", not \"" + std::string(text) + "\"");
  }
  return value;
}

// A numeric address, an IPv6 one also in brackets as URLs write it; the
// brackets are dropped. Host names are refused: what a name resolves to
// can change, and a service should say plainly where it listens.
std::string BindAddress(std::string_view text) {
  std::string address(text);
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
  // Room for an IPv6 address, the larger of the two. Only the success of the parse matters; the
  // bytes are not used.
  unsigned char parsed[16];
  const bool ipv4 = address.find(':') == std::string::npos;
  if (address.empty() || inet_pton(ipv4 ? AF_INET : AF_INET6, address.c_str(), parsed) != 1 ||
      (ipv4 && text.front() == '[')) {
    throw EServeUsage("--bind wants an IPv4 or IPv6 address such as 127.0.0.1, 0.0.0.0, ::1 or [::1], not \"" +
                      std::string(text) + "\"");
  }
  return address;
}

}  // namespace

std::string_view ServeHelp() noexcept { return kHelp; }

// A repeated option overwrites the earlier value, so the last one wins. Parsing goes on after
// --help or --version, so a later bad argument still throws.
ServeOptions ParseServeOptions(std::span<const std::string_view> arguments) {
  ServeOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "-h" || argument == "--help") {
      options.help = true;
      continue;
    }
    if (argument == "--version") {
      options.version = true;
      continue;
    }
    if (argument == "--access-log") {
      options.accessLog = true;
      continue;
    }
    if (argument == "--metrics") {
      options.metrics = true;
      continue;
    }
    if (!argument.starts_with("-")) throw EServeUsage("unexpected argument \"" + std::string(argument) + "\"");
    if (!argument.starts_with("--")) throw EServeUsage("unknown option \"" + std::string(argument) + "\"");
    const std::size_t equals = argument.find('=');
    // For "--port=80" the equals sign is at 6, so 4 characters from position 2 give "port".
    const std::string_view name = argument.substr(2, equals == std::string_view::npos ? argument.npos : equals - 2);
    // Tested before a value is fetched, so an unknown option is reported as such even at the end
    // of the line. A switch given a value, such as "--metrics=1", also ends here as unknown. A new
    // option with a value needs its name in this list and a branch below.
    const bool takesValue = name == "bind" || name == "port" || name == "threads" || name == "cache-mb" ||
                            name == "max-connections" || name == "timeout" || name == "header-timeout" ||
                            name == "inflight-mb" || name == "drawing-mb" || name == "defaults";
    if (!takesValue) throw EServeUsage("unknown option \"" + std::string(argument) + "\"");
    std::string_view value;
    if (equals != std::string_view::npos) {
      // Split at the first equals sign only, so "--defaults=size=360" keeps "size=360" whole.
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      // The next argument is taken whatever it looks like: in "--port --metrics" the value is
      // "--metrics", which Number then refuses.
      value = arguments[++i];
    } else {
      throw EServeUsage("--" + std::string(name) + " needs a value");
    }
    if (name == "bind") {
      options.bind = BindAddress(value);
    } else if (name == "port") {
      options.port = static_cast<std::uint16_t>(Number(name, value, 0, 65535));
    } else if (name == "threads") {
      // Four a core at most: each drawing thread holds its own working set.
      options.threads = static_cast<unsigned>(Number(name, value, 1, 4 * static_cast<std::uint64_t>(CoreCount())));
    } else if (name == "cache-mb") {
      // The shift of 21 keeps the count in bytes, which main gets by shifting left by 20, below
      // half the range of size_t, so it cannot overflow.
      options.cacheMegabytes = Number(name, value, 0, std::numeric_limits<std::size_t>::max() >> 21);
    } else if (name == "inflight-mb") {
      options.inflightMegabytes = Number(name, value, 1, std::numeric_limits<std::size_t>::max() >> 21);
    } else if (name == "drawing-mb") {
      options.drawingMegabytes = Number(name, value, 1, std::numeric_limits<std::size_t>::max() >> 21);
    } else if (name == "header-timeout") {
      options.headerTimeoutSeconds = static_cast<unsigned>(Number(name, value, 1, 86400));
    } else if (name == "defaults") {
      try {
        // Service expects defaults that this check accepts. The failure is rethrown as EServeUsage
        // because that is the type main catches around parsing, to exit with status 2.
        CheckRequestDefaults(value);
      } catch (const ERequestError& failure) {
        throw EServeUsage("--defaults: " + failure.Message());
      }
      options.defaults = value;
    } else if (name == "max-connections") {
      options.maxConnections = static_cast<unsigned>(Number(name, value, 1, 1000000));
    } else {
      // Only "timeout" can reach this branch, since the list above has turned away every other
      // name.
      options.timeoutSeconds = static_cast<unsigned>(Number(name, value, 1, 86400));
    }
  }
  return options;
}

}  // namespace fenvista::serve
