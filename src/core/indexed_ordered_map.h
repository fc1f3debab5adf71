#pragma once
// The object type of the program's JSON values: members kept in the order they were written,
// as nlohmann's ordered_map keeps them, plus an index of their names (member_name_index.h)
// once an object grows past a few members. ordered_map searches its members one by one on
// every insert and lookup, so reading an object of n members took n²/2 comparisons (30,000
// members: 1.6 s); with the index it is linear, and O(n log n) whatever the names. The members are pairs with a non-const key so that growing the vector moves them;
// ordered_map's pair<const Key, T> cannot be moved and every growth deep-copied each member.
//
// Plugged into nlohmann::basic_json as its ObjectType: it offers the members basic_json calls.
#include <algorithm>
#include <compare>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/member_name_index.h"

namespace tambolin {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class IgnoredAllocator = std::allocator<std::pair<const Key, T>>>
class IndexedOrderedMap {
 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = std::pair<Key, T>;
  using Container = std::vector<value_type>;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using difference_type = typename Container::difference_type;
  // Lets basic_json look members up by any text type without building a Key first.
  using key_compare = std::equal_to<>;

  // Up to this many members a search is a short linear scan and no index is kept: most
  // records are small, and their members' names are compared faster than hashed.
  static constexpr size_type kIndexFrom = 16;

  IndexedOrderedMap() = default;
  IndexedOrderedMap(const IndexedOrderedMap& other)
      : members_(other.members_), index_(other.index_ ? std::make_unique<Index>(*other.index_) : nullptr) {}
  IndexedOrderedMap(IndexedOrderedMap&&) noexcept = default;
  IndexedOrderedMap& operator=(const IndexedOrderedMap& other) {
    if (this != &other) *this = IndexedOrderedMap(other);
    return *this;
  }
  IndexedOrderedMap& operator=(IndexedOrderedMap&&) noexcept = default;
  ~IndexedOrderedMap() = default;
  template <class It>
  IndexedOrderedMap(It first, It last) {
    for (; first != last; ++first) insert(value_type(*first));
  }
  IndexedOrderedMap(std::initializer_list<value_type> init) : IndexedOrderedMap(init.begin(), init.end()) {}

  iterator begin() noexcept { return members_.begin(); }
  iterator end() noexcept { return members_.end(); }
  const_iterator begin() const noexcept { return members_.begin(); }
  const_iterator end() const noexcept { return members_.end(); }
  const_iterator cbegin() const noexcept { return members_.cbegin(); }
  const_iterator cend() const noexcept { return members_.cend(); }
  size_type size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.empty(); }
  size_type max_size() const noexcept { return members_.max_size(); }

  void clear() noexcept {
    members_.clear();
    index_.reset();
  }

  template <class KeyType>
  std::pair<iterator, bool> emplace(KeyType&& key, T&& value) {
    const std::string_view name(key);
    if (const auto found = claim_position(name); found != npos) return {begin() + as_offset(found), false};
    add_claimed(name, [&] { members_.emplace_back(std::forward<KeyType>(key), std::move(value)); });
    return {std::prev(end()), true};
  }

  std::pair<iterator, bool> insert(value_type&& member) {
    return emplace(std::move(member.first), std::move(member.second));
  }
  std::pair<iterator, bool> insert(const value_type& member) {
    const std::string_view name(member.first);
    if (const auto found = claim_position(name); found != npos) return {begin() + as_offset(found), false};
    add_claimed(name, [&] { members_.push_back(member); });
    return {std::prev(end()), true};
  }
  template <class InputIt>
  void insert(InputIt first, InputIt last) {
    for (; first != last; ++first) insert(*first);
  }

  template <class KeyType>
  T& operator[](KeyType&& key) {
    return emplace(std::forward<KeyType>(key), T{}).first->second;
  }
  template <class KeyType>
  const T& operator[](KeyType&& key) const {
    return at(std::forward<KeyType>(key));
  }

  template <class KeyType>
  T& at(const KeyType& key) {
    const auto found = position_of(key);
    if (found == npos) throw std::out_of_range("key not found");
    return members_[found].second;
  }
  template <class KeyType>
  const T& at(const KeyType& key) const {
    const auto found = position_of(key);
    if (found == npos) throw std::out_of_range("key not found");
    return members_[found].second;
  }

  template <class KeyType>
  iterator find(const KeyType& key) {
    return iterator_at(members_, position_of(key));
  }
  template <class KeyType>
  const_iterator find(const KeyType& key) const {
    return iterator_at(members_, position_of(key));
  }
  template <class KeyType>
  size_type count(const KeyType& key) const {
    return position_of(key) == npos ? 0 : 1;
  }

  template <class KeyType>
    requires(!std::is_convertible_v<KeyType, const_iterator>)
  size_type erase(const KeyType& key) {
    const auto found = position_of(key);
    if (found == npos) return 0;
    erase(begin() + as_offset(found));
    return 1;
  }
  iterator erase(const_iterator position) { return erase(position, std::next(position)); }
  iterator erase(const_iterator first, const_iterator last) {
    const auto offset = std::distance(cbegin(), first);
    members_.erase(first, last);
    // Every later member moved; erasing is linear anyway, so the index is simply rebuilt.
    rebuild_index();
    return begin() + offset;
  }

  friend bool operator==(const IndexedOrderedMap& a, const IndexedOrderedMap& b) {
    return a.members_ == b.members_;
  }
  friend auto operator<=>(const IndexedOrderedMap& a, const IndexedOrderedMap& b) {
    return a.members_ <=> b.members_;
  }

 private:
  static constexpr size_type npos = static_cast<size_type>(-1);

  static difference_type as_offset(size_type position) { return static_cast<difference_type>(position); }

  template <class Members>
  static auto iterator_at(Members& members, size_type position) {
    if (position >= members.size()) return members.end();
    return members.begin() + as_offset(position);
  }

  template <class KeyType>
  size_type position_of(const KeyType& key) const {
    return position_of_name(std::string_view(key));
  }

  size_type position_of_name(std::string_view name) const {
    if (index_) {
      const auto* found = index_->find(name);
      return found ? *found : npos;
    }
    for (size_type i = 0; i < members_.size(); ++i) {
      if (members_[i].first == name) return i;
    }
    return npos;
  }

  // The position of `name` when it is a member. Otherwise npos, and an index records the name
  // at the next position in the same search, so that adding a member searches once.
  size_type claim_position(std::string_view name) {
    if (index_) {
      const auto* found = index_->add_if_absent(name, members_.size());
      return found ? *found : npos;
    }
    return position_of_name(name);
  }

  // Appends the member whose name was just claimed; the index forgets the name if that fails,
  // so it never points past the members. (A failed append has not moved the key yet, so `name`
  // still reads it.)
  template <class Append>
  void add_claimed(std::string_view name, Append append) {
    if (!index_) {
      append();
      if (members_.size() >= kIndexFrom) rebuild_index();
      return;
    }
    try {
      append();
    } catch (...) {
      index_->forget(name);
      throw;
    }
  }

  void rebuild_index() {
    index_.reset();
    if (members_.size() < kIndexFrom) return;
    auto index = std::make_unique<Index>(members_.size());
    for (size_type i = 0; i < members_.size(); ++i) index->add(members_[i].first, i);
    index_ = std::move(index);
  }

  Container members_;
  // Member name to position, kept only from kIndexFrom members on, so a small object costs
  // one null pointer more than a vector. Never changed by a const member function, so const
  // lookups stay safe from several threads.
  using Index = MemberNameIndex<Key, size_type>;
  std::unique_ptr<Index> index_;
};

}  // namespace tambolin
