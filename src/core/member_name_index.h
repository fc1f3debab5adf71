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
#include <string>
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
  void add(const Key& name, Position position) { add_if_absent(std::string_view(name), position); }

  // The position of `name` when it is indexed; otherwise indexes it at `position` and answers
  // nullptr. One search either way.
  const Position* add_if_absent(std::string_view name, Position position) {
    if (auto* ordered = std::get_if<Ordered>(&names_)) {
      const auto next = ordered->lower_bound(name);
      if (next != ordered->end() && next->first == name) return &next->second;
      ordered->emplace_hint(next, Key(std::string(name)), position);
      return nullptr;
    }
    auto& hashed = std::get<Hashed>(names_);
    const auto buckets_before = hashed.bucket_count();
    const auto [found, added] = hashed.emplace(Key(std::string(name)), position);
    if (!added) return &found->second;
    // A rehash moves every name to a new chain, so each is looked at again; the table doubles,
    // so that costs a constant per name added. Otherwise only the chain that grew can be long.
    const bool too_long = hashed.bucket_count() != buckets_before
                              ? longest_chain(hashed) > kLongestChain
                              : hashed.bucket_size(hashed.bucket(found->first)) > kLongestChain;
    if (too_long) names_ = Ordered(hashed.begin(), hashed.end());
    return nullptr;
  }

  // Drops `name`, for a member that could not be added after all.
  void forget(std::string_view name) {
    std::visit(
        [name](auto& names) {
          if (const auto found = names.find(name); found != names.end()) names.erase(found);
        },
        names_);
  }

 private:
  struct NameHash {
    using is_transparent = void;
    // Not noexcept on purpose: libstdc++ then keeps each name's hash in its node, so that the
    // chain checks and rehashes below hash no name twice. With them, a wide object is read in
    // no more instructions than with the plain table before the checks.
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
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
