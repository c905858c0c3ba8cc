/*
 * Implements file names, a file-type registry, a buffered read-only file stream and a byte block
 * with bounds checks. A FileType enters the name-keyed registry the first time it is converted to
 * String. It leaves on Withdraw or on destruction, and the open-file dialog reads its patterns
 * from there. BinaryStream opens regular files only and reads through a buffer that Fill refills.
 * Its absolute position is the buffer's file offset plus the read index, and it can tell whether
 * the file changed since it was opened.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/Exceptions.h"

String FolderItem::Name() const { return std::filesystem::path(path_).filename().string(); }

// ---------------------------------------------------------------- FileType

namespace {
// Keyed by name, so a later type of the same name replaces the entry.
std::map<String, const FileType*> registeredTypes;
// Counts every registration made; withdrawing does not lower it.
int registrations = 0;
}  // namespace

FileType::~FileType() { Withdraw(); }

FileType::operator String() {
  if (!registered_) {
    registeredTypes[name_] = this;
    registered_ = true;
    ++registrations;
  }
  return name_;
}

void FileType::Withdraw() {
  if (!registered_) return;
  auto it = registeredTypes.find(name_);
  // A type whose entry was taken over by another of the same name leaves that entry in place.
  if (it != registeredTypes.end() && it->second == this) registeredTypes.erase(it);
  registered_ = false;
}

std::vector<String> FileType::Patterns() const {
  std::vector<String> patterns;
  std::size_t start = 0;
  while (start <= extensions_.size()) {
    const std::size_t end = std::min(extensions_.find(';', start), extensions_.size());
    String ext = extensions_.substr(start, end - start);
    // Example: "bin;.s19;" gives *.bin and *.s19; empty parts are skipped.
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    if (!ext.empty()) patterns.push_back("*." + ext);
    start = end + 1;
  }
  return patterns;
}

const FileType* platform::RegisteredFileType(const String& name) {
  auto it = registeredTypes.find(name);
  return it == registeredTypes.end() ? nullptr : it->second;
}

int platform::FileTypeRegistrations() { return registrations; }

// ---------------------------------------------------------------- BinaryStream

static String ErrnoText(const String& what, const String& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

std::unique_ptr<BinaryStream> BinaryStream::Open(const FolderItem* file, bool write) {
  if (!file) throw NilObjectException("No file to open");
  // Write mode is refused before anything touches the file.
  if (write) throw IOException("Writing is not supported: " + file->NativePath());
  // Only a regular file has an end and reads at once: a pipe or a device may never
  // end, and opening one may wait or act on it. It is checked before the open and
  // again on what was opened, in case the path changed in between; the open does not
  // wait (a regular file ignores O_NONBLOCK).
  const auto notRegular = [file] { return IOException("Not a regular file: " + file->NativePath()); };
  struct stat st {};
  // If stat fails, the open runs anyway and reports its own error.
  if (::stat(file->NativePath().c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw notRegular();
  const int fd = ::open(file->NativePath().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw IOException(ErrnoText("Cannot open", file->NativePath()));
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw notRegular();
  }
  return std::unique_ptr<BinaryStream>(new BinaryStream(fd));
}

static std::int64_t ChangeTime(const struct stat& st) {
  // Modification time in nanoseconds, compared with the time taken at open.
  return std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

BinaryStream::BinaryStream(int fd) : fd_(fd) {
  struct stat st {};
  if (::fstat(fd_, &st) == 0) {
    // If fstat fails, the opened size and time keep their defaults.
    openedSize_ = static_cast<std::uint64_t>(st.st_size);
    openedTime_ = ChangeTime(st);
  }
}

BinaryStream::~BinaryStream() { Close(); }

bool BinaryStream::Changed() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) throw IOException("Cannot read the state of the file");
  // Either a new size or a new modification time counts as a change.
  return static_cast<std::uint64_t>(st.st_size) != openedSize_ || ChangeTime(st) != openedTime_;
}

bool BinaryStream::Fill() {
  if (fd_ < 0) throw IOException("The stream is closed");
  // The length of the buffer just consumed advances the buffer's file offset before it is refilled
  // from index 0.
  bufferStart_ += end_;
  begin_ = end_ = 0;
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.data(), buffer_.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw IOException(ErrnoText("Cannot read", "the file"));
  end_ = static_cast<std::size_t>(n);
  // False at end of file, which leaves the buffer empty.
  return n > 0;
}

std::uint8_t BinaryStream::ReadUInt8() {
  // Past the end the read gives 0 without an error; only Eof tells this apart from a real zero
  // byte.
  if (begin_ == end_ && !Fill()) return 0;
  return buffer_[begin_++];
}

// Eof may read the next buffer to find out.
bool BinaryStream::Eof() { return begin_ == end_ && !Fill(); }

std::uint64_t BinaryStream::Position() const { return bufferStart_ + begin_; }

void BinaryStream::Position(std::uint64_t position) {
  if (fd_ < 0) throw IOException("The stream is closed");
  // A position inside the current buffer, its end included, only moves the index: a buffer at 4096
  // holding 100 bytes covers 4096 to 4196. Any other position seeks the file and empties the
  // buffer, so the next read refills from there.
  if (position >= bufferStart_ && position <= bufferStart_ + end_) {
    begin_ = static_cast<std::size_t>(position - bufferStart_);
    return;
  }
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) throw IOException(ErrnoText("Cannot seek in", "the file"));
  bufferStart_ = position;
  begin_ = end_ = 0;
}


void BinaryStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  // A second Close does nothing, and later reads throw.
  fd_ = -1;
}

// ---------------------------------------------------------------- MemoryBlock

std::uint8_t MemoryBlock::Byte(std::size_t offset) const {
  if (offset >= bytes_.size()) throw OutOfBoundsException("Offset past the block");
  return bytes_[offset];
}

void MemoryBlock::Byte(std::size_t offset, std::uint8_t value) {
  if (offset >= bytes_.size()) throw OutOfBoundsException("Offset past the block");
  bytes_[offset] = value;
}

String MemoryBlock::StringValue(std::size_t offset, std::size_t length) const {
  // The length is compared with the room after offset, so a huge length cannot overflow a sum.
  if (offset > bytes_.size() || length > bytes_.size() - offset) throw OutOfBoundsException("Range past the block");
  return String(reinterpret_cast<const char*>(bytes_.data() + offset), length);
}
