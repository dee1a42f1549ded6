// Replacing a file whole. The bytes go into a file without a name in the
// target's directory (O_TMPFILE), which is then linked in as the target
// when there is none yet: one change of the directory, where writer threads
// queue for its lock. An existing target is replaced by rename() from a
// temporary name. Where the file system has no unnamed files, the file is
// made under the temporary name from the start (O_EXCL).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "render/render.h"

namespace fenvista::render {
namespace {

// Names of temporary files differ within the process by this counter and
// between processes by the process id.
std::atomic<std::uint64_t> temporaryCounter{0};

std::string Reason(int error) { return std::error_code(error, std::generic_category()).message(); }

[[noreturn]] void CannotCreate(const std::string& target, int error) {
  throw EFCreateError("Unable to create file \"" + target + "\": " + Reason(error));
}

// The directory part of target with its final '/', or "" for the working
// directory, and the name after it.
struct Place {
  std::string directory;
  std::string name;
};
Place PlaceOf(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  if (slash == std::string::npos) return {"", target};
  return {target.substr(0, slash + 1), target.substr(slash + 1)};
}

// A new temporary name beside target; short enough for any file system's
// name limit.
std::string TemporaryName(const Place& place) {
  return place.directory + "." + place.name.substr(0, 64) + "." + std::to_string(::getpid()) + "-" +
         std::to_string(temporaryCounter.fetch_add(1)) + ".tmp";
}

// Unnamed files are linked in through their /proc/self/fd entry.
bool CanLinkUnnamedFiles() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

int OpenRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Owns the new file until it has become the target: closes it, and removes
// its temporary name if it has one, on every other way out.
class NewFile {
 public:
  NewFile(const std::string& target, UnnamedFiles unnamed) : target_(target), place_(PlaceOf(target)) {
    if (unnamed == UnnamedFiles::kWhereAvailable && CanLinkUnnamedFiles()) {
      const std::string directory = place_.directory.empty() ? "." : place_.directory;
      fd_ = OpenRetrying(directory.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC);
      if (fd_ >= 0) return;
      // Only a file system without unnamed files goes on to named ones.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) CannotCreate(target_, errno);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      temporary_ = TemporaryName(place_);
      fd_ = OpenRetrying(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
      if (fd_ >= 0) return;
      temporary_.clear();
      if (errno != EEXIST) break;
    }
    CannotCreate(target_, errno);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }

  void Write(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* next = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      const ssize_t done = ::write(fd_, next, left);
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) throw EWriteError("Stream write error: " + Reason(errno));
      if (done == 0) throw EWriteError("Stream write error");
      next += done;
      left -= static_cast<std::size_t>(done);
    }
  }

  // Makes the file the target; from then on nothing is removed.
  void Commit() {
    if (temporary_.empty()) {
      // An unnamed file: linked in as the target when there is none, else
      // under a temporary name for the rename.
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      if (Link(self, target_)) {
        // close() can report a failed write (NFS) after the link: the new
        // target goes again, as there was none before.
        try {
          Close();
        } catch (const EWriteError&) {
          ::unlink(target_.c_str());
          throw;
        }
        return;
      }
      if (errno != EEXIST) CannotCreate(target_, errno);
      for (int attempt = 0; temporary_.empty(); ++attempt) {
        const std::string name = TemporaryName(place_);
        if (Link(self, name)) {
          temporary_ = name;
        } else if (errno != EEXIST || attempt == 100) {
          CannotCreate(target_, errno);
        }
      }
    }
    Close();
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) CannotCreate(target_, errno);
    temporary_.clear();
  }

 private:
  static bool Link(const std::string& from, const std::string& to) {
    return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }

  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throw EWriteError("Stream write error: " + Reason(errno));
  }

  const std::string& target_;
  const Place place_;
  std::string temporary_;  // the name to remove on failure, if any
  int fd_ = -1;
};

}  // namespace

void WriteFileAtomically(const std::string& target, std::span<const std::uint8_t> bytes, UnnamedFiles unnamed) {
  NewFile file(target, unnamed);
  file.Write(bytes);
  file.Commit();
}

}  // namespace fenvista::render
