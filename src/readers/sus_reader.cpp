#include "readers/sus_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>
#include <span>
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

// A note step as read, in ten bytes instead of a Note's 56, so that the list grows and sorts
// cheaply; the notes are built from it once, in their final order. Its bar is
// measure + pos / den (in lowest terms); its kind and fields are the line's and the step's
// characters, base-36 digits.
struct ReadNote {
    uint16_t measure;
    uint16_t pos;
    uint16_t den;
    uint8_t lane;
    uint8_t type;
    uint8_t width;
    uint8_t form;  // NoteForm in the low two bits, the slide channel above
};

enum NoteForm : uint8_t { kTapForm, kDirectionalForm, kSlideForm, kGuideForm };

constexpr int64_t kMaxReadMeasure = 999;  // three digits
constexpr size_t kMaxReadDen = UINT16_MAX;

// floor(pos / den * 2^32). With denominators below 2^16 two different positions lie more than
// 2^-32 apart, so these keys order positions exactly and are equal only for equal positions.
uint32_t position_key(const ReadNote& r) { return static_cast<uint32_t>((uint64_t{r.pos} << 32) / r.den); }

// The kind of a note with no links, by a record's form byte: copied, it sets the kind without
// a branch on the mix of kinds.
const auto kNoteKinds = [] {
    std::array<decltype(Note::kind), 256> kinds{};
    for (unsigned form = 0; form < kinds.size(); ++form) {
        if ((form & 3) == kDirectionalForm) kinds[form] = Directional{};
        if ((form & 3) >= kSlideForm) {
            Slide slide;
            slide.channel = static_cast<int32_t>(form >> 2);
            slide.is_guide = (form & 3) == kGuideForm;
            kinds[form] = slide;
        }
    }
    return kinds;
}();

// Writes a record into a note field by field where it lies: a note built aside and copied in
// costs more than the rest of its reading.
inline void write_note(Note& note, const ReadNote& r) {
    note.bar = Fraction::from_wide(WideFraction{int64_t{r.measure} * r.den + r.pos, r.den});
    note.lane = r.lane;
    note.width = r.width;
    note.note_type = r.type;
    note.kind = kNoteKinds[r.form];
}

// Busy (not "00") pairs among the four of an ASCII word, as four bits in pair order.
inline uint64_t busy_nibble(uint64_t word) {
    uint64_t x = word ^ 0x3030303030303030ull;  // a '0' byte becomes 0
    x = (x | (x >> 8)) & 0x00FF00FF00FF00FFull;  // each 16-bit lane: nonzero when its pair is busy
    const uint64_t busy = ((x + 0x7FFF7FFF7FFF7FFFull) >> 15) & 0x0001000100010001ull;  // bits 0, 16, 32, 48
    // The multiplier moves bit 16k to bit 48 + k; its other products land below bit 48, apart.
    return ((busy * 0x0001000200040008ull) >> 48) & 0xF;
}

// The ticks of one set of denominators (each at most 64): their least common multiple and,
// per denominator, the ticks of one step. Measures of a chart mostly share one set.
struct TickScale {
    uint64_t dens = 0;  // bit d - 1: denominator d is in the set
    uint32_t lcm = 0;   // 0: more than kMaxTicks ticks
    std::array<uint32_t, 65> factor{};

    static constexpr uint32_t kMaxTicks = 512;

    void set(uint64_t set_dens) {
        dens = set_dens;
        lcm = 1;
        for (uint64_t bits = dens; bits != 0; bits &= bits - 1) {
            const auto d = static_cast<uint32_t>(std::countr_zero(bits) + 1);
            lcm = lcm / std::gcd(lcm, d) * d;  // both at most 64 * kMaxTicks before the test
            if (lcm > kMaxTicks) {
                lcm = 0;
                return;
            }
        }
        for (uint64_t bits = dens; bits != 0; bits &= bits - 1) {
            const auto d = static_cast<uint32_t>(std::countr_zero(bits) + 1);
            factor[d] = lcm / d;
        }
    }
};

