// A GIF's frames composed as a viewer shows them, in the index domain of one colour table,
// for a set that makes an animation of them: each distinct composed frame becomes a picture
// of the set, and the frames' order, delays and loop count its timeline.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "box.h"
#include "fkiss.h"
#include "gif_picture.h"
#include "picture.h"
#include "run_options.h"

namespace zoraven {

// What the first reading of an animation learns: for every frame the distinct picture it
// shows (-1: nothing) and its delay in hundredths of a second, the loop count, and whether
// the GIF asks to be an animation at all.
struct Timeline {
  std::vector<int32_t> shown;   // per frame: the distinct frame it shows, -1 for none
  std::vector<uint16_t> delay;  // per frame, as the GIF gives it
  int32_t loop = -1;            // the looping extension's count; -1: none, shown once
  uint32_t frames = 0;
  uint32_t distinct = 0;
  bool timed = false;  // a looping extension, or a frame whose delay is above 0
};

// Composes the frames of one GIF in turn. The canvas starts transparent and grows to hold
// any frame placed past it; each frame is drawn over it (its transparent index left out),
// then its disposal applies before the next: 0 and 1 keep it, 2 clears its rectangle, 3
// puts back what was there before it. Colours of every frame's table share one table of at
// most 255 visible colours beside the transparent index 0, in the order they are first drawn.
class FrameComposer {
 public:
  // In the first reading (`first` null) each composed frame not seen before reaches `take`,
  // and the timeline records which frame each shows; in a later reading, `first` is the
  // timeline of the first, and the frames that first show a distinct frame reach `take`.
  // A canvas of more than `max_pixels` (0: no limit) is refused.
  FrameComposer(std::function<bool(Picture&)> take, const Timeline* first, uint64_t max_pixels);

  // Draws the next image of the GIF and hands on what it composes; false when the take
  // refuses, or after the console line has said why the frames cannot be composed.
  bool Add(const Picture& frame);

  [[nodiscard]] const Timeline& timeline() const { return timeline_; }
  // True when a later reading met other frames than the first reading's timeline holds.
  [[nodiscard]] bool diverged() const { return diverged_; }

 private:
  struct Distinct {
    uint64_t hash = 0;
    BoundingBox box;
    std::vector<uint8_t> pixels;  // the box's rows
  };

  bool Fit(const Picture& frame);
  void Dispose();
  bool Draw(const Picture& frame);
  int32_t Distinguish();
  bool Emit(const Picture& frame);

  std::function<bool(Picture&)> take_;
  const Timeline* first_ = nullptr;
  uint64_t max_pixels_ = 0;
  Timeline timeline_;
  bool diverged_ = false;
  PictureRows canvas_;  // the composed frame, in the shared table's indices
  // The last frame's disposal and rectangle, applied before the next frame is drawn.
  uint8_t disposal_ = 0;
  BoundingBox rect_;
  bool rect_empty_ = true;
  PictureRows saved_;  // disposal 3: the rectangle as it was before the frame
  RGBtype colors_[kMaxPictureColors] = {};
  uint16_t color_count_ = 1;  // colour 0 is the transparent one
  bool clear_color_set_ = false;
  int32_t emitted_ = 0;
  std::vector<Distinct> distinct_;
};

// A frame's delay in milliseconds: 0 and 1 hundredths show for 100 ms, as browsers do.
uint32_t DelayMilliseconds(uint16_t delay);

// Notes a GIF image's timing in the timeline of its first reading.
void NoteTiming(Timeline& timeline, const Picture& frame);

// Whether the GIF whose images' timing `timeline` noted becomes an animation under `mode`:
// it needs two images or more.
bool IsAnimation(const Timeline& timeline, Frames mode);

// The second reading of the animation `name`: its frames composed again, each distinct one
// handed to `sink` in the order of the first reading, whose timeline is `first`. `changed`
// tells when the frames are not those the first reading met.
bool ReadComposedFrames(const std::string& name, const Timeline& first, uint64_t max_pixels,
                        const PictureSink& sink, bool& changed);

// Warns of repeats too many to play out, and of alarms past FKiSS 1's.
void WarnAnimations(const std::vector<Animation>& animations);

}  // namespace zoraven
