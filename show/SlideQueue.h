#pragma once

#include <optional>
#include <utility>

// The order in which the slides that paints ask for are decoded, one at a time: a slide asked for while none is
// being decoded starts at once; one asked for during a decode waits, in place of any slide that waited before it
// (that one is never decoded: a later paint asked for the slide after it). Every decoded slide is shown.
template <class Slide> class SlideQueue {
public:
    // A paint asks for slide. True when the worker is to be woken: no decode is under way.
    bool Ask(Slide slide) {
        waiting = std::move(slide);
        return !decoding;
    }
    // The worker, idle or done with a slide, takes the next one: false, and the worker idle, when none waits.
    bool Next(Slide& slide) {
        decoding = waiting.has_value();
        if (!decoding)
            return false;
        slide = std::move(*waiting);
        waiting.reset();
        return true;
    }
    // Drops the slide that waits; the decode under way, if any, runs on.
    void Drop() { waiting.reset(); }
    bool Decoding() const { return decoding; }
    bool Waiting() const { return waiting.has_value(); }

private:
    std::optional<Slide> waiting;
    bool decoding = false;
};
