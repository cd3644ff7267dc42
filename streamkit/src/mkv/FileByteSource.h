#pragma once

#include <memory>
#include <string>

#include "mkv/MatroskaParser.h"

namespace streamkit::mkv {

// Positional reads from a file opened read-only. Reads of a local file are
// short enough to do on the event-loop thread.
class FileByteSource final : public ByteSource {
 public:
  // Null when the file cannot be opened.
  static std::unique_ptr<FileByteSource> open(const std::string& path);
  ~FileByteSource() override;
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;

  std::optional<size_t> readAt(uint64_t offset, std::span<uint8_t> out) override;

 private:
  explicit FileByteSource(int fd) : m_fd(fd) {}
  int m_fd;
};

}  // namespace streamkit::mkv
