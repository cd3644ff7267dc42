/*
 * Opens a path read-only, rejects directories, and serves positional reads with pread. Each read
 * loops until the span is full, the file ends or an error occurs.
 */
#include "mkv/FileByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace streamkit::mkv {

std::unique_ptr<FileByteSource> FileByteSource::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // A directory opens, but cannot be read.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<FileByteSource>(new FileByteSource(fd));
}

FileByteSource::~FileByteSource() { ::close(m_fd); }

std::optional<size_t> FileByteSource::readAt(uint64_t offset, std::span<uint8_t> out) {
  // An offset beyond the range of off_t reads as end of file (0 octets), not as an error.
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // At end of file the loop stops early, so callers get fewer octets than they asked for rather
    // than an error.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace streamkit::mkv
