// The texts of fenvista-render's reports: a failed job, the progress line
// and the summary.
#include <cmath>
#include <cstdio>
#include <string>

#include "render/render.h"
#include "request/request.h"

namespace fenvista::render {
namespace {

constexpr std::size_t kMostNameBytes = 200;

bool IsControl(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (IsControl(c)) c = ' ';
  }
  return text;
}

// The messages of the platform's classes differ in a final full stop;
// reports have none. An ellipsis stays.
std::string WithoutFullStop(std::string text) {
  if (text.ends_with('.') && !text.ends_with("..")) text.pop_back();
  return text;
}

std::string Rate(std::uint64_t count, double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds > 0 ? static_cast<double>(count) / seconds : 0.0);
  return text;
}

}  // namespace

std::string ReportName(std::string_view name) {
  std::string text;
  if (name.size() <= kMostNameBytes) {
    text = name;
  } else {
    std::size_t cut = kMostNameBytes;
    // Not inside a UTF-8 sequence: back to the byte that starts it.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    text = std::string(name.substr(0, cut)) + "...";
  }
  return OneLine(std::move(text));
}

std::string FailureText(const std::exception& failure) {
  if (const auto* request = dynamic_cast<const ERequestError*>(&failure)) return OneLine(request->Message());
  if (const auto* ours = dynamic_cast<const Exception*>(&failure)) {
    return OneLine(WithoutFullStop(ours->ClassName() + ": " + ours->Message()));
  }
  if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) return "out of memory";
  return OneLine(WithoutFullStop(failure.what()));
}

std::string ProgressText(const Progress& p) {
  std::string text = std::to_string(p.done) + (p.totalKnown ? "/" : " of at least ") + std::to_string(p.total);
  if (p.failed > 0) text += " (" + std::to_string(p.failed) + " failed)";
  text += ", " + Rate(p.done, p.seconds) + " a second";
  if (p.totalKnown && p.done > 0 && p.seconds > 0) {
    const double left = static_cast<double>(p.total - p.done) * p.seconds / static_cast<double>(p.done);
    const auto whole = static_cast<std::uint64_t>(std::ceil(left));
    char clock[48];
    std::snprintf(clock, sizeof clock, ", %llu:%02llu left", static_cast<unsigned long long>(whole / 60),
                  static_cast<unsigned long long>(whole % 60));
    text += clock;
  }
  return text;
}

std::string SummaryText(const Progress& p) {
  const std::uint64_t written = p.done - p.failed;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", p.seconds);
  std::string text = std::to_string(written) + (written == 1 ? " picture" : " pictures") + " written in " + seconds +
                     " s (" + Rate(written, p.seconds) + " a second)";
  if (p.failed > 0) text += ", " + std::to_string(p.failed) + " failed";
  return text;
}

}  // namespace fenvista::render
