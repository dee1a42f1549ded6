// Failures of fenvista.
//
// Every failure is an exception derived from fenvista::Exception. It carries
// the class name that the failure report prints ("EConvertError", ...) and a
// message. Code below the application object never catches them; the
// application object turns them into the report of app/report.h.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace fenvista {

class Exception : public std::runtime_error {
 public:
  explicit Exception(std::string message) : Exception("Exception", std::move(message)) {}

  const std::string& ClassName() const noexcept { return class_name_; }
  std::string Message() const { return what(); }

 protected:
  Exception(std::string class_name, std::string message)
      : std::runtime_error(std::move(message)), class_name_(std::move(class_name)) {}

 private:
  std::string class_name_;
};

#define FENVISTA_FAILURE_CLASS(Name, Base)                                   \
  class Name : public Base {                                                 \
   public:                                                                   \
    explicit Name(std::string message) : Base(#Name, std::move(message)) {}  \
                                                                             \
   protected:                                                                \
    Name(std::string class_name, std::string message)                        \
        : Base(std::move(class_name), std::move(message)) {}                 \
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
