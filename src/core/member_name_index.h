#pragma once
// The index of a wide JSON object: member name to the member's position. A hash table, unless
// its names pile up in one chain, and then an ordered tree.
//
// The table hashes with the standard library's hash, a fixed function anyone can invert: a
// reply can bring 100,000 names that all share one hash, and each search then compares every
// name in the chain, so reading the reply took minutes. A hash under a secret key (SipHash)
// would prevent the chains, but OpenSSL offers SipHash only through its EVP interface, at
// about 40 ns a short name against 4 ns for the standard hash, and it needs a context per
// thread. So the table watches its chains instead: when one grows past kLongestChain names,
// which names drawn at random do not reach, the index turns into a tree for good, whose
// searches take log n comparisons whatever the names, and no secret is needed.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

namespace tambolin {

template <class Key, class Position>
class MemberNameIndex {
 public:
  // Chains of random names stay far shorter: with a load factor of at most 1, the chance that
  // any chain of a million names reaches 16 is about one in a billion.
  static constexpr std::size_t kLongestChain = 16;

  // For `expected` names, so that the table is not rehashed while they are added.
  explicit MemberNameIndex(std::size_t expected) { std::get<Hashed>(names_).reserve(expected); }

  // The position of `name`, or nullptr when it is not indexed.
  const Position* find(std::string_view name) const {
    return std::visit(
        [name](const auto& names) -> const Position* {
          const auto found = names.find(name);
          return found == names.end() ? nullptr : &found->second;
        },
        names_);
  }

  // Indexes `name`, which must not be indexed yet, at `position`.
  void add(const Key& name, Position position) {
    if (auto* ordered = std::get_if<Ordered>(&names_)) {
      ordered->emplace(name, position);
      return;
    }
    auto& hashed = std::get<Hashed>(names_);
    const auto buckets_before = hashed.bucket_count();
    hashed.emplace(name, position);
    // A rehash moves every name to a new chain, so each is looked at again; the table doubles,
    // so that costs a constant per name added. Otherwise only the chain that grew can be long.
    const bool too_long = hashed.bucket_count() != buckets_before
                              ? longest_chain(hashed) > kLongestChain
                              : hashed.bucket_size(hashed.bucket(name)) > kLongestChain;
    if (too_long) names_ = Ordered(hashed.begin(), hashed.end());
  }

  // Whether the names are kept in a tree: they piled up in one chain of the table.
  bool ordered() const { return std::holds_alternative<Ordered>(names_); }

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
  };
  using Hashed = std::unordered_map<Key, Position, NameHash, std::equal_to<>>;
  using Ordered = std::map<Key, Position, std::less<>>;

  static std::size_t longest_chain(const Hashed& hashed) {
    std::size_t longest = 0;
    for (std::size_t bucket = 0; bucket < hashed.bucket_count(); ++bucket) {
      longest = std::max(longest, hashed.bucket_size(bucket));
    }
    return longest;
  }

  std::variant<Hashed, Ordered> names_;
};

}  // namespace tambolin
