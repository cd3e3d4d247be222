#include "readers/sus_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/assemble.h"
#include "readers/sus_grammar.h"
#include "text/unicode.h"

namespace tavlora {

namespace {

using sus::Channel;
using sus::ChannelMatch;
using sus::LineKind;
using sus::SusLine;
using sus::SusStep;

constexpr size_t kLongestMetaName = [] {
    size_t n = 0;
    for (const MetaField& f : kMetaFields) n = std::max(n, f.name.size());
    return n;
}();

// Fraction::parse fails on a zero denominator (1/0) and on parts whose canonical form
// overflows; in a chart such a text is one that does not read, and reading goes on.
std::optional<Fraction> parse_fraction(std::string_view text) {
    try {
        return Fraction::parse(text);
    } catch (const InternalFailure&) {
        return std::nullopt;
    }
}

// The bar position m + p/q of a step, p/q in lowest terms: (m*q + p)/q is then in lowest
// terms too, so no reduction is needed. Computed with checked arithmetic; an item whose
// position does not fit in 64 bits is skipped rather than ending the read.
std::optional<Fraction> bar_at(int64_t measure, const Fraction& offset) {
    try {
        const int64_t q = offset.denominator();
        const int64_t num = checked::add(checked::mul(measure, q), offset.numerator());
        return Fraction::from_wide(WideFraction{num, q});
    } catch (const InternalFailure&) {
        return std::nullopt;
    }
}

// The measure number of a channel name: three digits, ASCII ones read at once; any other
// decimal digits match the name but read as 0.
int64_t measure_number(std::string_view digits) {
    if (digits.size() == 3 && digits[0] >= '0' && digits[0] <= '9' && digits[1] >= '0' && digits[1] <= '9' &&
        digits[2] >= '0' && digits[2] <= '9') {
        return (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
    }
    return digits.empty() ? 0 : sus::read_i64(digits).value_or(0);
}

struct SpeedEntry {
    int32_t measure;
    int32_t tick;
    double speed;
};

class Reader {
public:
    // The note list is made once at its largest possible size (see note_capacity), so it
    // never grows: growing a long list holds it one and a half times over while it moves.
    explicit Reader(size_t notes) { score_.notes.reserve(notes); }

    void line(const SusLine& l) {
        if (l.kind == LineKind::Command) {
            command(l.name, l.value);
        } else if (l.kind == LineKind::Data) {
            data(l.name, l.value);
        }
    }

    Score finish() {
        assemble(score_);
        return std::move(score_);
    }

private:
    void command(std::string_view name, std::string_view value) {
        if (meta(name, value)) return;
        if (name == "REQUEST") {
            if (auto digits = sus::match_ticks_per_beat(value)) {
                if (auto tpb = sus::read_i32(*digits)) ticks_per_beat_ = *tpb;
            }
        }
        // Every other command (HISPEED included) has no effect.
    }

    // Applies a metadata command; false when the name is no metadata name.
    bool meta(std::string_view name, std::string_view value) {
        std::string_view key;
        std::array<char, kLongestMetaName> buffer;
        std::string lowered;
        const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) {
            // For ASCII text the full case mapping is the ASCII one.
            if (name.size() > buffer.size()) return false;
            for (size_t i = 0; i < name.size(); ++i) {
                char c = name[i];
                buffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            }
            key = std::string_view(buffer.data(), name.size());
        } else {
            // Non-ASCII letters may map to ASCII ones (U+212A KELVIN SIGN to k).
            lowered = unicode::to_lower(name);
            key = lowered;
        }
        const MetaField* f = find_meta_field(key);
        if (f == nullptr) return false;
        Meta item;
        if (f->text != nullptr) {
            item.*f->text = std::string(sus::unquote(value));
        } else if (auto v = parse_fraction(sus::unquote(value))) {
            item.*f->number = v->to_float();
        }
        score_.meta = overlay(score_.meta, item);
        return true;
    }

    void data(std::string_view name, std::string_view value) {
        const ChannelMatch ch = sus::match_channel(name);
        if (ch.channel == Channel::None) return;
        const int64_t m = measure_number(ch.measure);
        switch (ch.channel) {
            case Channel::None:
                return;
            case Channel::MeasureLength: {
                Event e;
                e.bar = Fraction::from_int(m);
                e.bar_length = Fraction::from_int(sus::read_i64(unicode::trim(value)).value_or(4));
                score_.events.push_back(std::move(e));
                return;
            }
            case Channel::TempoDefinition:
                // A value that does not read (1/0 included) leaves the table as it was.
                if (auto v = parse_fraction(value)) define_tempo(sus::id36(ch.id), *v);
                return;
            case Channel::TempoChange:
                sus::for_each_step(value, [&](const SusStep& step) {
                    const Fraction* bpm = tempo(sus::id36(step.pair));
                    if (bpm == nullptr) return;
                    auto bar = bar_at(m, step.position);
                    if (!bar) return;
                    Event e;
                    e.bar = *bar;
                    e.bpm = *bpm;
                    score_.events.push_back(std::move(e));
                });
                return;
            case Channel::SpeedDefinition:
                speeds(value);
                return;
            case Channel::Tap:
            case Channel::Directional:
            case Channel::Slide:
            case Channel::Guide:
                notes(ch, m, value);
                return;
        }
    }

    // The definition id is not used: without HISPEED every speed definition applies to
    // the whole chart.
    void speeds(std::string_view value) {
        entries_.clear();
        for (const auto& match : sus::find_speed_entries(sus::unquote(value))) {
            entries_.push_back(SpeedEntry{sus::read_i32(match.measure).value_or(0), sus::read_i32(match.tick).value_or(0),
                                          sus::read_f64(match.speed).value_or(1.0)});
        }
        std::stable_sort(entries_.begin(), entries_.end(), [](const SpeedEntry& a, const SpeedEntry& b) {
            return a.measure != b.measure ? a.measure < b.measure : a.tick < b.tick;
        });
        // With zero ticks per beat no tick has a position: the entries are skipped.
        if (ticks_per_beat_ == 0) return;
        const i128 ticks_per_bar = i128{4} * ticks_per_beat_;
        for (const SpeedEntry& entry : entries_) {
            // Exact over 128 bits; an entry whose reduced position does not fit in a 64-bit
            // fraction is skipped on its own, the other entries stand.
            try {
                WideFraction bar = WideFraction::make(entry.measure, 1) + WideFraction::make(entry.tick, ticks_per_bar);
                Event e;
                e.bar = Fraction::from_wide(bar);
                e.speed = entry.speed;
                score_.events.push_back(std::move(e));
            } catch (const InternalFailure&) {
            }
        }
    }

    void notes(const ChannelMatch& ch, int64_t m, std::string_view value) {
        // Every note of the line is this one with its own bar, type and width.
        const int32_t lane = sus::digit36(ch.lane);
        Note line_note;
        if (ch.channel == Channel::Tap) {
            line_note = make_tap(Fraction(), lane, 0, 0);
        } else if (ch.channel == Channel::Directional) {
            line_note = make_directional(Fraction(), lane, 0, 0);
        } else {
            line_note = make_slide(Fraction(), lane, 0, 0, sus::digit36(ch.slide), ch.channel == Channel::Guide);
        }
        sus::for_each_step(value, [&](const SusStep& step) {
            auto bar = bar_at(m, step.position);
            if (!bar) return;
            Note& note = score_.notes.emplace_back(line_note);
            note.bar = *bar;
            note.note_type = sus::digit36(step.first);
            note.width = sus::digit36(step.second);
        });
    }

    int32_t ticks_per_beat_ = 480;
    void define_tempo(int32_t id, const Fraction& value) {
        uint16_t& slot = tempo_slot_[static_cast<size_t>(id)];
        if (slot == 0) {
            tempo_values_.push_back(value);
            slot = static_cast<uint16_t>(tempo_values_.size());
        } else {
            tempo_values_[slot - 1u] = value;
        }
    }

    const Fraction* tempo(int32_t id) const {
        const uint16_t slot = tempo_slot_[static_cast<size_t>(id)];
        return slot == 0 ? nullptr : &tempo_values_[slot - 1u];
    }

    // Tempo definitions by id36: a slot (1-based, 0 for none) per id, values in definition order.
    std::array<uint16_t, 36 * 36> tempo_slot_{};
    std::vector<Fraction> tempo_values_;
    std::vector<SpeedEntry> entries_;
    Score score_;
};

// Non-"00" pairs among the eight bytes of a word read from `p`.
inline size_t busy_pairs(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    uint64_t x = word ^ 0x3030303030303030ull;  // a '0' byte becomes 0
    x = (x | (x >> 8)) & 0x00FF00FF00FF00FFull;  // each 16-bit lane: nonzero when its pair is not "00"
    const uint64_t busy = ((x + 0x7FFF7FFF7FFF7FFFull) >> 15) & 0x0001000100010001ull;
    return static_cast<size_t>((busy * 0x0001000100010001ull) >> 48);  // the four lane bits summed
}

// An upper bound of the notes a text can make: a data line makes at most one note per step
// that is not "00". A data line is a '#' line whose value follows its first ':' (a name is
// word characters only); counting the pairs of every '#' line from there, with its trailing
// white space, bounds the steps without classifying the lines. A rest that holds a non-ASCII
// byte (possibly leading Unicode white space, which shifts the pairs) counts every pair.
size_t note_capacity(std::string_view text) {
    size_t notes = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* line_end = lf == nullptr ? end : lf;
        const char* q = p;
        while (q < line_end && (*q == ' ' || (*q >= '\t' && *q <= '\r'))) ++q;
        // A line may also begin with Unicode white space before its '#'.
        if (q < line_end && (*q == '#' || static_cast<unsigned char>(*q) >= 0x80)) {
            const char* colon = static_cast<const char*>(std::memchr(q, ':', static_cast<size_t>(line_end - q)));
            if (colon != nullptr) {
                const char* v = colon + 1;
                while (v < line_end && (*v == ' ' || (*v >= '\t' && *v <= '\r'))) ++v;
                const std::string_view rest(v, static_cast<size_t>(line_end - v));
                if (!sus::is_ascii(rest)) {
                    notes += rest.size() / 2 + 1;
                } else {
                    size_t i = 0;
                    for (; i + 8 <= rest.size(); i += 8) notes += busy_pairs(rest.data() + i);
                    for (; i + 1 < rest.size(); i += 2) notes += (rest[i] != '0' || rest[i + 1] != '0') ? 1 : 0;
                }
            }
        }
        if (lf == nullptr) break;
        p = lf + 1;
    }
    return notes;
}

}  // namespace

Score read_sus(std::string_view text) {
    Reader reader(note_capacity(text));
    sus::for_each_line(text, [&](const SusLine& line) { reader.line(line); });
    return reader.finish();
}

}  // namespace tavlora
