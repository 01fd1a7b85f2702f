// The layout of a set's pictures: shelf packing of the pictures without a place, taller boxes
// first, in rows to the right of the pictures that stay.
#include "layout.h"

#include <algorithm>
#include <cstddef>

namespace zoraven {
namespace {

uint64_t Area(const LayoutPicture& picture) {
  return uint64_t{picture.width} * picture.height;
}

uint32_t BoxWidth(const LayoutPicture& picture) {
  return picture.hix - picture.lowx + 1;
}

uint32_t BoxHeight(const LayoutPicture& picture) {
  return picture.hiy - picture.lowy + 1;
}

}  // namespace

Layout LayOut(const std::vector<LayoutPicture>& pictures, bool stack, uint32_t beside) {
  Layout layout;
  layout.spots.resize(pictures.size());
  size_t largest = 0;
  for (size_t i = 1; i < pictures.size(); ++i) {
    if (Area(pictures[i]) > Area(pictures[largest])) largest = i;
  }
  std::vector<size_t> moved;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const LayoutPicture& picture = pictures[i];
    if (!stack && !picture.placed && Area(picture) < Area(pictures[largest])) {
      layout.spots[i].laid_out = true;
      if (!picture.listed) moved.push_back(i);
      continue;
    }
    layout.width = std::max({layout.width, picture.width, picture.reach_x});
    layout.height = std::max({layout.height, picture.height, picture.reach_y});
  }
  if (moved.empty()) return layout;

  // Shelves of the boxes, tallest first: each row as tall as its first box, so no box passes
  // into the row below, and no box starts before the one left of it ends.
  std::stable_sort(moved.begin(), moved.end(), [&](size_t a, size_t b) {
    return BoxHeight(pictures[a]) > BoxHeight(pictures[b]);
  });
  uint32_t row_width = pictures[largest].width;
  for (const size_t i : moved) row_width = std::max(row_width, BoxWidth(pictures[i]));
  const uint32_t left = std::max(layout.width, beside) + kLayoutGap;
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t row_height = 0;
  for (const size_t i : moved) {
    const uint32_t width = BoxWidth(pictures[i]);
    const uint32_t height = BoxHeight(pictures[i]);
    if (x > 0 && x + width > row_width) {
      y += row_height + kLayoutGap;
      x = 0;
      row_height = 0;
    }
    layout.spots[i].x = left + x;
    layout.spots[i].y = y;
    layout.width = std::max(layout.width, left + x + width);
    layout.height = std::max(layout.height, y + height);
    x += width + kLayoutGap;
    row_height = std::max(row_height, height);
  }
  return layout;
}

}  // namespace zoraven
