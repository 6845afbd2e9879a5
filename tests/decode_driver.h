// Feeds a body to one decoding path in blocks, the way the converter does, for the tests and
// the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode.h"

namespace lisatext {

struct BlockRun {
  std::optional<std::string> out;  // empty when the body ends in a DLE without its count
  std::string fault;               // what the path did wrong; empty when nothing
};

/// Decodes `body` with `decode`, `blockSize` input bytes at a time and `roomSize` bytes of
/// output room per call: a DLE that ends a block is carried into the next one, as the
/// converter reads its count byte with the next block. Checks that no call writes past its
/// room, and that each stops for the reason it gives.
inline BlockRun decodeInBlocks(DecodePath::Fn decode, std::string_view body, std::size_t blockSize,
                               std::size_t roomSize) {
  constexpr std::size_t kGuard = 64;
  constexpr std::uint8_t kGuardByte = 0xA5;
  std::vector<std::uint8_t> room(roomSize + kGuard, kGuardByte);
  std::string out;
  std::string carried;
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::string block = carried + std::string(body.substr(pos, blockSize));
    pos += std::min(blockSize, body.size() - pos);
    carried.clear();
    std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(block.data()),
                                       block.size());
    while (!rest.empty()) {
      const Decoded step = decode(rest, {room.data(), roomSize});
      for (std::size_t i = roomSize; i < room.size(); ++i) {
        if (room[i] != kGuardByte) {
          return {std::nullopt, "wrote past its room at " + std::to_string(i)};
        }
      }
      if (step.read > rest.size() || step.written > roomSize) {
        return {std::nullopt, "claimed more than it had"};
      }
      out.append(reinterpret_cast<const char*>(room.data()), step.written);
      rest = rest.subspan(step.read);
      // The reason it gives must be the reason it had; the room is fresh each call.
      switch (step.stop) {
        case Stop::kInputUsed:
          if (!rest.empty()) {
            return {std::nullopt,
                    "said the input was used with " + std::to_string(rest.size()) + " bytes left"};
          }
          break;
        case Stop::kCountByte:
          if (rest.size() != 1 || rest[0] != DLE) {
            return {std::nullopt,
                    "waited for a count byte with " + std::to_string(rest.size()) + " bytes left"};
          }
          carried.assign(1, static_cast<char>(DLE));
          rest = {};
          break;
        case Stop::kRoomShort:
          if (roomSize - step.written >= kDecodeRoom) {
            return {std::nullopt, "said the room was short with " +
                                      std::to_string(roomSize - step.written) + " bytes left"};
          }
          break;
      }
    }
  }
  if (!carried.empty()) {
    return {std::nullopt, ""};
  }
  return {out, ""};
}

}  // namespace lisatext
