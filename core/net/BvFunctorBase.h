#pragma once

// The callback object that a host program of the booster engine hands to the engine and to the
// sockets it accepts. The daemon never supplies one.

namespace BV {

class BvFunctorBase {
public:
    virtual ~BvFunctorBase() = default;

    // kind 0: argument points at two untyped pointers (the work item, then the loader thread);
    // the result is the dispatch result. kind 1 with no argument: a tick of the loader thread.
    // kind 1 with an accepted socket as argument: data arrived on that socket.
    virtual int invoke(int kind, void* argument) = 0;
};

} // namespace BV
