// Every decoding path against the byte-at-a-time model, in random block and room sizes.
// The first two bytes choose the block size, the next two the room; the rest is the body.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "decode.h"
#include "decode_driver.h"
#include "lisatext_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) {
    return 0;
  }
  const std::size_t blockSize = 1 + (data[0] | data[1] << 8U) % 4096;
  const std::size_t roomSize = kDecodeRoom + (data[2] | data[3] << 8U) % 4096;
  const std::string_view body(reinterpret_cast<const char*>(data) + 4, size - 4);

  bool complete = true;
  const std::string model = lisatext::decodeModel(body, &complete);
  for (const DecodePath& path : decodePaths()) {
    const lisatext::BlockRun run = lisatext::decodeInBlocks(path.decode, body, blockSize, roomSize);
    if (!run.fault.empty() || run.out.has_value() != complete || (complete && *run.out != model)) {
      (void)std::fprintf(stderr, "%s differs from the model (block %zu, room %zu): %s\n", path.name,
                         blockSize, roomSize, run.fault.c_str());
      std::abort();
    }
  }
  return 0;
}
