// Buffered output at the edges of its buffer: every byte reaches the file, in order.
#include "rtl/textfile.h"

#include <gtest/gtest.h>

#include "rtl/bytefile.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

/// A fresh folder to write in, the current directory while it lives.
class InTemporaryFolder : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("lptconv-textfile-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder_);
    before_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    std::filesystem::current_path(before_);
    std::filesystem::remove_all(folder_);
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path before_;
};

std::string contents(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// One way of writing `count` bytes of filler, and those bytes.
struct Filler {
  const char* how;
  std::function<void(rtl::TextFile&, std::size_t)> write;
  char byte;
};

using TextFileEdges = InTemporaryFolder;

TEST_F(TextFileEdges, FilledToTheEndThenMore) {
  const std::vector<Filler> fillers = {
      {"blanks", [](rtl::TextFile& f, std::size_t n) { f.writeBlanks(static_cast<int>(n)); }, ' '},
      {"text", [](rtl::TextFile& f, std::size_t n) { f.write(std::string(n, 'x')); }, 'x'},
      {"bytes",
       [](rtl::TextFile& f, std::size_t n) {
         for (std::size_t i = 0; i < n; ++i) {
           f.write(static_cast<std::uint8_t>('b'));
         }
       },
       'b'},
      {"room",
       [](rtl::TextFile& f, std::size_t n) {
         while (n > 0) {
           const std::span<std::uint8_t> room = f.room(1);
           const std::size_t taken = std::min(n, room.size());
           std::fill_n(room.begin(), taken, 'r');
           f.commit(taken);
           n -= taken;
         }
       },
       'r'},
  };
  // The input an output is made for: its permissions are the output's.
  std::ofstream("IN.TEXT") << "in";
  rtl::ByteFile input;
  input.assign(rtl::nameFromAscii("IN.TEXT"));
  input.reset();
  // Buffers smaller than a page, and of a few pages and a bit: their whole pages are written
  // and the rest kept.
  for (const std::size_t capacity : {std::size_t{64}, std::size_t{3 * 4096 + 100}}) {
    for (const Filler& filler : fillers) {
      // Up to the buffer's last byte, to its end exactly, and past it.
      for (const std::size_t fill : {capacity - 1, capacity, capacity + 1, 2 * capacity}) {
        SCOPED_TRACE(std::string(filler.how) + ", capacity " + std::to_string(capacity) +
                     ", filled with " + std::to_string(fill));
        {
          rtl::TextFile file(capacity);
          file.assign(rtl::nameFromAscii("OUT.txt"));
          file.rewrite(input.file());
          filler.write(file, fill);
          file.writeLineBreak();
          file.writeBlanks(3);
          file.close();
        }
        EXPECT_EQ(contents("OUT.txt"), std::string(fill, filler.byte) + "\r\n   ");
      }
    }
  }
  input.close();
}

}  // namespace
