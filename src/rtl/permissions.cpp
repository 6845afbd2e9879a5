#include "rtl/permissions.h"

#include <cstddef>
#include <utility>

namespace rtl::permissions {

Classes outputClasses(Classes input, Standing standing, unsigned namedGroups) {
  constexpr unsigned kRead = 4;
  constexpr unsigned kWrite = 2;
  constexpr unsigned kReadWrite = kRead | kWrite;
  Classes output{kReadWrite, 0, 0};
  if (standing.ownerAlone) {
    return output;
  }
  // Each class of the output holds every user it may hold, and gets what the least of them
  // had of the input. The input's owner, when someone else, may stand in either class.
  const unsigned owner = standing.runnerOwnsInput ? 7U : input.owner;
  // The output's group: the input's group's members, or, in another group, anyone who had
  // the input's group's or the others' access, or a named group's.
  output.group =
      input.group & owner & (standing.sameGroup ? 7U : input.other & namedGroups) & kReadWrite;
  // The others: those of the input, and, beside another group, the input's group's members.
  output.other = input.other & owner & (standing.sameGroup ? 7U : input.group) & kReadWrite;
  return output;
}

namespace {

// The layout of the attribute: a 4-byte version, then entries of a 2-byte tag, a 2-byte
// permission and a 4-byte id, little-endian whatever the CPU.
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kEntrySize = 8;
constexpr unsigned kUserObj = 0x01;
constexpr unsigned kUser = 0x02;
constexpr unsigned kGroupObj = 0x04;
constexpr unsigned kGroup = 0x08;
constexpr unsigned kMask = 0x10;
constexpr unsigned kOther = 0x20;

unsigned read16(const std::uint8_t* at) {
  return static_cast<unsigned>(at[0] | at[1] << 8U);
}

std::uint32_t read32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8U |
         static_cast<std::uint32_t>(at[2]) << 16U | static_cast<std::uint32_t>(at[3]) << 24U;
}

void write16(std::uint8_t* at, unsigned value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFFU);
  at[1] = static_cast<std::uint8_t>(value >> 8U & 0xFFU);
}

void write32(std::uint8_t* at, std::uint32_t value) {
  write16(at, value & 0xFFFFU);
  write16(at + 2, value >> 16U);
}

}  // namespace

AclBytes accessAcl(unsigned mode) {
  AclBytes acl(kHeaderSize + 3 * kEntrySize, 0);
  write32(acl.data(), kVersion);
  const unsigned entries[][2] = {
      {kUserObj, mode >> 6U & 7U}, {kGroupObj, mode >> 3U & 7U}, {kOther, mode & 7U}};
  std::uint8_t* at = acl.data() + kHeaderSize;
  for (const auto& [tag, perm] : entries) {
    write16(at, tag);
    write16(at + 2, perm);
    write32(at + 4, 0xFFFFFFFFU);  // no id: ACL_UNDEFINED_ID
    at += kEntrySize;
  }
  return acl;
}

AclBytes outputAcl(std::span<const std::uint8_t> input, std::uint32_t inputOwner, Standing standing,
                   unsigned umask) {
  if (standing.ownerAlone || input.size() < kHeaderSize ||
      (input.size() - kHeaderSize) % kEntrySize != 0 || read32(input.data()) != kVersion) {
    return {};
  }
  // What the input allows each class, and each named group together.
  Classes classes;
  unsigned mask = 7;
  unsigned namedGroups = 7;
  unsigned seen = 0;
  for (std::size_t at = kHeaderSize; at < input.size(); at += kEntrySize) {
    const unsigned tag = read16(&input[at]);
    const unsigned perm = read16(&input[at + 2]) & 7U;
    switch (tag) {
      case kUserObj:
        classes.owner = perm;
        break;
      case kGroupObj:
        classes.group = perm;
        break;
      case kOther:
        classes.other = perm;
        break;
      case kMask:
        mask = perm;
        break;
      case kGroup:
        namedGroups &= perm;
        break;
      case kUser:
        break;
      default:
        return {};
    }
    seen |= tag;
  }
  constexpr unsigned kRequired = kUserObj | kGroupObj | kOther;
  if ((seen & kRequired) != kRequired) {
    return {};
  }
  classes.group &= mask;  // what the owning group's members get
  const Classes output = outputClasses(classes, standing, namedGroups);
  // The input's owner, when someone else, gets no more through a named entry than it had.
  const unsigned owner = standing.runnerOwnsInput ? 7U : classes.owner;

  AclBytes acl(input.begin(), input.end());
  for (std::size_t at = kHeaderSize; at < acl.size(); at += kEntrySize) {
    std::uint8_t* const entry = &acl[at];
    const unsigned perm = read16(entry + 2) & 7U;
    unsigned allowed = perm;
    switch (read16(entry)) {
      case kUserObj:
        allowed = output.owner & ~(umask >> 6U);
        break;
      case kUser:
        allowed = perm & (read32(entry + 4) == inputOwner ? owner : 7U);
        break;
      case kGroupObj:
        allowed = output.group & ((seen & kMask) != 0 ? 7U : ~(umask >> 3U));
        break;
      case kGroup:
        allowed = perm & owner;
        break;
      case kMask:
        allowed = perm & ~(umask >> 3U);
        break;
      case kOther:
        allowed = output.other & ~umask;
        break;
      default:
        break;
    }
    write16(entry + 2, allowed & 7U);
  }
  return acl;
}

Access outputAccess(std::span<const std::uint8_t> inputAcl, unsigned inputMode,
                    std::uint32_t inputOwner, Standing standing, unsigned umask) {
  if (inputAcl.empty()) {
    const unsigned mode = outputMode(inputMode, standing, umask);
    return {accessAcl(mode), mode};
  }
  const unsigned mode = ownerOnlyMode(umask);
  AclBytes acl = outputAcl(inputAcl, inputOwner, standing, umask);
  if (acl.empty()) {
    acl = accessAcl(mode);
  }
  return {std::move(acl), mode};
}

}  // namespace rtl::permissions
