// The frames of a GIF composed as a viewer shows them, each distinct composed frame handed
// on as a picture of its own, and the timeline that says which frame shows when.
#include "animation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "console.h"
#include "palette_map.h"
#include "picture_file.h"

namespace zoraven {
namespace {

constexpr uint8_t kRestoreBackground = 2;
constexpr uint8_t kRestorePrevious = 3;
constexpr uint16_t kMaxVisibleColors = 255;
// Both bounds are of indices as well as colours: the canvas holds one byte per pixel and 0 means
// nothing drawn, which leaves 1 to 255 for what shows.
constexpr uint32_t kBrowserDelay =
    100;  // milliseconds, for a delay of 0 or 1  // beside the transparent colour 0

// FNV-1a over the box and its pixels, so that most different frames differ at once.
constexpr uint64_t kHashStart = 14695981039346656037ULL;
constexpr uint64_t kHashFactor = 1099511628211ULL;

// One step of the hash: the byte goes in by exclusive or, then the product wraps modulo 2^64, so
// the order of the bytes matters.
uint64_t Mix(uint64_t hash, uint8_t byte) {
  return (hash ^ byte) * kHashFactor;
}

// The rectangle of the frame on the canvas; empty when it has no pixels.
bool FrameRect(const Picture& frame, BoundingBox& rect) {
  if (frame.width == 0 || frame.height == 0) return false;
  // The corners are inclusive: x 10 and width 5 give 10 to 14, and users add 1 to get the width
  // back. The casts hold because Add calls Fit first, which refuses a frame whose edge passes
  // 65535.
  rect = BoundingBox{frame.x, frame.y, static_cast<uint16_t>(frame.x + frame.width - 1),
                     static_cast<uint16_t>(frame.y + frame.height - 1)};
  return true;
}

}  // namespace

// GIF delays count hundredths of a second: 2 gives 20 ms, while 0 and 1 both give 100. The product
// needs 32 bits, as 65535 gives 655350.
uint32_t DelayMilliseconds(uint16_t delay) {
  return delay <= 1 ? kBrowserDelay : uint32_t{delay} * 10;
}

void NoteTiming(Timeline& timeline, const Picture& frame) {
  ++timeline.frames;
  timeline.delay.push_back(frame.delay);
  timeline.loop = frame.loop;
  // Once set, this stays set: a loop count on one frame, or one positive delay, is enough to make
  // the whole file timed. The loop count above, by contrast, is that of the latest frame.
  timeline.timed = timeline.timed || frame.loop >= 0 || (frame.timed && frame.delay > 0);
}

// A single frame is no animation even under kAnimate. With two or more, kLayers and kAnimate
// decide outright, and any other mode goes by the timing found.
bool IsAnimation(const Timeline& timeline, Frames mode) {
  if (timeline.frames < 2 || mode == Frames::kLayers) return false;
  return mode == Frames::kAnimate || timeline.timed;
}

// Without `first` the composer works out itself which frames are distinct; with it, Add follows
// that timeline's record. The pointer is kept, so the timeline must outlive the composer.
FrameComposer::FrameComposer(std::function<bool(Picture&)> take, const Timeline* first,
                             uint64_t max_pixels)
    : take_(std::move(take)), first_(first), max_pixels_(max_pixels) {}

// Grows the canvas to hold the frame, from the screen it declares and every frame before:
// a frame placed past the screen is kept whole, as the set keeps its layers.
bool FrameComposer::Fit(const Picture& frame) {
  const gifrowstype& old = canvas_.get();
  const uint32_t width = std::max(
      {uint32_t{old.width}, uint32_t{frame.screen_width}, uint32_t{frame.x} + frame.width});
  const uint32_t height = std::max(
      {uint32_t{old.height}, uint32_t{frame.screen_height}, uint32_t{frame.y} + frame.height});
  if (width == old.width && height == old.height) return true;
  if (width > UINT16_MAX || height > UINT16_MAX) {
    std::printf("%s lies beyond a cel's offsets of at most 65535\n", frame.name.c_str());
    return false;
  }
  if (OverPixelLimit(width, height, max_pixels_)) {
    RefuseOverPixelLimit(frame.name, width, height, max_pixels_);
    return false;
  }
  // `old` refers into canvas_, so its rows are copied before the move replaces them. The origin
  // stays put, which keeps rect_ and the saved pixels valid on the larger canvas. The added area
  // is not written here and must come zeroed, that is transparent, from Allocate.
  PictureRows grown;
  grown.Allocate(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  for (uint32_t y = 0; y < old.height; ++y) {
    std::memcpy(grown.get().row[y], old.row[y], old.width);
  }
  canvas_ = std::move(grown);
  return true;
}

// Undoes the previous frame as that frame asked, just before the next is drawn: its rectangle
// becomes transparent, or gets back the pixels saved under it. Any other disposal value leaves the
// canvas as it is.
void FrameComposer::Dispose() {
  if (rect_empty_) return;
  gifrowstype& canvas = canvas_.get();
  const uint32_t width = uint32_t{rect_.hix} - rect_.lowx + 1;
  for (uint32_t y = rect_.lowy; y <= rect_.hiy; ++y) {
    uint8_t* row = canvas.row[y] + rect_.lowx;
    if (disposal_ == kRestoreBackground) {
      std::memset(row, 0, width);
    } else if (disposal_ == kRestorePrevious) {
      std::memcpy(row, saved_.get().row[y - rect_.lowy], width);
    }
  }
}

bool FrameComposer::Draw(const Picture& frame) {
  // Caches, for this frame, the canvas index of each frame index, so the colour table is searched
  // once per index used. The type is wider than a byte to hold -1 beside 255. Colours that no
  // drawn pixel uses take no slot.
  int16_t map[kMaxPictureColors];
  std::fill(std::begin(map), std::end(map), int16_t{-1});
  gifrowstype& canvas = canvas_.get();
  const gifrowstype& rows = frame.pixels.get();
  for (uint32_t y = 0; y < frame.height; ++y) {
    const uint8_t* from = rows.row[y];
    uint8_t* to = canvas.row[frame.y + y] + frame.x;
    for (uint32_t x = 0; x < frame.width; ++x) {
      const uint8_t index = from[x];
      if (index == frame.transparent) continue;
      if (map[index] < 0) {
        // One beyond the frame's table is black, as a palette file pads it.
        const RGBtype color = index < frame.color_count ? frame.colors[index] : RGBtype{0, 0, 0};
        // The search starts past slot 0, so an opaque pixel of the same colour as the transparent
        // one gets an index of its own and stays visible.
        uint16_t found = 1;
        while (found < color_count_ && !SameColor(colors_[found], color)) ++found;
        if (found == color_count_) {
          // Slot 0 is counted too: at a count of 255 the new colour takes slot 255, and at 256 the
          // table is full. Slots are shared by all frames and not freed when a colour leaves the
          // canvas.
          if (color_count_ > kMaxVisibleColors) {
            std::printf(
                "%s: its frames hold more than the 255 colours that one composed frame holds "
                "beside the transparent one; --frames=layers makes a cel of each image instead\n",
                frame.name.c_str());
            return false;
          }
          colors_[color_count_++] = color;
        }
        map[index] = static_cast<int16_t>(found);
      }
      to[x] = static_cast<uint8_t>(map[index]);
    }
  }
  return true;
}

// The distinct frame the canvas shows: one seen before, or a new one; -1 when it shows
// nothing.
int32_t FrameComposer::Distinguish() {
  const gifrowstype& canvas = canvas_.get();
  BoundingBox box;
  if (!FindBoundingBox(canvas, box)) return -1;
  uint64_t hash = kHashStart;
  for (const uint16_t edge : {box.lowx, box.lowy, box.hix, box.hiy}) {
    // Each edge goes in low byte first: 300 is mixed as 44, then 1.
    hash = Mix(Mix(hash, static_cast<uint8_t>(edge)), static_cast<uint8_t>(edge >> 8));
  }
  const uint32_t width = uint32_t{box.hix} - box.lowx + 1;
  for (uint32_t y = box.lowy; y <= box.hiy; ++y) {
    const uint8_t* row = canvas.row[y] + box.lowx;
    for (uint32_t x = 0; x < width; ++x) hash = Mix(hash, row[x]);
  }
  // The hash merely rules out most candidates; equal boxes and equal pixels decide, so a collision
  // cannot merge two different frames. Comparing indices is enough because a colour keeps its slot
  // from frame to frame.
  const auto same = [&](const Distinct& seen) {
    if (seen.hash != hash || seen.box.lowx != box.lowx || seen.box.lowy != box.lowy ||
        seen.box.hix != box.hix || seen.box.hiy != box.hiy) {
      return false;
    }
    for (uint32_t y = box.lowy; y <= box.hiy; ++y) {
      const uint8_t* kept = seen.pixels.data() + size_t{y - box.lowy} * width;
      if (std::memcmp(kept, canvas.row[y] + box.lowx, width) != 0) return false;
    }
    return true;
  };
  for (size_t n = 0; n < distinct_.size(); ++n) {
    if (same(distinct_[n])) return static_cast<int32_t>(n);
  }
  Distinct& added = distinct_.emplace_back();
  added.hash = hash;
  added.box = box;
  added.pixels.reserve(size_t{width} * (box.hiy - box.lowy + 1));
  for (uint32_t y = box.lowy; y <= box.hiy; ++y) {
    const uint8_t* row = canvas.row[y] + box.lowx;
    added.pixels.insert(added.pixels.end(), row, row + width);
  }
  return static_cast<int32_t>(distinct_.size() - 1);
}

// Hands the canvas on as a picture of its own: the canvas is the screen, colour 0 the
// transparent one.
bool FrameComposer::Emit(const Picture& frame) {
  const gifrowstype& canvas = canvas_.get();
  Picture composed;
  composed.name = frame.name;
  composed.screen_width = canvas.width;
  composed.screen_height = canvas.height;
  composed.width = canvas.width;
  composed.height = canvas.height;
  composed.pixels.Allocate(canvas.width, canvas.height);
  for (uint32_t y = 0; y < canvas.height; ++y) {
    std::memcpy(composed.pixels.get().row[y], canvas.row[y], canvas.width);
  }
  // The table holds the colours of all frames so far, not just those on this canvas, so an index
  // means the same visible colour in every composed picture.
  std::copy(std::begin(colors_), std::end(colors_), std::begin(composed.colors));
  composed.color_count = color_count_;
  composed.transparent = 0;
  composed.clear[0] = true;
  return take_(composed);
}

// The order matters: the canvas grows, the previous frame is disposed of, the pixels under this
// one are saved if it will need them back, and then it is drawn. Saving before Dispose would bring
// the previous frame back later. This frame's own disposal is kept for the next call.
bool FrameComposer::Add(const Picture& frame) {
  const uint32_t number = timeline_.frames;
  if (first_ != nullptr && number >= first_->frames) {
    diverged_ = true;
    return false;
  }
  NoteTiming(timeline_, frame);
  if (!Fit(frame)) return false;
  Dispose();
  BoundingBox rect;
  const bool drawn = FrameRect(frame, rect);
  if (drawn && frame.disposal == kRestorePrevious) {
    const uint32_t width = uint32_t{rect.hix} - rect.lowx + 1;
    const uint32_t height = uint32_t{rect.hiy} - rect.lowy + 1;
    saved_.Allocate(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    for (uint32_t y = 0; y < height; ++y) {
      std::memcpy(saved_.get().row[y], canvas_.get().row[rect.lowy + y] + rect.lowx, width);
    }
  }
  // The first frame with a transparent colour gives slot 0 its colour; later ones do not change
  // it.
  if (frame.transparent >= 0 && !clear_color_set_) {
    const auto index = static_cast<uint16_t>(frame.transparent);
    colors_[0] = index < frame.color_count ? frame.colors[index] : RGBtype{0, 0, 0};
    clear_color_set_ = true;
  }
  if (!Draw(frame)) return false;
  disposal_ = frame.disposal;
  rect_ = rect;
  rect_empty_ = !drawn;

  int32_t shown = 0;
  if (first_ == nullptr) {
    shown = Distinguish();
    timeline_.shown.push_back(shown);
    // A frame that shows nothing (-1) or repeats an earlier one is still on the timeline, but no
    // picture is handed on for it.
    if (shown < 0 || static_cast<uint32_t>(shown) < timeline_.distinct) return true;
    timeline_.distinct = static_cast<uint32_t>(shown) + 1;
  } else {
    shown = first_->shown[number];
    timeline_.shown.push_back(shown);
    // A frame is emitted where its number first appears: for shown 0, 1, 0, 2, the third is
    // skipped since 2 is awaited.
    if (shown != emitted_) return true;
  }
  ++emitted_;
  return Emit(frame);
}

bool ReadComposedFrames(const std::string& name, const Timeline& first, uint64_t max_pixels,
                        const PictureSink& sink, bool& changed) {
  FrameComposer composer(sink.take, &first, max_pixels);
  PictureSink composed;
  composed.opened = sink.opened;
  composed.take = [&](Picture& picture) {
    if (composer.Add(picture)) return true;
    // Add also fails for a refused frame or when the sink declines; only a frame beyond the first
    // timeline counts as a change. `changed` is never cleared here, so the caller sets it
    // beforehand.
    changed = changed || composer.diverged();
    return false;
  };
  const bool read = ReadPictureFile(name, false, max_pixels, composed);
  // Extra frames are caught in Add, but a file that now has fewer ends normally, so its count is
  // compared here.
  if (read && composer.timeline().frames != first.frames) changed = true;
  return read;
}

void WarnAnimations(const std::vector<Animation>& animations) {
  size_t alarms = 0;
  for (const Animation& animation : animations) {
    // Alarms are summed over all animations, since they share one numbering: 70 in total are
    // reported as 0 to 69.
    alarms += AlarmsOf(animation);
    if (animation.loop > 0 && Plays(animation) == 0) {
      Warn("warning: " + animation.picture + " repeats " + std::to_string(animation.loop) +
           " times, more than its alarms can count; it loops for ever");
    }
  }
  if (alarms > kFKiSS1Alarms) {
    Warn("warning: the set's animations take alarms 0 to " + std::to_string(alarms - 1) +
         "; viewers of FKiSS 1 alone run alarms 0 to 63");
  }
}

}  // namespace zoraven
