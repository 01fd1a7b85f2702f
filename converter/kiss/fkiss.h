// The FKiSS lines that animate a set: cels of one object shown in turn by a chain of
// alarms, in lines that viewers without FKiSS read as comments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zoraven {

// One animation: its cels, and for every frame the cel it shows and for how long.
struct Animation {
  std::string picture;            // the file it came from, for messages
  std::vector<std::string> cels;  // the configuration's names, one per distinct frame
  std::vector<int32_t> shown;     // per frame: an index of `cels`, -1 for a frame of nothing
  std::vector<uint32_t> delays;   // per frame: milliseconds
  int32_t loop = -1;              // 0: for ever; N: N more times after the first; -1: once
};

// FKiSS 1 has the alarms 0 to 63.
constexpr size_t kFKiSS1Alarms = 64;
// An animation that would take more alarms than this to play its repeats out loops for ever.
constexpr size_t kMaxAlarmsPerAnimation = 1024;

// How many times the animation plays its frames: 0 for ever, since it loops for ever or its
// repeats would take more than kMaxAlarmsPerAnimation alarms.
uint32_t Plays(const Animation& animation);

// The alarms the animation takes: one a frame when it loops, else one a step but the last.
size_t AlarmsOf(const Animation& animation);

// The actions initialize() takes and the alarm events of the animations, each animation
// with alarms of its own from `first_alarm` up in turn; lines end with LF.
struct FKiSSEvents {
  std::string initialize;  // the action lines under ";@initialize()"
  std::string alarms;      // the ";@alarm(N)" lines, each with its actions
};
FKiSSEvents FKiSSEventsOf(const std::vector<Animation>& animations, size_t first_alarm);

// The event handler of the set's animations, each with alarms of its own from 0 up in turn:
// initialize() leaves only each first frame's cel mapped and starts its first alarm; each
// alarm unmaps the cel shown, maps the next and starts the alarm of the step after it,
// and an animation that stops ends on its last frame. Empty for no animations.
std::string FKiSSLines(const std::vector<Animation>& animations);

}  // namespace zoraven
