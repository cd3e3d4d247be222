// Builders for the scores and events that the tests write by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/fraction.h"
#include "core/score.h"

namespace tavlora::score_test {

inline Fraction F(int64_t n, int64_t d = 1) { return Fraction::make(n, d); }

// The text of the internal failure that fn raises, or "<no failure>".
inline std::string failure_text(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const InternalFailure& e) {
        return e.what();
    }
    return "<no failure>";
}

// An event with only its bar set.
inline Event event_at(Fraction bar) {
    Event e;
    e.bar = bar;
    return e;
}

inline Event bpm_event(Fraction bar, Fraction bpm) {
    Event e = event_at(bar);
    e.bpm = bpm;
    return e;
}

inline Event bar_length_event(Fraction bar, Fraction length) {
    Event e = event_at(bar);
    e.bar_length = length;
    return e;
}

inline Event speed_event(Fraction bar, double speed) {
    Event e = event_at(bar);
    e.speed = speed;
    return e;
}

inline Event section_event(Fraction bar, std::string section) {
    Event e = event_at(bar);
    e.section = std::move(section);
    return e;
}

inline Event text_event(Fraction bar, std::string text) {
    Event e = event_at(bar);
    e.text = std::move(text);
    return e;
}

}  // namespace tavlora::score_test