// Writes one measure's notes to `out` in the stable order by position. Most measures hold a
// few small denominators: positions are then whole ticks of their least common multiple and
// each note is counted straight into its place. Otherwise an order is sorted by key.
void write_by_position(const ReadNote* block, size_t k, TickScale& scale, Note* out, std::vector<uint32_t>& order,
                       std::vector<uint32_t>& count) {
    uint64_t dens = 0;
    bool small = true;
    for (const ReadNote& r : std::span(block, k)) {
        small = small && r.den <= 64;
        dens |= uint64_t{1} << ((r.den - 1) & 63);
    }
    if (small && dens != scale.dens) scale.set(dens);
    if (small && scale.lcm != 0) {
        const uint32_t lcm = scale.lcm;
        const auto& factor = scale.factor;
        count.assign(lcm + 1, 0);
        for (const ReadNote& r : std::span(block, k)) ++count[r.pos * factor[r.den] + 1];
        for (uint32_t t = 1; t <= lcm; ++t) count[t] += count[t - 1];
        for (const ReadNote& r : std::span(block, k)) write_note(out[count[r.pos * factor[r.den]]++], r);
        return;
    }
    order.resize(k);
    for (uint32_t i = 0; i < k; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t x, uint32_t y) { return position_key(block[x]) < position_key(block[y]); });
    for (uint32_t i : order) write_note(*out++, block[i]);
}

// ASCII white space (' ', '\t' to '\r'), by table: the chain of tests mispredicts on the
// first character of nearly every value.
constexpr auto kWhiteBytes = [] {
    std::array<bool, 256> table{};
    for (unsigned c = 0; c < 256; ++c) table[c] = c == ' ' || (c >= '\t' && c <= '\r');
    return table;
}();
bool ascii_white_space(char c) { return kWhiteBytes[static_cast<unsigned char>(c)]; }
constexpr bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
// ASCII word characters ([0-9A-Za-z_]), by table.
constexpr auto kWordBytes = [] {
    std::array<bool, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
        table[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    }
    return table;
}();
bool ascii_word(char c) { return kWordBytes[static_cast<unsigned char>(c)]; }

// The note form named by the fifth byte of a note line's name, plus one; 0 for other bytes.
constexpr auto kChannelForms = [] {
    std::array<uint8_t, 256> table{};
    table['1'] = 1 + kTapForm;
    table['5'] = 1 + kDirectionalForm;
    table['3'] = 1 + kSlideForm;
    table['9'] = 1 + kGuideForm;
    return table;
}();

// Non-"00" pairs among the eight bytes of a word read from `p`.
inline size_t busy_pairs(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    uint64_t x = word ^ 0x3030303030303030ull;  // a '0' byte becomes 0
    x = (x | (x >> 8)) & 0x00FF00FF00FF00FFull;  // each 16-bit lane: nonzero when its pair is not "00"
    const uint64_t busy = ((x + 0x7FFF7FFF7FFF7FFFull) >> 15) & 0x0001000100010001ull;
    return static_cast<size_t>((busy * 0x0001000100010001ull) >> 48);  // the four lane bits summed
}

// An upper bound of the notes a text can make, for the list of a text with very long values:
// a data line makes at most one note per step that is not "00". A data line is a '#' line whose value follows its first ':' (a name is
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

class Reader {
public:
    // Charts take at least 12 bytes of text a note but for the densest lines: room for one
    // record per 12 bytes spares most texts any regrowth of the list.
    explicit Reader(std::string_view text) : text_end_(text.data() + text.size()) {
        read_.reserve(text.size() / 12);
    }

    void line(const SusLine& l) {
        if (l.kind == LineKind::Command) {
            command(l.name, l.value);
        } else if (l.kind == LineKind::Data) {
            data(l.name, l.value);
        }
    }

