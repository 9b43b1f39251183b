// PickList: the model of one pick-only drop-down list (a combo box the user cannot type into).
//
// It holds its items in order and the index of the selected item (-1: nothing selected). Its text is
// the selected item's text, or "" with nothing selected. A PickList is a plain value: copying it
// copies items and selection. Revision() counts the changes made to it, so a window that mirrors
// it in a real combo box can tell cheaply whether it has to copy it again: every change, and every
// assignment to it, gives the list a revision it has not had before.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessivane::profiles {

class PickList {
 public:
  PickList() = default;
  PickList(std::initializer_list<std::string_view> items, int item_index);
  PickList(const PickList&) = default;
  PickList(PickList&&) = default;
  // Assigning counts as a change of the target: its revision moves past both its own and the
  // source's, so a window never mistakes an assigned list for the one it last copied.
  PickList& operator=(const PickList& other);
  PickList& operator=(PickList&& other);
  ~PickList() = default;

  const std::vector<std::string>& Items() const { return items_; }
  int Count() const { return static_cast<int>(items_.size()); }
  int ItemIndex() const { return item_index_; }
  // The selected item's text; "" when nothing is selected.
  std::string Text() const;
  // Position of the first item equal to `text` (exact comparison), -1 when there is none.
  int IndexOf(std::string_view text) const;
  unsigned Revision() const { return revision_; }

  // Removes every item; nothing is selected afterwards.
  void Clear();
  // Appends one item; the selection is unchanged.
  void Add(std::string_view item);
  // Selects the item at `index`; an index outside the items selects nothing.
  void SetItemIndex(int index);
  // Selects the first item equal to `text`. Returns false (and selects nothing) when no item is.
  bool SelectText(std::string_view text);
  // Replaces every item by `items`, in order, and leaves nothing selected.
  void Assign(std::span<const std::string_view> items);
  void Assign(std::initializer_list<std::string_view> items);
  // Assign, then select `selected`, which must be one of `items` (std::logic_error otherwise:
  // a profile whose default is not in its own list is a programming error).
  void Fill(std::span<const std::string_view> items, std::string_view selected);
  void Fill(std::initializer_list<std::string_view> items, std::string_view selected);

  // Items and selection compared; the revision counter is not part of the value.
  bool operator==(const PickList& other) const { return items_ == other.items_ && item_index_ == other.item_index_; }

 private:
  std::vector<std::string> items_;
  int item_index_ = -1;
  unsigned revision_ = 0;
};

}  // namespace tessivane::profiles
