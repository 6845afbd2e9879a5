// Who may use an output, against who may use its input: for every input mode and ACL, every
// way its owner and groups stand to the output, and every kind of user there can be.
#include "rtl/permissions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using rtl::permissions::AclBytes;
using rtl::permissions::Standing;

constexpr unsigned kRead = 4;
constexpr unsigned kWrite = 2;

/// A user other than the runner, by how it stands to the two files.
struct User {
  bool ownsInput = false;
  bool inInputGroup = false;
  bool inOutputGroup = false;
};

/// Every kind of user there can be beside the runner: where the output's group is the input's,
/// a member of one is a member of the other; where the runner owns the input, no one else does.
std::vector<User> usersOf(Standing standing) {
  std::vector<User> users;
  for (const bool owns : {false, true}) {
    for (const bool inInput : {false, true}) {
      for (const bool inOutput : {false, true}) {
        if ((owns && standing.runnerOwnsInput) || (standing.sameGroup && inInput != inOutput)) {
          continue;
        }
        users.push_back({owns, inInput, inOutput});
      }
    }
  }
  return users;
}

/// What a mode gives `user` of a file, as the system decides: the first class that fits.
unsigned accessTo(unsigned mode, bool owner, bool inGroup) {
  if (owner) {
    return mode >> 6U & 7U;
  }
  return inGroup ? mode >> 3U & 7U : mode & 7U;
}

/// True when the output's `mode` allows no user anything that the input's `input` denies them.
bool allowsNoMore(unsigned mode, unsigned input, Standing standing) {
  for (const User& user : usersOf(standing)) {
    const unsigned before = accessTo(input, user.ownsInput, user.inInputGroup);
    const unsigned after = accessTo(mode, false, user.inOutputGroup);  // the runner owns it
    if ((after & ~before) != 0) {
      return false;
    }
  }
  return true;
}

std::vector<Standing> standings() {
  std::vector<Standing> all;
  for (const bool owns : {false, true}) {
    for (const bool same : {false, true}) {
      for (const bool link : {false, true}) {
        all.push_back({owns, same, link});
      }
    }
  }
  return all;
}

std::string describe(unsigned mode, Standing standing) {
  char text[96];
  (void)std::snprintf(text, sizeof text, "input %04o, runner %s it, %s group%s", mode,
                      standing.runnerOwnsInput ? "owns" : "does not own",
                      standing.sameGroup ? "same" : "another",
                      standing.ownerAlone ? ", its owner's alone" : "");
  return text;
}

// For all 512 modes: nothing more for anyone; for the owner, the runner, read and write,
// whatever the input's owner had; and for the others, no bit could be added without letting
// someone in whom the input kept out (for its owner alone, no bit at all). Never execute.
TEST(Permissions, EveryModeAndEveryUser) {
  for (const Standing standing : standings()) {
    for (unsigned input = 0; input < 01000; ++input) {
      SCOPED_TRACE(describe(input, standing));
      const unsigned mode = rtl::permissions::outputMode(input, standing, 0);
      EXPECT_TRUE(allowsNoMore(mode, input, standing)) << std::oct << mode;
      EXPECT_EQ(mode >> 6U, kRead | kWrite) << std::oct << mode;
      EXPECT_EQ(mode & 0111U, 0U) << std::oct << mode;
      for (const unsigned bit : {kRead << 3U, kWrite << 3U, kRead, kWrite}) {
        if ((mode & bit) == 0) {
          EXPECT_TRUE(standing.ownerAlone || !allowsNoMore(mode | bit, input, standing))
              << std::oct << mode << " could allow " << bit;
        }
      }
      EXPECT_EQ(rtl::permissions::outputMode(input, standing, 027), mode & ~027U);
      EXPECT_EQ(rtl::permissions::ownerOnlyMode(022), mode & 0700U);
    }
  }
}

// The rows that a person meets most, as their modes say.
TEST(Permissions, CommonCases) {
  struct Row {
    unsigned input;
    Standing standing;
    unsigned output;
  };
  const Row rows[] = {
      {0644, {}, 0644},
      {0600, {}, 0600},
      {0444, {}, 0644},
      {0755, {}, 0644},
      {0640, {true, false, false}, 0600},  // another group: its members were the others
      {0644, {true, false, false}, 0644},  // ... who could read the input
      {0604, {true, false, false}, 0600},  // the input's group was kept out
      {0444, {false, false, false}, 0644},
      {0644, {true, true, true}, 0600},
      {0040, {false, true, false}, 0600},   // the runner reads it through its group
      {0064, {false, false, false}, 0600},  // the input's owner may stand in any class
  };
  for (const Row& row : rows) {
    EXPECT_EQ(rtl::permissions::outputMode(row.input, row.standing, 0), row.output)
        << describe(row.input, row.standing);
  }
}

// ACLs, as the kernel keeps them and evaluates them.

enum Tag : unsigned {
  kUserObj = 0x01,
  kUser = 0x02,
  kGroupObj = 0x04,
  kGroup = 0x08,
  kMask = 0x10,
  kOther = 0x20
};