    // Reads a note line in the form nearly every chart writes: '#' first, the ASCII name of a
    // tap, flick, slide or guide channel, ':' and an ASCII value. Any other line is left to
    // the general path (false); both read such a line alike.
    // `text_end` is the end of the whole text, which the value may be read up to.
    bool plain_note_line(std::string_view line, const char* text_end) {
        if (listed_ || line.size() < 7 || line[0] != '#') return false;
        if (!ascii_digit(line[1]) || !ascii_digit(line[2]) || !ascii_digit(line[3])) return false;
        const unsigned channel_form = kChannelForms[static_cast<unsigned char>(line[4])];
        if (channel_form == 0) return false;
        const auto form = static_cast<NoteForm>(channel_form - 1);
        const size_t colon = form >= kSlideForm ? 7 : 6;  // slides and guides name a channel too
        if (line.size() <= colon || line[colon] != ':' || !ascii_word(line[5]) || !ascii_word(line[colon - 1])) {
            return false;
        }
        size_t end = line.size();
        while (end > colon + 1 && ascii_white_space(line[end - 1])) --end;
        size_t v = colon + 1;
        while (v < end && ascii_white_space(line[v])) ++v;
        const std::string_view value = line.substr(v, end - v);
        const size_t n = value.size();
        if (n > kMaxReadDen) return false;

        const auto measure = static_cast<uint16_t>((line[1] - '0') * 100 + (line[2] - '0') * 10 + (line[3] - '0'));
        const uint8_t lane = sus::kDigit36[static_cast<unsigned char>(line[5])];
        const int32_t channel = colon == 7 ? sus::kDigit36[static_cast<unsigned char>(line[6])] : 0;
        const auto shape = static_cast<uint8_t>(form | channel << 2);
        // Each record is written field by field where it lies: one assembled aside and copied
        // in would be read back before its parts are stored.
        const auto step = [&](size_t i) {
            ReadNote& r = read_.emplace_back();
            if (n <= 64) {
                const sus::ReducedStep reduced = sus::kSmallSteps[n][i / 2];
                r.pos = reduced.num;
                r.den = reduced.den;
            } else {
                const size_t g = sus::step_gcd(i, n);
                r.pos = static_cast<uint16_t>(i / g);
                r.den = static_cast<uint16_t>(n / g);
            }
            r.measure = measure;
            r.lane = lane;
            r.form = shape;
            r.type = sus::kDigit36[static_cast<unsigned char>(value[i])];
            r.width = sus::kDigit36[static_cast<unsigned char>(value[i + 1])];
        };
        if (std::endian::native == std::endian::little && n <= 64) {
            // Four or eight words from the value's start give its ASCII test and busy pairs
            // without a branch per word. They are read in place when the text goes on far
            // enough, else from a copy padded with '0'. Bytes past the value count only when
            // a high bit turns up, which the value alone then decides.
            const size_t words = n <= 32 ? 4 : 8;
            const char* p = value.data();
            char padded[64];
            if (static_cast<size_t>(text_end - p) < 8 * words) {
                std::memset(padded, '0', sizeof padded);
                std::memcpy(padded, p, n);
                p = padded;
            }
            uint64_t high = 0, busy = 0;
            for (size_t w = 0; w < words; ++w) {
                uint64_t word;
                std::memcpy(&word, p + 8 * w, 8);
                high |= word;
                busy |= busy_nibble(word) << (4 * w);
            }
            if ((high & 0x8080808080808080ull) != 0 && !sus::is_ascii(value)) return false;
            busy &= (uint64_t{1} << (n / 2)) - 1;  // pairs past the value; an odd last character
            for (; busy != 0; busy &= busy - 1) step(2 * static_cast<size_t>(std::countr_zero(busy)));
            return true;
        }
        if (!sus::is_ascii(value)) return false;
        sus::for_each_busy_pair(value, step);
        return true;
    }

