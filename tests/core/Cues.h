#pragma once
// Cue items as a scenario file would give them, for tests that build lists by hand.
#include "core/CommonFiles.h"

// A motor cue: Kind 50 to 54 with its two parameters, no channel.
inline TProjectItem MotorCue(int TimeMs, int Console, int Kind, int Param1, int Param2) {
    TProjectItem item;
    item.Time = TimeMs;
    item.Console = Console;
    item.Channel = NoChannel;
    item.Kind = Kind;
    item.Param1 = Param1;
    item.Param2 = Param2;
    return item;
}
