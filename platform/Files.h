#pragma once
// Files: a path, the document types of the open dialog, a read-only byte stream
// and a byte block.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Strings.h"

class FolderItem {
 public:
  explicit FolderItem(String path) : path_(std::move(path)) {}
  const String& NativePath() const { return path_; }
  String Name() const;

 private:
  String path_;
};

// A document type. It takes effect (is registered with the platform) when it is
// converted to its String form; changing any of its texts withdraws it.
class FileType {
 public:
  FileType() = default;
  ~FileType();
  FileType(const FileType&) = delete;
  FileType& operator=(const FileType&) = delete;

  const String& Name() const { return name_; }
  void Name(const String& v) { Withdraw(); name_ = v; }
  const String& Extensions() const { return extensions_; }  // separated by ";"
  void Extensions(const String& v) { Withdraw(); extensions_ = v; }
  const String& MacType() const { return macType_; }
  void MacType(const String& v) { Withdraw(); macType_ = v; }
  const String& MacCreator() const { return macCreator_; }
  void MacCreator(const String& v) { Withdraw(); macCreator_ = v; }

  operator String();  // registers the type if needed and yields its Name
  bool Registered() const { return registered_; }
  // The file-name patterns of the type, e.g. "*.bin" for "bin" or ".bin".
  std::vector<String> Patterns() const;

 private:
  void Withdraw();
  String name_, extensions_, macType_, macCreator_;
  bool registered_ = false;
};

namespace platform {
// The registered type of a name, or nil; and how many registrations were made.
const FileType* RegisteredFileType(const String& name);
int FileTypeRegistrations();
}  // namespace platform

// A file opened for reading, one byte at a time (buffered underneath).
class BinaryStream {
 public:
  // Opens `file` read-only at position 0: NilObjectException for a nil file,
  // IOException when it cannot be opened. Writing is not supported.
  static std::unique_ptr<BinaryStream> Open(const FolderItem* file, bool write = false);
  ~BinaryStream();
  BinaryStream(const BinaryStream&) = delete;
  BinaryStream& operator=(const BinaryStream&) = delete;

  std::uint8_t ReadUInt8();  // the next byte; 0 at the end of the file (never blocks)
  bool Eof();  // True at the end (EOF itself is a C library macro)
  std::uint64_t Position() const;
  void Position(std::uint64_t position);
  // True when the file was written to since it was opened (its size or time changed).
  bool Changed() const;
  void Close();

 private:
  explicit BinaryStream(int fd);
  bool Fill();
  int fd_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(64 * 1024);
  std::size_t begin_ = 0, end_ = 0;  // unread bytes in the buffer
  std::uint64_t bufferStart_ = 0;    // file offset of buffer_[0]
  std::uint64_t openedSize_ = 0;
  std::int64_t openedTime_ = 0;      // last change, in nanoseconds
};

class MemoryBlock {
 public:
  explicit MemoryBlock(std::size_t size) : bytes_(size) {}
  std::size_t Size() const { return bytes_.size(); }
  std::uint8_t Byte(std::size_t offset) const;
  void Byte(std::size_t offset, std::uint8_t value);
  String StringValue(std::size_t offset, std::size_t length) const;  // one character a byte

 private:
  std::vector<std::uint8_t> bytes_;
};
