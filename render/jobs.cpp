// The jobs file: one "REQUEST OUTPUT" a line.
#include <string>

#include "render/render.h"

namespace fenvista::render {
namespace {

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

// Editors on some systems begin a UTF-8 file with a byte-order mark.
void SkipByteOrderMark(std::string& firstLine) {
  if (firstLine.starts_with("\xEF\xBB\xBF")) firstLine.erase(0, 3);
}

}  // namespace

JobLine ParseJobLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t begin = 0;
  while (begin < line.size() && IsBlank(line[begin])) ++begin;
  std::size_t end = line.size();
  while (end > begin && IsBlank(line[end - 1])) --end;
  line = line.substr(begin, end - begin);

  JobLine result;
  if (line.empty() || line.front() == '#') return result;
  std::size_t split = 0;
  while (split < line.size() && !IsBlank(line[split])) ++split;
  std::size_t name = split;
  while (name < line.size() && IsBlank(line[name])) ++name;
  if (name == line.size()) {
    result.kind = JobLine::Kind::kBad;
    result.problem = "no output name after the request";
    return result;
  }
  if (line.find('\0') != std::string_view::npos) {
    result.kind = JobLine::Kind::kBad;
    result.problem = "the line holds a NUL character";
    return result;
  }
  result.kind = JobLine::Kind::kJob;
  result.request.assign(line.substr(0, split));
  result.output.assign(line.substr(name));
  return result;
}

std::optional<Job> JobReader::Next() {
  while (std::getline(in_, text_)) {
    if (++line_ == 1) SkipByteOrderMark(text_);
    JobLine parsed = ParseJobLine(text_);
    if (parsed.kind == JobLine::Kind::kSkip) continue;
    Job job;
    job.where = name_ + ":" + std::to_string(line_);
    job.request = std::move(parsed.request);
    job.output = std::move(parsed.output);
    job.problem = std::move(parsed.problem);
    return job;
  }
  if (in_.bad()) throw EUsageError("cannot read the jobs file " + name_);
  return std::nullopt;
}

std::uint64_t CountJobs(std::istream& in) {
  std::uint64_t count = 0;
  bool first = true;
  for (std::string text; std::getline(in, text); first = false) {
    if (first) SkipByteOrderMark(text);
    if (ParseJobLine(text).kind != JobLine::Kind::kSkip) ++count;
  }
  return count;
}

}  // namespace fenvista::render
