// Who may read and write an output, from who may read and write its input: the one rule of
// the POSIX layer, apart from the system so that it can be tested whole.
//
// For every user other than the one running the tool, the output allows no access that the
// input denies that user, and within that as much as the input allows; its owner, the runner,
// may read and write it, whatever the input's owner may, so that it can read what it made and
// a second run can replace it. Never execute: it is text.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace rtl::permissions {

/// Where the output stands to its input.
struct Standing {
  /// The input's owner is the runner: no one else is that owner.
  bool runnerOwnsInput = true;
  /// The output's group is the input's: its members are the input's group's.
  bool sameGroup = true;
  /// The output is its owner's alone: its input was reached through a symbolic link, behind
  /// folders that may keep anyone out and that the tool cannot see; or its input's ACL names
  /// ids that this system does not map (a user namespace's), and no entry may be left out.
  bool ownerAlone = false;
};

/// Read, write and execute of one class of users (owner, group, other), as a mode has them.
struct Classes {
  unsigned owner = 0;
  unsigned group = 0;
  unsigned other = 0;
};

inline unsigned modeOf(Classes bits) {
  return bits.owner << 6U | bits.group << 3U | bits.other;
}

inline Classes classesOf(unsigned mode) {
  return {mode >> 6U & 7U, mode >> 3U & 7U, mode & 7U};
}

/// The classes of an output whose input's classes are `input`. `namedGroups` is what every
/// group named in the input's ACL allows, together (7 when it names none): a member of one of
/// them who is in the output's group only gets no more than that group allowed.
Classes outputClasses(Classes input, Standing standing, unsigned namedGroups = 7);

/// The permission bits a new output gets, as its input's are `inputMode`; less the umask.
inline unsigned outputMode(unsigned inputMode, Standing standing, unsigned umask) {
  return modeOf(outputClasses(classesOf(inputMode), standing)) & ~umask & 0777U;
}

/// The permission bits of an output for its owner alone: read and write, less the umask. A new
/// output is made so, before it knows its group, so that no moment passes in which others
/// could open it.
inline unsigned ownerOnlyMode(unsigned umask) {
  return 0600U & ~umask;
}

/// True when a file of mode `given` lets no one but its owner read or write it whom the mode
/// `allowed` keeps out.
inline bool keepsOut(unsigned given, unsigned allowed) {
  return (given & 066U & ~allowed) == 0;
}

/// A Linux access ACL as its extended attribute holds it (system.posix_acl_access).
using AclBytes = std::vector<std::uint8_t>;

/// The access ACL that allows what the permission bits `mode` allow and nothing more: set, it
/// sets those bits and takes away every other entry.
AclBytes accessAcl(unsigned mode);

/// The access ACL of an output whose input's is `input` and whose input's owner is
/// `inputOwner`: the same named users and groups, each allowed no more than on the input, and
/// the owner, group and other entries by the rule above; less the umask. Empty when `input`
/// is not an ACL of the known layout, or when the output is to be its owner's alone.
AclBytes outputAcl(std::span<const std::uint8_t> input, std::uint32_t inputOwner, Standing standing,
                   unsigned umask);

/// What a new output is given: its access ACL, which sets its permission bits as well and
/// takes away what its folder's default ACL gave it; and those bits alone, for a file system
/// without ACLs.
struct Access {
  AclBytes acl;
  unsigned mode = 0;
};

/// The access of an output whose input has the permission bits `inputMode`, the owner
/// `inputOwner` and the access ACL `inputAcl` (empty for none); less the umask. Bits alone
/// cannot say what an input's ACL withholds through its named entries: where they must serve
/// for one, they are the owner's alone, and so is the ACL where the input's has no known layout.
Access outputAccess(std::span<const std::uint8_t> inputAcl, unsigned inputMode,
                    std::uint32_t inputOwner, Standing standing, unsigned umask);

}  // namespace rtl::permissions
