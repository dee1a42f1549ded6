// Replacing a file whole. The bytes go into a file without a name in the
// target's directory (O_TMPFILE), which is then linked in as the target
// when there is none yet: one change of the directory, where writer threads
// queue for its lock. An existing target is replaced by rename() from a
// temporary name. Where the file system has no unnamed files, the file is
// made under the temporary name from the start (O_EXCL). Everything goes
// through a descriptor of the directory, so that the temporary name, a few
// bytes longer than the target's, never makes a path too long.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "render/render.h"

namespace fenvista::render {
namespace {

constexpr int kMostLinks = 40;  // as the kernel follows them
constexpr std::size_t kMostTokenBytes = 12;
constexpr int kAttempts = 100;

std::string Reason(int error) { return std::error_code(error, std::generic_category()).message(); }

[[noreturn]] void CannotCreate(const std::string& target, int error) {
  throw EFCreateError("Unable to create file \"" + ReportName(target) + "\": " + Reason(error));
}

[[noreturn]] void CannotWrite(int error) { throw EWriteError("Stream write error: " + Reason(error)); }

// The directory part of path with its final '/', or "" for the working
// directory, and the name after it.
struct Place {
  std::string directory;
  std::string name;
};
Place PlaceOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::atomic<std::uint64_t> temporaryCounter{0};

}  // namespace

// The prefix and a token of name's length + 2 letters and digits, at most
// 12. Tokens differ within the process by a counter and between processes
// by the process id and the clock; a clash that is left is found by O_EXCL
// or link() and tried again.
std::string TemporaryName(const std::string& name) {
  std::uint64_t x = temporaryCounter.fetch_add(1) ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^
                    static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // splitmix64, so that nearby counters give unlike tokens.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string result(kTemporaryPrefix);
  const std::size_t length = std::min(kMostTokenBytes, name.size() + 2);
  for (std::size_t i = 0; i < length; ++i, x /= kDigits.size()) result += kDigits[x % kDigits.size()];
  return result;
}

namespace {

// Unnamed files are linked in through their /proc/self/fd entry.
bool CanLinkUnnamedFiles() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

int OpenAtRetrying(int directory, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(directory, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Owns a descriptor; closes it on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const noexcept { return fd_; }
  void Reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now; a failure (NFS reports failed writes here) is an
  // EWriteError. An EINTR from close leaves the descriptor closed on Linux.
  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) CannotWrite(errno);
  }

 private:
  int fd_;
};

void WriteAllTo(int fd, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t done = ::write(fd, next, left);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) CannotWrite(errno);
    if (done == 0) throw EWriteError("Stream write error");
    next += done;
    left -= static_cast<std::size_t>(done);
  }
}

