// The framework layer's strings, files and byte blocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Strings.h"

// Each case is what Val must return. After &h or &H the digits are read as hexadecimal up to the
// first character that is not one, so &h2G gives 2, and &hZZ or a bare &h give 0. Decimal text may
// start with a space and carry a fraction, and text that starts with no number gives 0.
TEST(Strings, ValReadsDecimalAndHexadecimal) {
  struct Case { const char* text; double value; } cases[] = {
      {"&h23", 35}, {"&H2f", 47}, {"&hFF", 255}, {"&hZZ", 0}, {"&h2G", 2}, {"&h", 0},
      {"42", 42}, {" 7", 7}, {"1.5", 1.5}, {"x", 0}, {"", 0},
  };
  // The streamed text names the failing case. Exact equality is fine here because every expected
  // value, 1.5 included, is exactly representable as a double.
  for (const auto& c : cases) EXPECT_EQ(Val(c.text), c.value) << c.text;
}

TEST(Strings, BytesAndTexts) {
  EXPECT_EQ(ChrB(0), std::string(1, '\0'));
  EXPECT_EQ(ChrB(255), std::string(1, '\xff'));
  EXPECT_EQ(ChrB(0x146), std::string(1, '\x46'));  // a byte keeps the low eight bits
  EXPECT_EQ(Chr(13) + Chr(10), "\r\n");
  // A single high byte must come back as 201, not as a negative char value. An empty string has no
  // first byte and gives -1.
  EXPECT_EQ(Asc("\xc9"), 201);
  EXPECT_EQ(Asc(""), -1);
  // Booleans become capitalised words rather than 1 and 0.
  EXPECT_EQ(Str(true), "True");
  EXPECT_EQ(Str(false), "False");
  EXPECT_EQ(Str(std::int64_t{-3}), "-3");
  EXPECT_EQ(Str(std::int64_t{65535}), "65535");
}

TEST(Strings, SameTextIgnoresAsciiCaseOnly) {
  EXPECT_TRUE(SameText("ok\r\n", "OK\r\n"));
  EXPECT_TRUE(SameText("Rp Ok\r\n", "RP OK\r\n"));
  EXPECT_FALSE(SameText("OK\r\n", "OK\r"));
  EXPECT_FALSE(SameText("OK\r\n", " OK\r\n"));
  EXPECT_FALSE(SameText("\xe9", "\xc9"));  // only ASCII letters fold
  EXPECT_TRUE(SameText("", ""));
}

// Each test gets a fresh temporary file of 70000 known bytes, long enough that reads run past the
// stream's first buffer.
class BinaryStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp overwrites the XXXXXX in place, so the name must be a writable array rather than a
    // pointer to a literal.
    char name[] = "/tmp/ktr-stream-XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    // The cast keeps the low eight bits, so the pattern cycles through byte values. For example, i
    // = 37 gives 259, which is stored as 3.
    for (int i = 0; i < 70000; ++i) bytes_.push_back(static_cast<char>(i * 7));
    [[maybe_unused]] auto n = ::write(fd, bytes_.data(), bytes_.size());
    ::close(fd);
  }
  // Removing the file after every test leaves nothing behind in /tmp, even when a test fails.
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_, bytes_;
};

TEST_F(BinaryStreamTest, ReadsEveryByteToTheEndWithoutBlocking) {
  FolderItem file(path_);
  auto stream = BinaryStream::Open(&file);
  std::string read;
  while (!stream->Eof()) read.push_back(static_cast<char>(stream->ReadUInt8()));
  EXPECT_EQ(read, bytes_);
  EXPECT_EQ(stream->Position(), bytes_.size());
  EXPECT_EQ(stream->ReadUInt8(), 0);  // past the end: no byte, no wait
  EXPECT_TRUE(stream->Eof());
  stream->Close();
  stream->Close();  // closing twice is harmless
}

TEST_F(BinaryStreamTest, PositionSetBackReadsAgain) {
  FolderItem file(path_);
  auto stream = BinaryStream::Open(&file);
  // Reading 66000 bytes first means the seeks below land both inside the current buffer and back
  // before it.
  for (int i = 0; i < 66000; ++i) stream->ReadUInt8();  // past the first buffer
  for (std::uint64_t at : {65990ull, 10ull, 69999ull, 65536ull}) {
    stream->Position(at);
    EXPECT_EQ(stream->Position(), at);
    EXPECT_EQ(stream->ReadUInt8(), static_cast<std::uint8_t>(bytes_[at])) << at;
  }
  // Seeking to the size puts the stream at its end without any read, and Eof must report that.
  stream->Position(bytes_.size());
  EXPECT_TRUE(stream->Eof());
}

TEST(BinaryStream, MissingOrNilFileRaises) {
  FolderItem missing("/tmp/ktr-no-such-file");
  EXPECT_THROW(BinaryStream::Open(&missing), IOException);
  FolderItem folder("/tmp");
  EXPECT_THROW(BinaryStream::Open(&folder), IOException);
  EXPECT_THROW(BinaryStream::Open(nullptr), NilObjectException);
}

// Offsets run from 0 to 255. StringValue(200, 57) would end at 257 and must throw, while (0, 256)
// ends exactly at the size and succeeds.
TEST(MemoryBlock, BytesAndStringValue) {
  MemoryBlock block(256);
  block.Byte(0, 'O');
  block.Byte(1, 'K');
  block.Byte(255, 0xff);
  EXPECT_EQ(block.StringValue(0, 2), "OK");
  EXPECT_EQ(block.Byte(255), 0xff);
  EXPECT_EQ(block.StringValue(0, 256).size(), 256u);
  EXPECT_THROW(block.Byte(256), OutOfBoundsException);
  EXPECT_THROW(block.StringValue(200, 57), OutOfBoundsException);
}

TEST(FileType, RegistersOnceWhenConvertedAndWithdrawsOnChange) {
  FileType type;
  type.Name("TestType");
  type.Extensions("bin");
  EXPECT_EQ(platform::RegisteredFileType("TestType"), nullptr);
  const int before = platform::FileTypeRegistrations();
  // Converting to String yields the name and registers the type. The second conversion must not
  // register it again, which is why the count rises by one only.
  EXPECT_EQ(static_cast<String>(type), "TestType");
  EXPECT_EQ(static_cast<String>(type), "TestType");
  EXPECT_EQ(platform::FileTypeRegistrations(), before + 1);
  EXPECT_EQ(platform::RegisteredFileType("TestType"), &type);
  EXPECT_EQ(type.Patterns(), std::vector<String>{"*.bin"});
  // Changing MacType after registration withdraws the type from the registry.
  type.MacType("BINC");
  EXPECT_FALSE(type.Registered());
  EXPECT_EQ(platform::RegisteredFileType("TestType"), nullptr);

  FileType text;
  // Extensions splits on semicolons, takes a leading dot or none, and drops the empty entry
  // between ;; so ".c;.cpp;;.h" yields three patterns.
  text.Extensions(".c;.cpp;;.h");
  EXPECT_EQ(text.Patterns(), (std::vector<String>{"*.c", "*.cpp", "*.h"}));
}
