// Where a set's pictures go on the play area: pictures that their files place stay where they
// are, pictures without a place that are smaller than the largest go in rows beside it.
#pragma once

#include <cstdint>
#include <vector>

namespace zoraven {

// A picture file of the set as the layout sees it.
struct LayoutPicture {
  uint32_t width = 0;  // its screen (a GIF's), or its own size (a PNG's)
  uint32_t height = 0;
  uint32_t reach_x = 0;  // the right and bottom edges of its images on that screen, which a
  uint32_t reach_y = 0;  // GIF may place past it
  bool placed = false;   // its file gives it a place
  bool listed = false;   // its cels stand in the configuration a rebuild keeps: not packed
  // The box of its cels' visible pixels on its screen, bounds inclusive.
  uint32_t lowx = 0;
  uint32_t lowy = 0;
  uint32_t hix = 0;
  uint32_t hiy = 0;
};

// Where a picture's cels go: a picture laid out has its box's top-left corner at `x`,`y` of
// the play area (a listed one where the configuration puts it); the others stay on their
// screens at 0,0.
struct Spot {
  bool laid_out = false;
  uint32_t x = 0;
  uint32_t y = 0;
};

struct Layout {
  std::vector<Spot> spots;  // one per picture
  uint32_t width = 0;       // the play area
  uint32_t height = 0;
};

// The space left between the largest picture and the rows, and between the boxes laid out.
constexpr uint32_t kLayoutGap = 4;

// Lays out the pictures that have no place and fewer pixels than the largest picture (the
// first of the largest), in rows to the right of the pictures that stay: the boxes taller
// first (the given order among equals), each row filled left to right until the next box
// would pass the row's width, the largest picture's or the widest box's if wider, then the
// next row below it. No two boxes laid out overlap, and the play area grows to hold them.
// With `stack` every picture stays at 0,0 and the play area is the screens and the images
// on them. The rows start right of `beside` too (a rebuilt set's play area), and the
// pictures listed are laid out without a spot of their own.
Layout LayOut(const std::vector<LayoutPicture>& pictures, bool stack, uint32_t beside = 0);

}  // namespace zoraven
