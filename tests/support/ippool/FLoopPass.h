#pragma once

// What the display loop does for the objects a test drives by hand: the work lanes' ends are
// delivered once a pass (a scripted pool steps in that delivery), then each object ticks, or
// a list idles.

#include "FWorkLanes.h"

template <class... Objects>
void LoopPass(int elapsedMs, Objects&... objects)
{
    DeliverWorkLanes();
    (objects.Tick(elapsedMs), ...);
}

template <class List>
void ListPass(List& list)
{
    DeliverWorkLanes();
    list.Idle();
}
