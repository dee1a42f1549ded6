// The output names of a batch, compared as the files they reach.
#include <sys/stat.h>

#include <string>

#include "render/render.h"

namespace fenvista::render {
namespace {

// path as typed less "." components and repeated slashes; ".." stays, as
// it cannot be taken out without the file system.
std::string Tidy(std::string_view path) {
  std::string result = path.starts_with('/') ? "/" : "";
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (!result.empty() && result.back() != '/') result += '/';
    result += part;
  }
  return result;
}

// The file that output reaches: its directory's device and inode and the
// name in it, or, where the directory cannot be looked at, the tidied text.
std::string Identity(const std::string& output) {
  std::string path = output;
  try {
    path = FollowLinks(output);
  } catch (const EFCreateError&) {  // a loop of links: the job says so
  }
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat status;
  if (!name.empty() && ::stat(directory.c_str(), &status) == 0) {
    std::string identity = "D";
    identity.append(std::to_string(status.st_dev)).append(":").append(std::to_string(status.st_ino));
    return identity.append("/").append(name);
  }
  std::string identity = "T";
  return identity.append(Tidy(path));
}

}  // namespace

std::optional<std::uint64_t> OutputNames::Use(const std::string& output, std::uint64_t number) {
  const std::string identity = Identity(output);
  const auto [it, added] = used_.emplace(identity, number);
  if (added) return std::nullopt;
  return it->second;
}

}  // namespace fenvista::render
