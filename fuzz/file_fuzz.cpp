// A whole input file through the converter, once per decoding path, checked against the
// byte-at-a-time model: the output bytes on success, and on failure the error and what the
// failure path left on disk, which is all that was decoded before it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "decode.h"
#include "lisatext_fixture.h"
#include "rtl/ioerror.h"
#include "rtl/textfile.h"
#include "striplisafile.h"

namespace {

[[noreturn]] void differs(const char* path, const char* what) {
  (void)std::fprintf(stderr, "converter (%s) differs from the model: %s\n", path, what);
  std::abort();
}

std::string contents(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The folder the fuzzer converts in, removed when it ends well; under a crash it stays, with
/// the input that caused it, in TMPDIR.
std::filesystem::path& folder() {
  static std::filesystem::path made;
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* const tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/lptconv-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
    std::perror("fuzz folder");
    std::abort();
  }
  folder() = pattern;
  (void)std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder(), ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream file("IN.TEXT", std::ios::binary | std::ios::trunc);
    file.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  bool complete = true;
  const std::string model =
      input.size() < lisatext::kPageSize
          ? std::string()
          : lisatext::decodeModel(input.substr(lisatext::kPageSize), &complete);

  for (const DecodePath& path : decodePaths()) {
    useDecodePath(path);
    int code = 0;
    try {
      STRIPLISAFILE("IN.TEXT");
    } catch (const rtl::EInOutError& error) {
      code = error.code();
      rtl::writeOutOpenFiles();  // as the failure path does, before its report
    }
    const std::string output = contents("IN.TEXT.txt");

    if (input.size() < lisatext::kPageSize) {
      if (code != rtl::code::kReadPastEnd || !output.empty()) {
        differs(path.name, "a short header");
      }
    } else if (complete) {
      if (code != 0 || output != model + "\r\n") {
        differs(path.name, "a whole file");
      }
    } else if (code != rtl::code::kReadPastEnd || output != model) {
      differs(path.name, "a final DLE");
    }
  }
  return 0;
}