    Score finish() {
        if (!listed_) build_notes();
        assemble(score_, listed_ ? NoteOrder::any : NoteOrder::by_bar);
        return std::move(score_);
    }

private:
    // Appends the read notes to the score in the stable order by bar, so that the assembly
    // finds them sorted: measure by measure, each measure's notes in order of position.
    void build_notes() {
        const size_t n = read_.size();
        // Charts list their lines measure after measure; a text that goes back to an earlier
        // measure has its records grouped by measure first (a stable counting sort).
        if (!std::is_sorted(read_.begin(), read_.end(),
                            [](const ReadNote& a, const ReadNote& b) { return a.measure < b.measure; })) {
            std::vector<uint32_t> start(kMaxReadMeasure + 2, 0);
            for (const ReadNote& r : read_) ++start[size_t{r.measure} + 1];
            for (size_t m = 1; m < start.size(); ++m) start[m] += start[m - 1];
            std::vector<ReadNote> grouped(n);
            for (const ReadNote& r : read_) grouped[start[r.measure]++] = r;
            read_.swap(grouped);
        }
        // Every note is made at once and then written in place, in order.
        score_.notes.resize(n);
        Note* out = score_.notes.data();
        std::vector<uint32_t> order, count;
        TickScale scale;
        for (size_t b = 0; b < n;) {
            size_t e = b + 1;
            while (e < n && read_[e].measure == read_[b].measure) ++e;
            write_by_position(read_.data() + b, e - b, scale, out, order, count);
            out += e - b;
            b = e;
        }
        std::vector<ReadNote>().swap(read_);
    }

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
        const int32_t lane = sus::digit36(ch.lane);
        const int32_t channel = sus::digit36(ch.slide);
        NoteForm form = kTapForm;
        if (ch.channel == Channel::Directional) form = kDirectionalForm;
        if (ch.channel == Channel::Slide) form = kSlideForm;
        if (ch.channel == Channel::Guide) form = kGuideForm;
        sus::for_each_step(value, [&](const SusStep& step) {
            const int32_t type = sus::digit36(step.first);
            const int32_t width = sus::digit36(step.second);
            const int64_t pos = step.position.numerator();
            const int64_t den = step.position.denominator();
            if (!listed_ && m >= 0 && m <= kMaxReadMeasure && den <= static_cast<int64_t>(kMaxReadDen)) {
                read_.push_back(ReadNote{static_cast<uint16_t>(m), static_cast<uint16_t>(pos), static_cast<uint16_t>(den),
                                         static_cast<uint8_t>(lane), static_cast<uint8_t>(type),
                                         static_cast<uint8_t>(width), static_cast<uint8_t>(form | channel << 2)});
                return;
            }
            // A position whose denominator passes 16 bits (a value of more than 131,070
            // characters): from here on every note goes to the score's list in reading order,
            // and the assembly sorts them.
            if (!listed_) {
                listed_ = true;
                // Sized once, from the steps this and the following lines can make.
                const char* after = value.data() + value.size();
                score_.notes.reserve(read_.size() + value.size() / 2 + 1 +
                                     note_capacity(std::string_view(after, static_cast<size_t>(text_end_ - after))));
                for (const ReadNote& r : read_) write_note(score_.notes.emplace_back(), r);
                std::vector<ReadNote>().swap(read_);
            }
            auto bar = bar_at(m, step.position);
            if (!bar) return;
            if (form == kTapForm) {
                score_.notes.push_back(make_tap(*bar, lane, width, type));
            } else if (form == kDirectionalForm) {
                score_.notes.push_back(make_directional(*bar, lane, width, type));
            } else {
                score_.notes.push_back(make_slide(*bar, lane, width, type, channel, form == kGuideForm));
            }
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
    const char* text_end_;
    std::vector<ReadNote> read_;
    bool listed_ = false;  // the notes are in score_.notes, in reading order
    Score score_;
};

}  // namespace

Score read_sus(std::string_view text) {
    Reader reader(text);
    sus::for_each_raw_line(text, [&](std::string_view line) {
        if (!reader.plain_note_line(line, text.data() + text.size())) reader.line(sus::classify_line(line));
    });
    return reader.finish();
}

}  // namespace tavlora
