/*
 * Keeps the items of one drop-down list, the selected position and a change counter in step.
 * Replacing and selecting go through Clear and SetItemIndex, which each advance the counter, so a
 * Fill raises it by two. Replacing the items drops the selection, so selecting has to come last.
 */
#include "profiles/PickList.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tessivane::profiles {

PickList::PickList(std::initializer_list<std::string_view> items, int item_index) {
  Assign(items);
  // Must follow Assign, whose Clear resets the index to -1; the range check also needs the final
  // count.
  SetItemIndex(item_index);
}

PickList& PickList::operator=(const PickList& other) {
  if (this != &other) {
    items_ = other.items_;
    item_index_ = other.item_index_;
    // A target at 3 and a source at 7 give 8.
    revision_ = std::max(revision_, other.revision_) + 1;
  }
  return *this;
}

PickList& PickList::operator=(PickList&& other) {
  if (this != &other) {
    items_ = std::move(other.items_);
    item_index_ = other.item_index_;
    revision_ = std::max(revision_, other.revision_) + 1;
  }
  return *this;
}

std::string PickList::Text() const { return item_index_ < 0 ? std::string() : items_[item_index_]; }

int PickList::IndexOf(std::string_view text) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[i] == text) return i;
  return -1;
}

void PickList::Clear() {
  items_.clear();
  item_index_ = -1;
  ++revision_;
}

void PickList::Add(std::string_view item) {
  items_.emplace_back(item);
  ++revision_;
}

void PickList::SetItemIndex(int index) {
  item_index_ = (index >= 0 && index < Count()) ? index : -1;
  ++revision_;
}

bool PickList::SelectText(std::string_view text) {
  SetItemIndex(IndexOf(text));
  return item_index_ >= 0;
}

void PickList::Assign(std::span<const std::string_view> items) {
  // Destroys the old strings before the new ones are copied, so `items` must not view them.
  Clear();
  items_.assign(items.begin(), items.end());
}

void PickList::Assign(std::initializer_list<std::string_view> items) {
  Assign(std::span<const std::string_view>(items.begin(), items.size()));
}

void PickList::Fill(std::span<const std::string_view> items, std::string_view selected) {
  Assign(items);
  // When this throws, the new items are already in place with nothing selected.
  if (!SelectText(selected))
    throw std::logic_error("default item \"" + std::string(selected) + "\" is not in its list");
}

void PickList::Fill(std::initializer_list<std::string_view> items, std::string_view selected) {
  Fill(std::span<const std::string_view>(items.begin(), items.size()), selected);
}

}  // namespace tessivane::profiles