struct Entry {
  unsigned tag;
  unsigned perm;
  std::uint32_t id = 0;
};

AclBytes encode(const std::vector<Entry>& entries) {
  AclBytes bytes = {2, 0, 0, 0};
  for (const Entry& entry : entries) {
    for (const unsigned value : {entry.tag, entry.perm}) {
      bytes.push_back(static_cast<std::uint8_t>(value & 0xFFU));
      bytes.push_back(static_cast<std::uint8_t>(value >> 8U));
    }
    for (unsigned shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<std::uint8_t>(entry.id >> shift & 0xFFU));
    }
  }
  return bytes;
}

std::vector<Entry> decode(const AclBytes& bytes) {
  const auto byte = [&](std::size_t at, unsigned shift) {
    return static_cast<std::uint32_t>(bytes[at]) << shift;
  };
  std::vector<Entry> entries;
  for (std::size_t at = 4; at + 8 <= bytes.size(); at += 8) {
    entries.push_back({byte(at, 0) | byte(at + 1, 8), byte(at + 2, 0) | byte(at + 3, 8),
                       byte(at + 4, 0) | byte(at + 5, 8) | byte(at + 6, 16) | byte(at + 7, 24)});
  }
  return entries;
}

/// Bytes that are no ACL of the known layout: too short, of another version, without a
/// required entry, with an entry of no known tag.
std::vector<AclBytes> oddAcls() {
  const std::vector<Entry> whole = {{kUserObj, 6}, {kGroupObj, 4}, {kOther, 4}};
  std::vector<AclBytes> odd = {AclBytes{}, AclBytes{2, 0, 0}, encode({{kUserObj, 6}, {kOther, 4}}),
                               encode({{kUserObj, 6}, {0x40, 4}, {kGroupObj, 4}, {kOther, 4}})};
  for (const std::uint8_t version : {1, 3}) {
    odd.push_back(encode(whole));
    odd.back()[0] = version;
  }
  return odd;
}

/// A user of the ACL test: one uid and the groups it is in. Uid 0 is the runner, 1 the
/// input's owner (when that is not the runner), 2 to 4 others; group 10 is the input's, 11 the
/// output's (when another), 20 and 21 named groups.
struct AclUser {
  std::uint32_t uid;
  std::vector<std::uint32_t> groups;
};

/// What `acl` of a file owned by `owner` in group `group` gives `user`: the owner's entry, a
/// named user's, else the union of the matching groups' if any match, else the others'; all
/// but the owner's and the others' within the mask.
unsigned accessTo(const std::vector<Entry>& acl, std::uint32_t owner, std::uint32_t group,
                  const AclUser& user) {
  unsigned mask = 7;
  for (const Entry& entry : acl) {
    if (entry.tag == kMask) {
      mask = entry.perm;
    }
  }
  for (const Entry& entry : acl) {
    if ((entry.tag == kUserObj && user.uid == owner) ||
        (entry.tag == kUser && entry.id == user.uid && user.uid != owner)) {
      return entry.tag == kUserObj ? entry.perm : entry.perm & mask;
    }
  }
  bool matched = false;
  unsigned groups = 0;
  for (const Entry& entry : acl) {
    for (const std::uint32_t member : user.groups) {
      if ((entry.tag == kGroupObj && member == group) ||
          (entry.tag == kGroup && entry.id == member)) {
        matched = true;
        groups |= entry.perm;
      }
    }
  }
  if (matched) {
    return groups & mask;
  }
  for (const Entry& entry : acl) {
    if (entry.tag == kOther) {
      return entry.perm;
    }
  }
  return 0;
}

