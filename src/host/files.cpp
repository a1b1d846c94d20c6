#include "host/files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "host/text.hpp"

namespace rig::host {

namespace {

// An unused name beside `path` for the temporary file: path + "." + six random letters.
std::string temporary_name(const std::filesystem::path& path) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // No entropy to spare: the time and the process id still make a clash unlikely, and a
    // clash is only a retry (the file is created exclusively).
    auto seed = static_cast<std::uint64_t>(::getpid()) * 2654435761u ^
                static_cast<std::uint64_t>(::time(nullptr)) ^ reinterpret_cast<std::uintptr_t>(&random);
    for (auto& byte : random) byte = static_cast<unsigned char>(seed >>= 5);
  }
  std::string name = path.string() + ".";
  for (unsigned char byte : random) name.push_back(kLetters[byte % (sizeof kLetters - 1)]);
  return name;
}

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Opening without blocking: a FIFO would otherwise wait for a writer before the type test.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string contents;
  char buffer[65536];
  while (true) {
    // Never more than one byte past the cap: that byte is enough to know the file is too large.
    const std::size_t room = max_bytes - contents.size();
    const std::size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A read error is not the end of the file: the file counts as unreadable.
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > room) {
      ::close(fd);
      return std::nullopt;
    }
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return contents;
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view contents) {
  // The mode is given when the file is created, so the kernel applies the file-creation mask:
  // the process-wide mask is never read by changing it, which would race with other threads.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = temporary_name(path);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) return fail(system_error(errno));
  }
  if (fd < 0) return fail(system_error(EEXIST));
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return fail(system_error(err));
  };
  size_t written = 0;
  while (written < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    return fail(system_error(err));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    return fail(system_error(err));
  }
  return {};
}

}  // namespace rig::host
