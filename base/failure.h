// Failures of fenvista.
//
// Every failure is an exception derived from fenvista::Exception. It carries
// the class name that the failure report prints ("EConvertError", ...), a
// message, and a code location that identifies the place that raised it.
// Code below the front-ends never catches them; each front-end turns them
// into its own report (fenvista's is app/report.h).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace fenvista {

// Where a failure was raised. Default arguments of the builtins are taken at
// the call site, like std::source_location::current(), which clang 14 cannot
// compile against libstdc++ 12.
struct RaiseSite {
  const char* file;
  unsigned line;
  static constexpr RaiseSite Here(const char* file_name = __builtin_FILE(),
                                  unsigned line_number = __builtin_LINE()) noexcept {
    return {file_name, line_number};
  }
};

class Exception : public std::runtime_error {
 public:
  explicit Exception(std::string message,
                     RaiseSite where = RaiseSite::Here())
      : Exception("Exception", std::move(message), where) {}

  const std::string& ClassName() const noexcept { return class_name_; }
  std::string Message() const { return what(); }
  // A 64-bit value naming the raising site (file and line of the
  // construction, hashed); the report prints it as 16 hexadecimal digits.
  std::uint64_t CodeLocation() const noexcept { return code_location_; }

 protected:
  Exception(std::string class_name, std::string message,
            RaiseSite where = RaiseSite::Here())
      : std::runtime_error(std::move(message)),
        class_name_(std::move(class_name)),
        code_location_(HashLocation(where)) {}

 private:
  // FNV-1a over the file name, then the line.
  static std::uint64_t HashLocation(const RaiseSite& where) noexcept {
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&h](unsigned char byte) {
      h ^= byte;
      h *= 1099511628211ull;
    };
    for (const char* p = where.file; p != nullptr && *p != '\0'; ++p) mix(static_cast<unsigned char>(*p));
    for (std::uint_least32_t line = where.line, k = 0; k < 4; ++k, line >>= 8) mix(static_cast<unsigned char>(line & 0xFF));
    return h;
  }

  std::string class_name_;
  std::uint64_t code_location_;
};

#define FENVISTA_FAILURE_CLASS(Name, Base)                                          \
  class Name : public Base {                                                        \
   public:                                                                          \
    explicit Name(std::string message,                                              \
                  RaiseSite where = RaiseSite::Here())    \
        : Base(#Name, std::move(message), where) {}                                 \
                                                                                    \
   protected:                                                                       \
    Name(std::string class_name, std::string message,                               \
         RaiseSite where = RaiseSite::Here())              \
        : Base(std::move(class_name), std::move(message), where) {}                 \
  }

// Text that is no integer (the size option).
FENVISTA_FAILURE_CLASS(EConvertError, Exception);
// An image larger than the pixel limit, or no memory for its pixels.
FENVISTA_FAILURE_CLASS(EOutOfMemory, Exception);
// The output file cannot be created.
FENVISTA_FAILURE_CLASS(EFCreateError, Exception);
// A write to the output file did not complete.
FENVISTA_FAILURE_CLASS(EWriteError, Exception);
// No built-in resource of the asked name.
FENVISTA_FAILURE_CLASS(EResNotFound, Exception);
// Image data that the decoder refuses.
FENVISTA_FAILURE_CLASS(FPImageException, Exception);
FENVISTA_FAILURE_CLASS(PNGImageException, FPImageException);
// Damaged compressed data; the message is the inflate library's.
FENVISTA_FAILURE_CLASS(Edecompressionerror, Exception);

}  // namespace fenvista