// Random ACLs of named users and groups, in every standing, against every user who can be: no
// one gets more of the output than of the input.
TEST(Permissions, AclsAllowNoMore) {
  std::mt19937 random(7);
  const auto perm = [&] { return static_cast<unsigned>(random() % 8); };
  std::vector<AclUser> users;
  for (std::uint32_t uid = 1; uid <= 4; ++uid) {
    for (unsigned groups = 0; groups < 16; ++groups) {
      AclUser user{uid, {}};
      const std::uint32_t all[] = {10, 11, 20, 21};
      for (unsigned g = 0; g < 4; ++g) {
        if ((groups >> g & 1U) != 0) {
          user.groups.push_back(all[g]);
        }
      }
      users.push_back(user);
    }
  }
  int checked = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<Entry> input = {{kUserObj, perm()}};
    for (const std::uint32_t uid : {1U, 2U, 3U}) {
      if (random() % 2 == 0) {
        input.push_back({kUser, perm(), uid});
      }
    }
    input.push_back({kGroupObj, perm()});
    for (const std::uint32_t gid : {20U, 21U}) {
      if (random() % 2 == 0) {
        input.push_back({kGroup, perm(), gid});
      }
    }
    input.push_back({kMask, perm()});
    input.push_back({kOther, perm()});
    const Standing standing{random() % 2 == 0, random() % 2 == 0, false};
    const std::uint32_t inputOwner = standing.runnerOwnsInput ? 0 : 1;
    const std::uint32_t outputGroup = standing.sameGroup ? 10 : 11;
    const unsigned umasks[] = {0, 022, 077, 0277};
    const unsigned umask = umasks[trial % 4];
    const AclBytes made = rtl::permissions::outputAcl(encode(input), inputOwner, standing, umask);
    ASSERT_FALSE(made.empty());
    const std::vector<Entry> output = decode(made);
    ASSERT_EQ(output.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      EXPECT_EQ(output[i].tag, input[i].tag);
      EXPECT_EQ(output[i].id, input[i].id);
      // The umask narrows the owner, the mask (and through it every named entry and the
      // group) and the others, as it does a mode.
      const unsigned masked = output[i].tag == kUserObj ? umask >> 6U
                              : output[i].tag == kMask  ? umask >> 3U
                              : output[i].tag == kOther ? umask
                                                        : 0;
      EXPECT_EQ(output[i].perm & masked & 7U, 0U) << "trial " << trial << ", entry " << i;
      if (output[i].tag == kUserObj) {
        EXPECT_EQ(output[i].perm, 6U & ~(umask >> 6U)) << "trial " << trial;
      }
    }
    for (const AclUser& user : users) {
      const unsigned before = accessTo(input, inputOwner, 10, user);
      const unsigned after = accessTo(output, 0, outputGroup, user);
      EXPECT_EQ(after & ~before, 0U) << "trial " << trial << ", uid " << user.uid;
      ++checked;
    }
    if (HasFailure()) {
      return;
    }
  }
  EXPECT_GT(checked, 0);
}

// Named entries keep what they allow; through a link, or from bytes of no known layout, the
// output gets no ACL (and then its owner's bits alone).
TEST(Permissions, AclEntriesKeptOrNone) {
  const AclBytes input = encode({{kUserObj, 6},
                                 {kUser, 4, 2002},
                                 {kGroupObj, 0},
                                 {kGroup, 6, 3001},
                                 {kMask, 6},
                                 {kOther, 4}});
  const std::vector<Entry> output = decode(rtl::permissions::outputAcl(input, 0, {}, 022));
  const std::vector<unsigned> perms = {6, 4, 0, 6, 4, 4};  // the mask less the umask's group w
  ASSERT_EQ(output.size(), perms.size());
  for (std::size_t i = 0; i < perms.size(); ++i) {
    EXPECT_EQ(output[i].perm, perms[i]) << "entry " << i;
  }
  EXPECT_TRUE(rtl::permissions::outputAcl(input, 0, {true, true, true}, 0).empty());
  const std::vector<Entry> bits = decode(rtl::permissions::accessAcl(0640));
  ASSERT_EQ(bits.size(), 3U);
  EXPECT_EQ(bits[0].tag, kUserObj);
  EXPECT_EQ(bits[0].perm, 6U);
  EXPECT_EQ(bits[1].tag, kGroupObj);
  EXPECT_EQ(bits[1].perm, 4U);
  EXPECT_EQ(bits[2].tag, kOther);
  EXPECT_EQ(bits[2].perm, 0U);
  // Without a mask, the umask narrows the group entry itself.
  const std::vector<Entry> plain = decode(rtl::permissions::outputAcl(
      encode({{kUserObj, 6}, {kGroupObj, 6}, {kOther, 6}}), 0, {}, 022));
  ASSERT_EQ(plain.size(), 3U);
  EXPECT_EQ(plain[1].perm, 4U);
  EXPECT_EQ(plain[2].perm, 4U);
  for (const AclBytes& odd : oddAcls()) {
    EXPECT_TRUE(rtl::permissions::outputAcl(odd, 0, {}, 0).empty());
  }
}

// An output's access as a whole: the bits alone stand for an input without an ACL; for one
// with an ACL, which they cannot stand for, they are the owner's alone, and so is the ACL where
// the input's has no known layout or the output is its owner's alone.
TEST(Permissions, OutputAccess) {
  using rtl::permissions::accessAcl;
  using rtl::permissions::outputAccess;
  const rtl::permissions::Access bare = outputAccess({}, 0644, 0, {}, 022);
  EXPECT_EQ(bare.mode, 0644U);
  EXPECT_EQ(bare.acl, accessAcl(0644));
  const AclBytes named =
      encode({{kUserObj, 6}, {kUser, 4, 2002}, {kGroupObj, 4}, {kMask, 4}, {kOther, 4}});
  const rtl::permissions::Access withAcl = outputAccess(named, 0644, 0, {}, 022);
  EXPECT_EQ(withAcl.mode, 0600U);
  EXPECT_EQ(withAcl.acl, rtl::permissions::outputAcl(named, 0, {}, 022));
  EXPECT_EQ(outputAccess(named, 0644, 0, {true, true, true}, 022).acl, accessAcl(0600));
  for (const AclBytes& odd : oddAcls()) {
    if (!odd.empty()) {
      const rtl::permissions::Access access = outputAccess(odd, 0644, 0, {}, 022);
      EXPECT_EQ(access.mode, 0600U);
      EXPECT_EQ(access.acl, accessAcl(0600));
    }
  }
}

}  // namespace
