#include "readers/chart_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/checked.h"
#include "core/assemble.h"
#include "text/decimal.h"
#include "text/json.h"
#include "text/number_text.h"

namespace tavlora {

namespace {

using json::Value;

constexpr int64_t kTicksPerBeat = 480;
constexpr Fraction kDefaultBeats = Fraction::from_int(4);

// ---- Readings: each yields absent for a missing key, a non-object, or a wrong type ----


std::optional<int64_t> get_int(const Value* v) {
    if (v == nullptr) return std::nullopt;
    if (v->is_u64() || v->is_i64()) return v->to_i64();
    if (v->is_string()) return decimal::parse_i64(v->string());
    return std::nullopt;
}

bool get_flag(const Value* v) {
    if (v == nullptr) return false;
    if (v->is_bool()) return v->as_bool();
    if (v->is_u64() || v->is_i64()) {
        std::optional<int64_t> i = v->to_i64();
        return i && *i != 0;
    }
    if (v->is_string()) {
        const std::string& s = v->string();
        return s == "1" || s == "true" || s == "True";
    }
    return false;
}

// A double as a JSON serializer writes it: the shortest digits that read back to the same
// value, in plain decimal with at least one fractional digit ("2.5", "3.0", "0.001") while
// the decimal point falls within 5 places before the first digit and 16 after it, and in
// scientific form otherwise, without "+" in the exponent ("1e21", "1.5e-7", "1e16").
std::string json_double_text(double x) {
    if (!std::isfinite(x)) return "null";  // a parsed document holds finite numbers only
    if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
    const number_text::ShortestDigits d = number_text::shortest_digits(x);
    std::string out;
    if (d.negative) out += '-';
    const std::string_view digits(d.digits.data(), static_cast<size_t>(d.count));
    const int length = d.count;
    const int point = d.point;  // digits before the decimal point
    const int k = point - length;  // value = digits x 10^k
    if (k >= 0 && point <= 16) {
        out += digits;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out.append(digits, 0, static_cast<size_t>(point));
        out += '.';
        out.append(digits, static_cast<size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
    return out;
}

std::string integer_text(uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string integer_text(int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::optional<std::string> get_text(const Value* v) {
    if (v == nullptr) return std::nullopt;
    switch (v->kind()) {
        case json::Kind::String: return v->string();
        case json::Kind::Bool: return std::string(v->as_bool() ? "true" : "false");
        case json::Kind::U64: return integer_text(v->as_u64());
        case json::Kind::I64: return integer_text(v->as_i64());
        case json::Kind::F64: return json_double_text(v->as_f64());
        default: return std::nullopt;
    }
}

// A number or a numeric string as a Fraction: integers within 64 bits exactly, other numbers
// through from_float, strings through parse (which fails on a zero denominator).
std::optional<Fraction> number_fraction(const Value* v) {
    if (v == nullptr) return std::nullopt;
    switch (v->kind()) {
        case json::Kind::U64:
        case json::Kind::I64:
            if (std::optional<int64_t> i = v->to_i64()) return Fraction::from_int(*i);
            return Fraction::from_float(v->as_double());
        case json::Kind::F64: return Fraction::from_float(v->as_f64());
        case json::Kind::String: return Fraction::parse(v->string());
        default: return std::nullopt;
    }
}

Fraction get_fraction(const Value* v) { return number_fraction(v).value_or(kDefaultBeats); }

// find() yields nothing for a missing key and for a value that is no object.
std::optional<int64_t> get_int(const Value& object, std::string_view key) { return get_int(object.find(key)); }
std::optional<std::string> get_text(const Value& object, std::string_view key) { return get_text(object.find(key)); }

// ---- Time base ----

struct BarEntry {
    Fraction bar;
    Fraction beats;
    int64_t tick;
    std::optional<Fraction> ticks_per_bar;  // 480 x beats, worked out on first use
};

// bar + offset / ticks_per_bar with 64-bit intermediates, or nothing when one of them would
// overflow or the divisor is zero. The canonical form of an exact value is unique, so this
// equals the Fraction arithmetic whenever it answers, and spares most notes the 128-bit
// intermediates of that arithmetic.
std::optional<Fraction> quick_position(const Fraction& bar, int64_t offset, const Fraction& ticks_per_bar) {
    int64_t qn = 0, qd = ticks_per_bar.numerator();
    if (qd == 0 || __builtin_mul_overflow(offset, ticks_per_bar.denominator(), &qn)) return std::nullopt;
    if (qd < 0) {
        if (qd == INT64_MIN || qn == INT64_MIN) return std::nullopt;
        qn = -qn;
        qd = -qd;
    }
    int64_t a = 0, b = 0, n = 0, d = 0;
    if (__builtin_mul_overflow(bar.numerator(), qd, &a) || __builtin_mul_overflow(qn, bar.denominator(), &b) ||
        __builtin_add_overflow(a, b, &n) || __builtin_mul_overflow(bar.denominator(), qd, &d)) {
        return std::nullopt;
    }
    // d > 0, so 1 <= g <= d and both quotients are exact and defined.
    const int64_t g = static_cast<int64_t>(gcd_magnitude(magnitude(n), magnitude(d)));
    return Fraction::from_wide(WideFraction{n / g, d / g});
}

// Entries after the first are added in ascending tick order and equal ticks replace the last
// one, so they ascend strictly; only the first (tick 0) can be out of order, when a change
// lies at negative ticks. The entry for a tick is the last one in table order whose start
// tick is at most that tick, or the first entry when there is none.
class BarTable {
public:
    // start bar + (t - start tick) / (480 x beats), exactly.
    Fraction position(int64_t t) {
        BarEntry& e = entry_for(t);
        int64_t offset = 0;
        if (!__builtin_sub_overflow(t, e.tick, &offset)) {
            if (!e.ticks_per_bar) e.ticks_per_bar = Fraction::from_int(kTicksPerBeat) * e.beats;
            if (auto quick = quick_position(e.bar, offset, *e.ticks_per_bar)) return *quick;
        }
        // One step at a time, so that a failure names the first step that fails. A zero
        // measure length divides by zero: 0/0 at the change itself, n/0 after it.
        Fraction ticks_from_start = Fraction::from_int(t) - Fraction::from_int(e.tick);
        Fraction ticks_per_bar = Fraction::from_int(kTicksPerBeat) * e.beats;
        Fraction bars_from_start = ticks_from_start / ticks_per_bar;
        return e.bar + bars_from_start;
    }

    void change(int64_t t, Fraction beats) {
        Fraction bar = position(t);
        if (entries_.back().tick == t) {
            entries_.back() = BarEntry{bar, beats, t, std::nullopt};
        } else {
            entries_.push_back(BarEntry{bar, beats, t, std::nullopt});
        }
    }

private:
    BarEntry& entry_for(int64_t t) {
        auto rest = entries_.begin() + 1;
        auto it = std::upper_bound(rest, entries_.end(), t,
                                   [](int64_t tick, const BarEntry& e) { return tick < e.tick; });
        return it != rest ? *(it - 1) : entries_.front();
    }

    std::vector<BarEntry> entries_{BarEntry{Fraction(), kDefaultBeats, 0, std::nullopt}};
};

// A list element's place in (ticks, id) order; ties keep the list order.
struct Ordered {
    int64_t ticks;
    int64_t id;
    uint32_t index;
};

void sort_by_ticks_and_id(std::vector<Ordered>& order) {
    std::stable_sort(order.begin(), order.end(), [](const Ordered& a, const Ordered& b) {
        if (a.ticks != b.ticks) return a.ticks < b.ticks;
        return a.id < b.id;
    });
}

const json::Array& list_or_empty(const Value& container, std::string_view key) {
    static const json::Array kEmpty;
    const Value* v = container.find(key);
    return v != nullptr && v->is_array() ? v->as_array() : kEmpty;
}

// ---- Metadata and events ----

void read_meta(const Value& root, Meta& meta) {
    if (const Value* info = root.find("userCustomMusicScoreInfoJson")) {
        if (info->is_object()) {
            meta.title = get_text(*info, "title");
        } else if (info->is_string()) {
            // Embedded JSON text; one that does not read as an object is ignored.
            auto parsed = json::parse(info->string());
            if (const Value* inner = std::get_if<Value>(&parsed); inner != nullptr && inner->is_object()) {
                meta.title = get_text(*inner, "title");
            }
        }
    }
    if (!meta.title) meta.title = get_text(root, "title");
    meta.difficulty = get_text(root, "musicDifficultyType");
    meta.playlevel = get_text(root, "playLevel");
    meta.songid = get_text(root, "musicId");
}

void build_bar_table(const json::Array& list, BarTable& table) {
    std::vector<Ordered> order;
    order.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        order.push_back(Ordered{get_int(list[i], "ticks").value_or(0), get_int(list[i], "id").value_or(0),
                                static_cast<uint32_t>(i)});
    }
    sort_by_ticks_and_id(order);
    for (const Ordered& entry : order) {
        const Value& element = list[entry.index];
        if (get_int(element, "eventType") == 3) table.change(entry.ticks, get_fraction(element.find("changeValue")));
    }
}

void read_events(const json::Array& list, BarTable& table, Score& score) {
    std::vector<Event> produced;
    for (const Value& element : list) {
        Fraction bar = table.position(get_int(element, "ticks").value_or(0));
        std::optional<int64_t> type = get_int(element, "eventType");
        if (type == 0) {
            if (std::optional<Fraction> bpm = number_fraction(element.find("changeValue"))) {
                Event e;
                e.bar = bar;
                e.bpm = *bpm;
                produced.push_back(std::move(e));
            }
        } else if (type == 3) {
            Event e;
            e.bar = bar;
            e.bar_length = get_fraction(element.find("changeValue"));
            produced.push_back(std::move(e));
        }
    }
    std::stable_sort(produced.begin(), produced.end(),
                     [](const Event& a, const Event& b) { return a.bar < b.bar; });
    for (Event& e : produced) {
        if (!score.events.empty() && score.events.back().bar == e.bar) {
            score.events.back() = overlay(e, score.events.back());
        } else {
            score.events.push_back(std::move(e));
        }
    }
}

// ---- Notes ----

// The readings of a note object, taken in one pass over its members while they are at hand
// (the tree is large and the chain walk visits notes out of order); of repeated keys the
// last counts, as with find().
struct NoteFields {
    std::optional<int64_t> id, ticks, lane_start, lane_end, type, category, base_type, direction, line_type,
        previous, next;
    bool first = false, first_lower = false, last = false, last_lower = false, skip = false;

    explicit NoteFields(const Value& note) {
        struct IntKey {
            std::string_view name;
            std::optional<int64_t> NoteFields::*field;
        };
        static constexpr IntKey kIntKeys[] = {
            {"id", &NoteFields::id},
            {"ticks", &NoteFields::ticks},
            {"laneStart", &NoteFields::lane_start},
            {"laneEnd", &NoteFields::lane_end},
            {"type", &NoteFields::type},
            {"category", &NoteFields::category},
            {"noteBaseType", &NoteFields::base_type},
            {"direction", &NoteFields::direction},
            {"noteLineType", &NoteFields::line_type},
            {"previousConnectionId", &NoteFields::previous},
            {"nextConnectionId", &NoteFields::next},
        };
        struct FlagKey {
            std::string_view name;
            bool NoteFields::*field;
        };
        static constexpr FlagKey kFlagKeys[] = {
            {"IsConnectedFirst", &NoteFields::first},
            {"isConnectedFirst", &NoteFields::first_lower},
            {"IsConnectedLast", &NoteFields::last},
            {"isConnectedLast", &NoteFields::last_lower},
            {"isSkip", &NoteFields::skip},
        };
        if (!note.is_object()) return;
        for (const json::Member& m : note.as_object()) {
            bool matched = false;
            for (const IntKey& k : kIntKeys) {
                if (m.key == k.name) {
                    this->*k.field = get_int(&m.value);
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
            for (const FlagKey& k : kFlagKeys) {
                if (m.key == k.name) {
                    this->*k.field = get_flag(&m.value);
                    break;
                }
            }
        }
    }
};

// Low 32 bits of an exact value, as a 64-bit integer cast to 32 bits would give them.
int32_t low_32_bits(i128 v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<u128>(v))); }

class NoteWriter {
public:
    NoteWriter(BarTable& table, std::vector<Note>& notes) : table_(table), notes_(notes) {}

    void standalone(const NoteFields& n) {
        begin(n);
        switch (n.category.value_or(-1)) {
            case 0: tap(1); break;
            case 3: tap(1); directional(n); break;
            case 4: tap(5); break;
            case 8: tap(5); directional(n); break;
            default: break;
        }
    }

    void slide_point(const NoteFields& n, int32_t channel) {
        begin(n);
        const size_t first_record = notes_.size();
        std::optional<int64_t> category = n.category;
        std::optional<int64_t> base = n.base_type;

        // The head, by base type; the category decides when the base type is unknown.
        switch (base.value_or(0)) {
            case 1:
            case 2: tap(1); break;
            case 3: tap(1); directional(n); break;
            case 4: tap(5); directional(n); break;
            case 9:
            case 11: tap(5); break;
            case 12: tap(7); break;
            case 5:
            case 6:
            case 10:
            case 13:
            case 14: break;
            default:
                switch (category.value_or(-1)) {
                    case 0:
                    case 1: tap(1); break;
                    case 3: tap(1); directional(n); break;
                    case 4:
                    case 7: tap(5); break;
                    case 5: tap(7); break;
                    case 8: tap(5); directional(n); break;
                    default: break;
                }
        }

        // The curve.
        std::optional<int64_t> line = n.line_type;
        if (line == 1) notes_.push_back(make_directional(bar_, lane_, width_, 5));
        if (line == 2) notes_.push_back(make_directional(bar_, lane_, width_, 2));

        int32_t point_type = 3;
        if (n.first || n.first_lower) {
            point_type = 1;
        } else if (n.last || n.last_lower) {
            point_type = 2;
        } else if (category == 13) {
            point_type = 5;
        }
        if (point_type == 3 && n.skip) {
            bool has_tap = std::any_of(notes_.begin() + static_cast<std::ptrdiff_t>(first_record), notes_.end(),
                                       [](const Note& r) { return r.is_tap(); });
            if (!has_tap) tap(1);
        }

        bool guide = category == 9 || category == 10 || category == 11 || base == 10 || base == 13 || base == 14;
        notes_.push_back(make_slide(bar_, lane_, width_, point_type, channel, guide));
    }

private:
    // The values every record of one note object shares.
    void begin(const NoteFields& n) {
        bar_ = table_.position(n.ticks.value_or(0));
        const i128 start = n.lane_start.value_or(0);
        const i128 end = n.lane_end.value_or(0);
        // Lanes and widths are 32-bit: the exact values are cut to their low 32 bits, as a
        // cast of a 64-bit integer would, and the width is raised to 1 after that.
        lane_ = low_32_bits(start + 2);
        width_ = std::max<int32_t>(low_32_bits(end - start + 1), 1);
        critical_ = n.type == 1;
    }

    // A tap of the given plain code; the critical code is the next one.
    void tap(int32_t plain) { notes_.push_back(make_tap(bar_, lane_, width_, critical_ ? plain + 1 : plain)); }

    void directional(const NoteFields& n) {
        std::optional<int64_t> direction = n.direction;
        int32_t type = direction == 1 ? 3 : direction == 2 ? 4 : 1;
        notes_.push_back(make_directional(bar_, lane_, width_, type));
    }

    BarTable& table_;
    std::vector<Note>& notes_;
    Fraction bar_;
    int32_t lane_ = 0;
    int32_t width_ = 1;
    bool critical_ = false;
};

void read_notes(const json::Array& list, BarTable& table, Score& score) {
    std::vector<NoteFields> keys;
    keys.reserve(list.size());
    for (const Value& n : list) keys.emplace_back(n);

    // Per id: the indexed note (the last one in list order), whether the id was visited,
    // and the last chain that reached it (chains are numbered from 1).
    struct Slot {
        uint32_t note = 0;
        int32_t chain = 0;
        bool visited = false;
    };
    std::unordered_map<int64_t, Slot> slots;
    slots.reserve(list.size());
    std::vector<Ordered> order;
    order.reserve(list.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        std::optional<int64_t> id = keys[i].id;
        if (id) slots[*id].note = static_cast<uint32_t>(i);
        order.push_back(Ordered{keys[i].ticks.value_or(0), id.value_or(0), static_cast<uint32_t>(i)});
    }
    sort_by_ticks_and_id(order);

    NoteWriter writer(table, score.notes);
    score.notes.reserve(list.size() * 2);
    int32_t slide_count = 0;
    // Far above any real chart, far below the memory a hostile one could ask for.
    const size_t note_limit = 8 * list.size() + (size_t{1} << 20);
    for (const Ordered& entry : order) {
        const NoteFields& n = keys[entry.index];
        std::optional<int64_t> id = n.id;
        if (!id) continue;
        Slot& slot = slots.find(*id)->second;
        if (slot.visited) continue;

        std::optional<int64_t> next = n.next;
        if (n.previous == -1 && next && *next != -1) {
            slide_count = checked::add<int32_t>(slide_count, 1);
            const NoteFields* current = &n;
            Slot* current_slot = &slot;
            // Members are followed by their next ids only; reaching an id twice in one
            // chain ends it, so cycles stop.
            while (current_slot->chain != slide_count) {
                current_slot->chain = slide_count;
                current_slot->visited = true;
                // Chains may share their tails, so a small hostile document can ask for a
                // number of points that grows with the square of its size; a real chart emits
                // each point once, at most five records per note object.
                if (score.notes.size() > note_limit) fail("chart JSON describes too many notes");
                writer.slide_point(*current, slide_count);
                std::optional<int64_t> following = current->next;
                if (!following || *following == -1) break;
                auto it = slots.find(*following);
                if (it == slots.end()) break;
                current = &keys[it->second.note];
                current_slot = &it->second;
            }
        } else {
            slot.visited = true;
            writer.standalone(n);
        }
    }
}

}  // namespace

std::variant<Score, ScoreJsonError> read_chart_json(std::string_view text) {
    auto parsed = json::parse(text);
    if (const json::Error* error = std::get_if<json::Error>(&parsed)) {
        return ScoreJsonError{ScoreJsonError::Kind::Json, error->text};
    }
    const Value& root = std::get<Value>(parsed);
    if (!root.is_object()) return ScoreJsonError{ScoreJsonError::Kind::ExpectedObject, "expected a JSON object"};

    const Value* chart = root.find("chart");
    const Value& container = chart != nullptr && chart->is_object() ? *chart : root;
    const json::Array& event_list = list_or_empty(container, "MusicScoreEventDataList");
    const json::Array& note_list = list_or_empty(container, "NoteList");

    BarTable table;
    build_bar_table(event_list, table);

    Score score;
    read_meta(root, score.meta);
    read_events(event_list, table, score);
    read_notes(note_list, table, score);
    assemble(score);
    return score;
}

}  // namespace tavlora
