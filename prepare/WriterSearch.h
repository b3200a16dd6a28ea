#pragma once
// The scenario writer's device search: one synchronous pass over bus numbers
// 0 to 254, run before every write.
#include <functional>

#include "core/kv_controls.h"

// Empties List, asks every bus number 0 to 254 for its version once and adds
// each one that answers (List decides by the number which device it is).
// Raises List.OnSearchProgress after each number. Returns List.Count().
// Stopped, when given, ends the pass before the next number once it holds.
int SearchAll(TControls& List, TPort& Port, const std::function<bool()>& Stopped = {});