// The interruption's lock, when there is one.
class MaybeLock {
 public:
  explicit MaybeLock(Interruption* interruption) {
    if (interruption != nullptr) lock_ = std::unique_lock(interruption->Lock());
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

// What the target was before: nothing, or a regular file to replace.
struct OldFile {
  bool exists = false;
  struct stat status {};
};

// Owns the new file until it has become the target: closes it, and removes
// its temporary name if it has one, on every other way out.
class NewFile {
 public:
  NewFile(int directory, const std::string& name, const std::string& target, const OldFile& old,
          UnnamedFiles unnamed, Interruption* interruption)
      : directory_(directory), name_(name), target_(target), old_(old), interruption_(interruption) {
    // A replacement is made private first and given the old file's bits
    // once it is ours, so that it is never more open than either.
    const mode_t mode = old_.exists ? 0600 : 0666;
    if (unnamed == UnnamedFiles::kWhereAvailable && CanLinkUnnamedFiles()) {
      fd_.Reset(OpenAtRetrying(directory_, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode));
      if (fd_.Get() >= 0) return;
      // Only a file system without unnamed files goes on to named ones.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) CannotCreate(target_, errno);
    }
    for (int attempt = 0;; ++attempt) {
      const MaybeLock lock(interruption_);
      const std::string temporary = TemporaryName(name_);
      const int fd = OpenAtRetrying(directory_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0) {
        fd_.Reset(fd);
        Named(temporary);
        return;
      }
      if (errno != EEXIST || attempt == kAttempts) CannotCreate(target_, errno);
    }
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    if (temporary_.empty()) return;
    const MaybeLock lock(interruption_);
    ::unlinkat(directory_, temporary_.c_str(), 0);
    if (interruption_ != nullptr) interruption_->Remove(directory_, temporary_);
  }

  void Write(std::span<const std::uint8_t> bytes) {
    WriteAllTo(fd_.Get(), bytes);
    if (old_.exists) KeepOwnerAndMode();
  }

  // Makes the file the target; from then on nothing is removed.
  void Commit() {
    StopIfInterrupted();
    if (temporary_.empty()) {
      // An unnamed file: linked in as the target when there is none, else
      // under a temporary name for the rename.
      const std::string self = "/proc/self/fd/" + std::to_string(fd_.Get());
      if (!old_.exists) {
        if (Link(self, name_)) {
          // close() can report a failed write after the link: the new
          // target goes again, as there was none before.
          try {
            fd_.Close();
          } catch (const EWriteError&) {
            ::unlinkat(directory_, name_.c_str(), 0);
            throw;
          }
          return;
        }
        if (errno != EEXIST) CannotCreate(target_, errno);
      }
      for (int attempt = 0; temporary_.empty(); ++attempt) {
        const MaybeLock lock(interruption_);
        const std::string temporary = TemporaryName(name_);
        if (Link(self, temporary)) {
          Named(temporary);
        } else if (errno != EEXIST || attempt == kAttempts) {
          CannotCreate(target_, errno);
        }
      }
    }
    fd_.Close();
    StopIfInterrupted();
    const MaybeLock lock(interruption_);
    if (::renameat(directory_, temporary_.c_str(), directory_, name_.c_str()) != 0) {
      const int error = errno;
      ::unlinkat(directory_, temporary_.c_str(), 0);
      if (interruption_ != nullptr) interruption_->Remove(directory_, temporary_);
      temporary_.clear();
      CannotCreate(target_, error);
    }
    if (interruption_ != nullptr) interruption_->Remove(directory_, temporary_);
    temporary_.clear();
  }

 private:
  bool Link(const std::string& from, const std::string& to) const {
    return ::linkat(AT_FDCWD, from.c_str(), directory_, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }

  // Under the interruption's lock.
  void Named(const std::string& temporary) {
    temporary_ = temporary;
    if (interruption_ != nullptr) interruption_->Add(directory_, temporary_);
  }

  void StopIfInterrupted() const {
    if (interruption_ != nullptr && interruption_->Signal() != 0) throw EInterrupted("stopped by a signal");
  }

  // The owner and group where the process may give them (as root, or a
  // group it is in); the permission bits, with set-user-ID and set-group-ID
  // only where the owner or group they speak for was kept.
  void KeepOwnerAndMode() {
    const struct stat& s = old_.status;
    const int fd = fd_.Get();
    bool ownerKept = ::fchown(fd, s.st_uid, s.st_gid) == 0;
    bool groupKept = ownerKept;
    if (!ownerKept) {
      groupKept = ::fchown(fd, static_cast<uid_t>(-1), s.st_gid) == 0;
      ownerKept = s.st_uid == ::geteuid();
    }
    mode_t mode = s.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX);
    if (ownerKept) mode |= s.st_mode & S_ISUID;
    if (groupKept) mode |= s.st_mode & S_ISGID;
    if (::fchmod(fd, mode) != 0) CannotCreate(target_, errno);
  }

  const int directory_;
  const std::string& name_;
  const std::string& target_;
  const OldFile& old_;
  Interruption* const interruption_;
  Descriptor fd_;
  std::string temporary_;  // the name to remove on failure, if any
};

// A fifo, a device or a socket cannot be replaced: it is what the bytes are
// given to.
void WriteInPlace(int directory, const std::string& name, const std::string& target,
                  std::span<const std::uint8_t> bytes) {
  Descriptor file(OpenAtRetrying(directory, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY, 0));
  if (file.Get() < 0) CannotCreate(target, errno);
  WriteAllTo(file.Get(), bytes);
  file.Close();
}

}  // namespace

std::string FollowLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0;; ++hop) {
    struct stat status;
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    if (hop == kMostLinks) CannotCreate(path, ELOOP);
    std::string link(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
    // Gone or changed meanwhile: the open that follows says what it is.
    if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) return current;
    link.resize(static_cast<std::size_t>(length));
    current = link.front() == '/' ? link : PlaceOf(current).directory + link;
  }
}

void WriteFileAtomically(const std::string& target, std::span<const std::uint8_t> bytes, UnnamedFiles unnamed,
                         Interruption* interruption) {
  const Place place = PlaceOf(FollowLinks(target));
  const std::string directoryName = place.directory.empty() ? "." : place.directory;
  Descriptor directory(OpenAtRetrying(AT_FDCWD, directoryName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (directory.Get() < 0) CannotCreate(target, errno);

  OldFile old;
  if (::fstatat(directory.Get(), place.name.c_str(), &old.status, AT_SYMLINK_NOFOLLOW) == 0) {
    old.exists = true;
    if (S_ISDIR(old.status.st_mode)) CannotCreate(target, EISDIR);
    if (S_ISLNK(old.status.st_mode)) CannotCreate(target, ELOOP);  // more links than FollowLinks follows
    if (!S_ISREG(old.status.st_mode)) return WriteInPlace(directory.Get(), place.name, target, bytes);
    // Refused where writing into it would be refused, as for fenvista.
    if (::faccessat(directory.Get(), place.name.c_str(), W_OK, AT_EACCESS) != 0) CannotCreate(target, errno);
  } else if (errno != ENOENT) {
    CannotCreate(target, errno);
  }

  NewFile file(directory.Get(), place.name, target, old, unnamed, interruption);
  file.Write(bytes);
  file.Commit();
}

void Interruption::Add(int directoryFd, const std::string& name) { temporaries_.emplace(directoryFd, name); }

void Interruption::Remove(int directoryFd, const std::string& name) {
  const auto [first, last] = temporaries_.equal_range(directoryFd);
  for (auto it = first; it != last; ++it) {
    if (it->second == name) {
      temporaries_.erase(it);
      return;
    }
  }
}

void Interruption::RemoveTemporaries() {
  for (const auto& [directory, name] : temporaries_) ::unlinkat(directory, name.c_str(), 0);
}

}  // namespace fenvista::render
