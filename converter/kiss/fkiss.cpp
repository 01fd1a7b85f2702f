// The FKiSS event handler of a set's animations: one alarm a step, chained.
#include "fkiss.h"

namespace zoraven {
namespace {

// Turns animations into two texts of action lines, one for the start and one for the alarms.
// FKiSSEventsOf walks the animations in order; Plays and AlarmsOf settle how many alarms one
// takes, and `base` moves on by that count so that the next one's numbers follow. The start text
// sets the first timer; from there an alarm swaps cels and, unless the animation ends there, sets
// the next timer, so alarm numbers and timers must agree.
std::string Quoted(const std::string& cel) {
  return "\"" + cel + "\"";
}

void Action(std::string& text, const std::string& action) {
  text.append(";@  ").append(action).append("\n");
}

std::string Timer(size_t alarm, uint32_t milliseconds) {
  return "timer(" + std::to_string(alarm) + ", " + std::to_string(milliseconds) + ")";
}

}  // namespace

uint32_t Plays(const Animation& animation) {
  if (animation.loop == 0) return 0;
  const uint64_t plays = animation.loop < 0 ? 1 : uint64_t{1} + uint32_t(animation.loop);
  // Ten frames with a loop of 101 take 102 * 10 - 1 = 1019 alarms and are written out; a loop of
  // 102 would take 1029 and turns into 0.
  if (plays * animation.shown.size() - 1 > kMaxAlarmsPerAnimation) return 0;
  return static_cast<uint32_t>(plays);
}

size_t AlarmsOf(const Animation& animation) {
  const uint32_t plays = Plays(animation);
  const size_t frames = animation.shown.size();
  return plays == 0 ? frames : size_t{plays} * frames - 1;
}

FKiSSEvents FKiSSEventsOf(const std::vector<Animation>& animations, size_t first_alarm) {
  std::string start;
  std::string alarms;
  size_t base = first_alarm;
  for (const Animation& animation : animations) {
    const size_t frames = animation.shown.size();
    // A skipped animation leaves `base` as it was. The sizes must match because `delays` is
    // indexed by frame.
    if (animation.cels.empty() || frames == 0 || animation.delays.size() != frames) continue;
    const uint32_t plays = Plays(animation);
    const size_t steps = plays == 0 ? frames : size_t{plays} * frames;
    const int32_t first = animation.shown[0];
    for (size_t cel = 0; cel < animation.cels.size(); ++cel) {
      if (static_cast<int32_t>(cel) != first)
        Action(start, "unmap(" + Quoted(animation.cels[cel]) + ")");
    }
    Action(start, Timer(base, animation.delays[0]));
    // Alarm base + s - 1 shows step s; looping, the last alarm shows the first frame again.
    const size_t count = AlarmsOf(animation);
    // Three frames played once: alarm base shows step 1 and sets base + 1, which shows step 2 and
    // sets none. Looping, a third alarm shows frame 0 and sets base again, since 3 % 3 is 0.
    for (size_t alarm = 0; alarm < count; ++alarm) {
      const size_t step = alarm + 1;
      const size_t frame = step % frames;
      const int32_t before = animation.shown[(step - 1) % frames];
      const int32_t after = animation.shown[frame];
      alarms.append(";@alarm(").append(std::to_string(base + alarm)).append(")\n");
      if (before >= 0 && before != after) {
        Action(alarms, "unmap(" + Quoted(animation.cels[before]) + ")");
      }
      if (after >= 0) {
        Action(alarms, "map(" + Quoted(animation.cels[after]) + ")");
      } else if (before < 0) {
        // A step from nothing to nothing still acts, so that no event stands empty.
        Action(alarms, "unmap(" + Quoted(animation.cels[0]) + ")");
      }
      if (plays == 0 || step + 1 < steps) {
        Action(alarms, Timer(base + (plays == 0 ? step % count : step), animation.delays[frame]));
      }
    }
    base += count;
  }
  return {start, alarms};
}

std::string FKiSSLines(const std::vector<Animation>& animations) {
  if (animations.empty()) return {};
  const FKiSSEvents events = FKiSSEventsOf(animations, 0);
  return ";@EventHandler\n;@initialize()\n" + events.initialize + events.alarms;
}

}  // namespace zoraven
