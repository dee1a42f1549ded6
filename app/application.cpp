#include <exception>
#include <new>

#include "app/app.h"
#include "app/report.h"

namespace fenvista {

TCustomApplication::TCustomApplication(Arguments arguments, std::ostream& out)
    : arguments_(std::move(arguments)), out_(out) {}

void TCustomApplication::RunUntilStopped() {
  do {
    try {
      RunStep();
    } catch (const Exception& failure) {
      HandleFailure(failure);
    } catch (const std::bad_alloc&) {
      // Allocations outside the image stores (texts, tables) report like
      // the image store does rather than ending the process unreported.
      HandleFailure(EOutOfMemory("Out of memory"));
    } catch (const std::exception& other) {
      HandleFailure(Exception(other.what()));
    }
  } while (!stopped_);
  out_.flush();
}

std::int32_t TCustomApplication::ArgCount() const {
  return static_cast<std::int32_t>(arguments_.size());
}

const std::string& TCustomApplication::ArgAt(std::int32_t position) const {
  return arguments_.at(static_cast<std::size_t>(position - 1));
}

void TCustomApplication::HandleFailure(const Exception& failure) {
  DisplayFailure(failure);
  if (stopOnFailure_) StopWithCode(failureExitCode_);
}

void TCustomApplication::DisplayFailure(const Exception& failure) {
  WriteLine(FailureText(failure, failure.CodeLocation()));
}

void TCustomApplication::Stop() { StopWithCode(exitCode_); }

void TCustomApplication::StopWithCode(std::int32_t code) {
  stopped_ = true;
  exitCode_ = code;
}

void TCustomApplication::WriteLine(std::string_view text) {
  out_ << text << '\n';
}

}  // namespace fenvista
